// Where a progress bar stands on the screen and how far it is filled: a
// plain record, so that the engine can hold a bar the console draws.
#pragma once

struct ProgressBar {
  int Row;
  int Column;  // of the first glyph
  int Length;  // glyphs it may fill; 0: up to the end of the row
  int Shown;   // dark glyphs drawn so far
  bool AlongText;
  int Glyphs;  // the glyphs of the whole work, 0 when not known
};
