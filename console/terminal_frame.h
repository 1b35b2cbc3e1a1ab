// The bytes that bring a terminal from what it shows to what the screen
// model holds. Pure: the terminal backend writes them, the tests read them.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen_model.h"

// What the terminal shows, as far as this program has drawn it.
struct ShownScreen {
  uint8_t Chars[ScreenRows][ScreenColumns];
  uint8_t Attrs[ScreenRows][ScreenColumns];
  bool Drawn;          // false: nothing of ours is on the terminal yet
  int Row;             // 1..25, or 0 when the terminal's cursor is not known
  int Column;          // 1..80, or 0 when not known
  bool CursorVisible;  // meaningful once Drawn
  int Attribute;       // PC attribute the terminal's SGR stands at, -1 unknown
  bool Utf8;           // block glyphs as UTF-8 characters, else ASCII stand-ins
};

void resetShownScreen(ShownScreen& shown, bool utf8);

// Appends to frame what makes the terminal show model, and updates shown to
// match. The model's pending scrolls are sent as terminal scrolls; the
// caller clears them afterwards. Nothing is appended when nothing changed.
void appendFrame(ShownScreen& shown, const ScreenModel& model, std::string& frame);

// The bytes one cell's character is sent as.
void appendGlyph(std::string& frame, uint8_t character, bool utf8);

// SGR for a PC attribute: ESC [ fg ; bg m with ANSI colour numbers.
void appendAttribute(std::string& frame, int attribute);
