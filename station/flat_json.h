// The JSON objects the program itself writes, read back: one level of
// fields whose values are strings, numbers, true, false or null (the
// result of a check, the events of its progress stream). Nested values
// are kept as their text.
#pragma once

#include <map>
#include <string>

struct JsonField {
  bool Null = true;
  bool IsString = false;
  std::string Text;  // a string unescaped, else the value as written
};

using JsonFields = std::map<std::string, JsonField>;

// false when text is no JSON object of that kind.
bool parseFlatJson(const std::string& text, JsonFields* fields);

// A field's text, "" when it is missing or null.
std::string jsonFieldText(const JsonFields& fields, const std::string& name);
// A field's number; fallback when it is missing, null or no number.
double jsonFieldNumber(const JsonFields& fields, const std::string& name, double fallback);
