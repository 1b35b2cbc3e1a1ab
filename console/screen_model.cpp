/*
 * Holds the one shared screen and resets it to spaces, cursor top left.
 */
#include "console/screen_model.h"

ScreenModel Screen;

void resetScreenModel() {
  Screen = ScreenModel{};
  for (auto& row : Screen.Chars) {
    for (auto& cell : row) cell = ' ';
  }
  Screen.Row = 1;
  Screen.Column = 1;
  Screen.CursorVisible = true;
}
