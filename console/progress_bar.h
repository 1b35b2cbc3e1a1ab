// The one progress bar: light-shade glyphs for the work ahead, filled
// with dark-shade glyphs as it is done. The cursor stays where it was.
#pragma once

struct ProgressBar {
  int Row;
  int Column;  // of the first glyph
  int Length;  // glyphs it may fill; 0: up to the end of the row
  int Shown;   // dark glyphs drawn so far
};

// Draws lightGlyphs light-shade glyphs from row, column.
ProgressBar startProgressBar(int row, int column, int length, int lightGlyphs);

// Dark glyphs up to glyphsDue, never past Length and never into the last
// column, where the screen would wrap.
void advanceProgressBar(ProgressBar& bar, int glyphsDue);
