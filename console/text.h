// Text functions over byte strings with 1-based positions.
#pragma once

#include <cstdint>
#include <string>

#include "record/text_type.h"

Text integerText(int64_t value);
Text numberText(double value);
double numberValue(const Text& text);
Text hexText(uint64_t value);
Text lowerCase(const Text& text);
Text upperCase(const Text& text);
int64_t textLength(const Text& text);
Text leftText(const Text& text, int64_t count);
Text rightText(const Text& text, int64_t count);
Text midText(const Text& text, int64_t start, int64_t count);
// A found pattern gives its position, counted from 1; formatMegabytes takes anything not above 0
// as no match.
int64_t findText(int64_t start, const Text& text, const Text& pattern);
// Changes text itself, where leftText returns its result; formatMegabytes uses it to put a comma
// over the decimal point.
void overwriteText(Text& text, int64_t start, int64_t count, const Text& source);
int charCode(const Text& text, int64_t position);
Text charText(int code);
Text repeatChar(int64_t count, const Text& text);
