// JSON for the modes a script runs: strings escaped so that any parser
// takes them, and objects written a field at a time, in the order given.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A JSON string: quotes, backslashes and control characters escaped,
// valid UTF-8 kept, and every byte that is not part of valid UTF-8 given
// as U+FFFD.
std::string jsonString(const std::string& text);
// The same, or null for an empty text.
std::string jsonStringOrNull(const std::string& text);

// The fields of an object: names and values already in JSON.
struct JsonObject {
  std::vector<std::pair<std::string, std::string>> Fields;
};
void jsonAdd(JsonObject& object, const char* name, const std::string& value);
// The object, one field a line, indented by indent blanks.
std::string jsonText(const JsonObject& object, int indent);
// An array of objects, one element after the other, indented likewise.
std::string jsonArray(const std::vector<JsonObject>& objects, int indent);
