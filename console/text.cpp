/*
 * Converts between numbers and byte strings, and cuts, searches and patches those strings,
 * counting positions from 1. Positions and counts arrive as signed 64-bit values and are checked
 * before they become size_t indexes, so a position outside the text gives an empty text, 0 or no
 * change instead of an exception. Apart from overwriteText, which edits its argument in place, the
 * functions return new values, and none keeps state between calls.
 */
#include "console/text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Valid only for characters isHexDigit accepts. Folding to lower case lets one subtraction serve
// both cases: 'B' becomes 'b', 1 past 'a', so 11.
int hexDigitValue(char c) {
  if (isDigit(c)) return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

Text integerText(int64_t value) { return std::to_string(value); }

Text numberText(double value) {
  // Shortest form first; 16 significant digits is the most it may use.
  char buffer[64];
  // A form in exponent notation is passed over while more digits can still
  // give the plain one (4000 must not come out as 4e+03).
  for (int digits = 1; digits <= 16; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    bool plain = Text(buffer).find('e') == Text::npos;
    // The 16-digit pass is taken whatever it holds: 1e20 still comes out as 1e+20, and 0.1 + 0.2,
    // which needs 17 digits to read back exactly, as 0.3.
    if (digits == 16 || (plain && std::strtod(buffer, nullptr) == value)) break;
  }
  return buffer;
}

double numberValue(const Text& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i + 1 < text.size() && text[i] == '&' && (text[i + 1] == 'h' || text[i + 1] == 'H')) {
    // A double cannot wrap on long input, though beyond 2^53 low digits may be rounded away. &H1F
    // gives 1 * 16 + 15 = 31, and a prefix with no digits after it gives 0.
    double value = 0;
    for (i += 2; i < text.size() && isHexDigit(text[i]); ++i) {
      value = value * 16 + hexDigitValue(text[i]);
    }
    return value;
  }
  // Copy the longest prefix that forms a decimal number, with "d" as an
  // exponent letter too, and let strtod read it.
  Text number;
  size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) number += text[j++];
  bool digits = false;
  while (j < text.size() && isDigit(text[j])) {
    number += text[j++];
    digits = true;
  }
  if (j < text.size() && text[j] == '.') {
    number += text[j++];
    while (j < text.size() && isDigit(text[j])) {
      number += text[j++];
      digits = true;
    }
  }
  if (!digits) return 0;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E' || text[j] == 'd' || text[j] == 'D')) {
    // k looks ahead so that an exponent without digits is dropped whole: 5e+ reads as 5, while
    // 1.5d3 becomes 1.5e3, or 1500.
    size_t k = j + 1;
    Text exponent = "e";
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) exponent += text[k++];
    bool exponentDigits = false;
    while (k < text.size() && isDigit(text[k]) && exponent.size() < 8) {
      exponent += text[k++];
      exponentDigits = true;
    }
    if (exponentDigits) number += exponent;
  }
  return std::strtod(number.c_str(), nullptr);
}

Text hexText(uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
  return buffer;
}

Text lowerCase(const Text& text) {
  Text result = text;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

Text upperCase(const Text& text) {
  Text result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

int64_t textLength(const Text& text) { return static_cast<int64_t>(text.size()); }

Text leftText(const Text& text, int64_t count) {
  if (count <= 0) return "";
  if (count >= textLength(text)) return text;
  return text.substr(0, static_cast<size_t>(count));
}

Text rightText(const Text& text, int64_t count) {
  if (count <= 0) return "";
  if (count >= textLength(text)) return text;
  return text.substr(static_cast<size_t>(textLength(text) - count));
}

Text midText(const Text& text, int64_t start, int64_t count) {
  if (start < 1 || start > textLength(text) || count == 0) return "";
  // start lies within the text here, so substr cannot throw; it also trims a count that runs past
  // the end.
  size_t from = static_cast<size_t>(start - 1);
  if (count < 0) return text.substr(from);
  return text.substr(from, static_cast<size_t>(count));
}

int64_t findText(int64_t start, const Text& text, const Text& pattern) {
  if (text.empty() || pattern.empty() || start < 1 || start > textLength(text)) return 0;
  size_t found = text.find(pattern, static_cast<size_t>(start - 1));
  return found == Text::npos ? 0 : static_cast<int64_t>(found) + 1;
}

void overwriteText(Text& text, int64_t start, int64_t count, const Text& source) {
  if (start < 1 || start > textLength(text) || source.empty() || count <= 0) return;
  int64_t room = textLength(text) - start + 1;
  int64_t n = count;
  if (textLength(source) < n) n = textLength(source);
  // With n capped by count, source and room, the text never changes length: in a text of 5, start
  // 4 leaves room for 2, so xyz writes only xy.
  if (room < n) n = room;
  text.replace(static_cast<size_t>(start - 1), static_cast<size_t>(n), source, 0,
               static_cast<size_t>(n));
}

int charCode(const Text& text, int64_t position) {
  if (position < 1 || position > textLength(text)) return 0;
  return static_cast<unsigned char>(text[static_cast<size_t>(position - 1)]);
}

// Only the low 8 bits survive, so 321 gives the same byte as 65.
Text charText(int code) { return Text(1, static_cast<char>(static_cast<unsigned char>(code))); }

Text repeatChar(int64_t count, const Text& text) {
  if (count <= 0 || text.empty()) return "";
  return Text(static_cast<size_t>(count), text[0]);
}
