// The one progress bar: light-shade glyphs for the work ahead, filled
// with dark-shade glyphs as it is done. A bar that runs along with the
// text leaves the cursor after its last dark glyph; one drawn beside it
// leaves the cursor where it was.
#pragma once

struct ProgressBar {
  int Row;
  int Column;  // of the first glyph
  int Length;  // glyphs it may fill; 0: up to the end of the row
  int Shown;   // dark glyphs drawn so far
  bool AlongText;
};

// Draws lightGlyphs light-shade glyphs from row, column.
ProgressBar startProgressBar(int row, int column, int length, int lightGlyphs, bool alongText);

// Dark glyphs up to glyphsDue, never past Length and never into the last
// column, where the screen would wrap.
void advanceProgressBar(ProgressBar& bar, int glyphsDue);
