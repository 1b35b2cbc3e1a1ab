#include "console/progress_bar.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/screen_model.h"
#include "console/text.h"

namespace {

void drawAt(int row, int column, const Text& text) {
  int savedRow = cursorRow();
  int savedColumn = cursorColumn();
  moveCursor(row, column);
  printText(text, false);
  moveCursor(savedRow, savedColumn);
}

}  // namespace

ProgressBar startProgressBar(int row, int column, int length, int lightGlyphs, bool alongText) {
  ProgressBar bar{row, column, length, 0, alongText};
  if (lightGlyphs > 0) drawAt(row, column, repeatChar(lightGlyphs, charText(LightShadeGlyph)));
  if (alongText) moveCursor(row, column);
  return bar;
}

void advanceProgressBar(ProgressBar& bar, int glyphsDue) {
  int due = glyphsDue;
  if (bar.Length > 0 && due > bar.Length) due = bar.Length;
  int room = ScreenColumns - bar.Column;
  if (due > room) due = room;
  if (due <= bar.Shown) return;
  drawAt(bar.Row, bar.Column + bar.Shown, repeatChar(due - bar.Shown, charText(DarkShadeGlyph)));
  bar.Shown = due;
  if (bar.AlongText) moveCursor(bar.Row, bar.Column + bar.Shown);
}
