// Text for the modes a script runs: JSON strings escaped so that any
// parser takes them, objects written a field at a time in the order given,
// and names made safe for a line of text.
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

// A name (a device, a path) for a line on a terminal, standard output or
// error: control characters (C1 ones too) and bytes that are not part of
// valid UTF-8 as \xNN, so that no name splits a line or reaches the
// terminal as a sequence; other valid UTF-8 is kept. A backslash stays,
// as in udev's own names ("\x20"), which are then shown as they are.
std::string escapedName(const std::string& text);

// The fields of an object: names and values already in JSON.
struct JsonObject {
  std::vector<std::pair<std::string, std::string>> Fields;
};
void jsonAdd(JsonObject& object, const char* name, const std::string& value);
// The object, one field a line, indented by indent blanks.
std::string jsonText(const JsonObject& object, int indent);
// An array of objects, one element after the other, indented likewise.
std::string jsonArray(const std::vector<JsonObject>& objects, int indent);
