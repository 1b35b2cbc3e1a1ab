// The 80 x 25 screen as the program last wrote it. Every console
// operation acts on this model; a terminal backend only mirrors it.
#pragma once

#include <cstdint>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// The message area that scrollMessageArea moves (rows 4..23 to 3..22).
constexpr int MessageTopRow = 3;
constexpr int MessageBottomRow = 23;

struct ScreenModel {
  uint8_t Chars[ScreenRows][ScreenColumns];
  // PC attribute: foreground in bits 0..3, background in bits 4..7.
  uint8_t Attrs[ScreenRows][ScreenColumns];
  int Row;     // 1..25
  int Column;  // 1..80
  bool CursorVisible;
  bool WrapPending;
  int Foreground;
  int Background;
  // Scrolls of the message area since the backend last drew the screen,
  // so that it can scroll the terminal instead of redrawing 1,600 cells.
  int PendingAreaScrolls;
  // Scrolls of the whole screen since the backend last drew it.
  int PendingScreenScrolls;
};

extern ScreenModel Screen;

void resetScreenModel();
