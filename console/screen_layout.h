// Conventions of the one screen: the failure line, block glyphs and the
// megabyte text.
#pragma once

#include <cstdint>
#include <string>

using Text = std::string;

constexpr uint8_t LightShadeGlyph = 0xB0;
constexpr uint8_t DarkShadeGlyph = 0xB2;

extern const char* const ReadFailureText;   // "  Leesfout"
extern const char* const WriteFailureText;  // "  Schrijffout"

void reportTransferError(const Text& message, const Text& locationCode);
Text formatMegabytes(uint64_t sectors);
