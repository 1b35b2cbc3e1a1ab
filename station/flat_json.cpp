/*
 * Parses one JSON object into a map from field name to value in a single forward pass, then serves
 * lookups on that map. A Reader carries the position through all the helpers; each one advances it
 * past what it consumed, and a false from any of them ends the parse. Strings are unescaped to
 * UTF-8, while numbers, words and nested values are kept as written. Numbers are converted only
 * when jsonFieldNumber asks, so a malformed one passes the parse and yields the caller's fallback.
 */
#include "station/flat_json.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Text is a reference, so the parsed string must outlive the reader. At never goes beyond
// Text.size(), which the compare in readString relies on: std::string::compare throws for a start
// past the end.
struct Reader {
  const std::string& Text;
  size_t At;
};

void skipBlanks(Reader& in) {
  // The cast is needed because isspace is undefined for negative values, which bytes from 0x80 up
  // become where char is signed.
  while (in.At < in.Text.size() && std::isspace(static_cast<unsigned char>(in.Text[in.At])) != 0)
    ++in.At;
}

// Picks the shortest UTF-8 form, the lead byte giving the length and each later byte carrying six
// bits. For example 0xe9 becomes 0xc3 0xa9.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Takes exactly four hex digits of either case. On false the reader may already have moved, so the
// caller has to give up rather than retry.
bool readHex4(Reader& in, uint32_t* code) {
  if (in.At + 4 > in.Text.size()) return false;
  *code = 0;
  for (int i = 0; i < 4; ++i) {
    char c = in.Text[in.At++];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    *code = *code * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// After the opening quote; leaves the reader after the closing one.
bool readString(Reader& in, std::string* out) {
  while (in.At < in.Text.size()) {
    char c = in.Text[in.At++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (in.At >= in.Text.size()) return false;
    char e = in.Text[in.At++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        *out += e;
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        uint32_t code = 0;
        if (!readHex4(in, &code)) return false;
        if (code >= 0xd800 && code < 0xdc00 && in.Text.compare(in.At, 2, "\\u") == 0) {
          in.At += 2;
          uint32_t low = 0;
          if (!readHex4(in, &low) || low < 0xdc00 || low > 0xdfff) return false;
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8(*out, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// A nested array or object, kept as its text.
bool skipNested(Reader& in) {
  int depth = 0;
  while (in.At < in.Text.size()) {
    char c = in.Text[in.At++];
    // Strings are read whole so that a bracket inside one, as in ["]"], does not change the depth.
    if (c == '"') {
      std::string ignored;
      if (!readString(in, &ignored)) return false;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return true;
    }
  }
  return false;
}

// Expects a field in its default state: for a bare null it returns with Null untouched, and
// nothing here sets it back to true. A quoted "null" takes the string branch and is an ordinary
// text.
bool readValue(Reader& in, JsonField* field) {
  skipBlanks(in);
  if (in.At >= in.Text.size()) return false;
  char c = in.Text[in.At];
  if (c == '"') {
    ++in.At;
    field->Null = false;
    field->IsString = true;
    return readString(in, &field->Text);
  }
  size_t start = in.At;
  if (c == '{' || c == '[') {
    if (!skipNested(in)) return false;
  } else {
    while (in.At < in.Text.size() &&
           std::string(",}] \t\r\n").find(in.Text[in.At]) == std::string::npos)
      ++in.At;
  }
  field->Text = in.Text.substr(start, in.At - start);
  if (field->Text == "null") return true;
  // Empty when a delimiter stands where the value should be, as in {"a":,}.
  if (field->Text.empty()) return false;
  field->Null = false;
  return true;
}

}  // namespace

// Clears fields first, and on false may leave those read before the error. A repeated name keeps
// its last value.
bool parseFlatJson(const std::string& text, JsonFields* fields) {
  fields->clear();
  Reader in{text, 0};
  skipBlanks(in);
  if (in.At >= text.size() || text[in.At] != '{') return false;
  ++in.At;
  skipBlanks(in);
  if (in.At < text.size() && text[in.At] == '}') return true;
  for (;;) {
    skipBlanks(in);
    if (in.At >= text.size() || text[in.At] != '"') return false;
    ++in.At;
    std::string name;
    if (!readString(in, &name)) return false;
    skipBlanks(in);
    if (in.At >= text.size() || text[in.At] != ':') return false;
    ++in.At;
    JsonField field;
    if (!readValue(in, &field)) return false;
    (*fields)[name] = field;
    skipBlanks(in);
    if (in.At >= text.size()) return false;
    if (text[in.At] == '}') {
      ++in.At;
      skipBlanks(in);
      return in.At == text.size();
    }
    if (text[in.At] != ',') return false;
    ++in.At;
  }
}

std::string jsonFieldText(const JsonFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() || found->second.Null ? "" : found->second.Text;
}

double jsonFieldNumber(const JsonFields& fields, const std::string& name, double fallback) {
  auto found = fields.find(name);
  if (found == fields.end() || found->second.Null || found->second.IsString) return fallback;
  char* end = nullptr;
  double value = std::strtod(found->second.Text.c_str(), &end);
  // The whole text must be consumed, so 12x, true and nested values all give the fallback.
  return end != nullptr && *end == '\0' ? value : fallback;
}
