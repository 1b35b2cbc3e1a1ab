/*
 * Builds JSON as plain text and makes names printable. Both escapers walk their input byte by byte
 * and ask utf8Length whether a byte of 0x80 or above starts a valid sequence. Objects hold
 * finished JSON text, so a nested array is rendered first and then added as the value of a field.
 */
#include "outcome/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Length(const std::string& text, size_t at) {
  auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(at);
  size_t length = 0;
  // The range allowed for the second byte, narrowed below for four leads. After 0xE0 it starts at
  // 0xA0, since E0 80 80 would be an overlong U+0000; after 0xED it stops at 0x9F, since ED A0 80
  // would be the surrogate U+D800.
  uint8_t low = 0x80;
  uint8_t high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a sequence cut off by the end of the text
  // counts as invalid.
  if (at + length > text.size()) return 0;
  // Only the second byte has the narrower range.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x80) {
      size_t length = utf8Length(text, at);
      if (length == 0) {
        out += "\\ufffd";
        ++at;
      } else {
        out.append(text, at, length);
        at += length;
      }
      continue;
    }
    ++at;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string escapedName(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    auto c = static_cast<uint8_t>(text[at]);
    // Zero marks an invalid byte, which is escaped alone below; C2 9B is valid but a control, so
    // it becomes \xc2\x9b.
    size_t length = c >= 0x80 ? utf8Length(text, at) : 1;
    // U+0080 to U+009F are the C1 controls, 0xC2 0x80 to 0xC2 0x9F.
    bool control = c < 0x20 || c == 0x7f ||
                   (c == 0xc2 && length == 2 && static_cast<uint8_t>(text[at + 1]) < 0xa0);
    if (length == 0 || control) {
      // A C1 control goes as its two bytes.
      size_t bytes = length == 0 ? 1 : length;
      for (size_t i = 0; i < bytes; ++i) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<uint8_t>(text[at + i]));
        out += escaped;
      }
      at += bytes;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string jsonStringOrNull(const std::string& text) {
  return text.empty() ? "null" : jsonString(text);
}

// Only the name is escaped here. The value goes in verbatim, so strings must pass through
// jsonString first, and a repeated name gives a second field.
void jsonAdd(JsonObject& object, const char* name, const std::string& value) {
  object.Fields.emplace_back(jsonString(name), value);
}

// The opening brace gets no indent because it may follow a field name; indent must not be
// negative.
std::string jsonText(const JsonObject& object, int indent) {
  const std::string outer(static_cast<size_t>(indent), ' ');
  const std::string inner = outer + "  ";
  std::string out = "{";
  const char* separator = "\n";
  for (const auto& [name, value] : object.Fields) {
    out += separator;
    out += inner;
    out += name;
    out += ": ";
    out += value;
    separator = ",\n";
  }
  return out + (object.Fields.empty() ? "}" : "\n" + outer + "}");
}

// With indent 2, elements start at column 4, their fields at 6, and the closing bracket returns to
// 2, in line with the field that holds the array.
std::string jsonArray(const std::vector<JsonObject>& objects, int indent) {
  const std::string outer(static_cast<size_t>(indent), ' ');
  const std::string inner = outer + "  ";
  std::string out = "[";
  const char* separator = "\n";
  for (const JsonObject& object : objects) {
    out += separator;
    out += inner;
    out += jsonText(object, indent + 2);
    separator = ",\n";
  }
  return out + (objects.empty() ? "]" : "\n" + outer + "]");
}
