// Conventions of the one screen: the failure line, block glyphs and the
// megabyte text.
#pragma once

#include <cstdint>
#include <string>

#include "record/text_type.h"

constexpr uint8_t LightShadeGlyph = 0xB0;
constexpr uint8_t DarkShadeGlyph = 0xB2;

void reportTransferError(const Text& message, const Text& locationCode);

// A line of the message area: the text and its line end, then the scroll.
void printMessageLine(const Text& text);
void printBlankLine();

// The colour of message text: kept in State.TextColour, which the
// message-area scroll gives back, and set as the foreground.
void setTextColour(int colour);

// The question a verdict is written over.
extern const Text QuestionText;

// A verdict in its colour at column 49 of the current row, over the
// question (all of it); the colour stays set.
void printVerdict(int colour, const Text& text);

// A prompt's answer: the first key pressed, not echoed.
Text waitForAnswer();
Text formatMegabytes(uint64_t sectors);
