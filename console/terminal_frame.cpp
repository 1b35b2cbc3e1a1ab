// Frames for an ANSI terminal (xterm, its followers, tmux, the Linux
// console). Autowrap is off while the program runs, so writing the last
// cell of a row never moves or scrolls anything.
#include "console/terminal_frame.h"

#include <cstring>

namespace {

constexpr int FirstAreaRow = MessageTopRow;
constexpr int LastAreaRow = MessageBottomRow;

// ANSI colour index of each PC colour number (low three bits).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& frame, int value) { frame += std::to_string(value); }

// Rows whose every cell is sent, whatever the shown copy says.
struct ForcedRows {
  bool Rows[ScreenRows];
};

void placeCursor(ShownScreen& shown, std::string& frame, int row, int column) {
  if (shown.Row == row && shown.Column == column) return;
  if (shown.Row == row && shown.Column > 0 && shown.Column < column) {
    int gap = column - shown.Column;
    std::string move = "\x1b[";
    if (gap > 1) appendNumber(move, gap);
    move += 'C';
    // Sending the cells in between again is cheaper than a move when they
    // are few and already in the current colours.
    std::string fill;
    bool fits = gap <= 8;
    for (int c = shown.Column; fits && c < column; ++c) {
      fits = shown.Attrs[row - 1][c - 1] == shown.Attribute;
      appendGlyph(fill, shown.Chars[row - 1][c - 1], shown.Utf8);
    }
    frame += fits && fill.size() <= move.size() ? fill : move;
    shown.Column = column;
    return;
  }
  frame += "\x1b[";
  if (row != 1 || column != 1) {
    appendNumber(frame, row);
    if (column != 1) {
      frame += ';';
      appendNumber(frame, column);
    }
  }
  frame += 'H';
  shown.Row = row;
  shown.Column = column;
}

// Scrolls rows top..bottom up by count on the terminal and in the copy.
// The rows that come in are sent in full afterwards: a terminal without
// background colour erase would fill them in its default colours.
void scrollRows(ShownScreen& shown, ForcedRows& forced, std::string& frame, int top, int bottom,
                int count) {
  int height = bottom - top + 1;
  if (count <= 0) return;
  if (count < height) {
    frame += "\x1b[";
    appendNumber(frame, top);
    frame += ';';
    appendNumber(frame, bottom);
    frame += "r\x1b[";
    appendNumber(frame, bottom);
    frame += 'H';
    frame.append(static_cast<size_t>(count), '\n');
    frame += "\x1b[r";
    // DECSTBM homes the cursor on some terminals and not on others.
    shown.Row = 0;
    shown.Column = 0;
    size_t kept = static_cast<size_t>(height - count);
    std::memmove(&shown.Chars[top - 1][0], &shown.Chars[top - 1 + count][0], kept * ScreenColumns);
    std::memmove(&shown.Attrs[top - 1][0], &shown.Attrs[top - 1 + count][0], kept * ScreenColumns);
    std::memmove(&forced.Rows[top - 1], &forced.Rows[top - 1 + count], kept * sizeof(bool));
  } else {
    count = height;
  }
  for (int r = bottom - count + 1; r <= bottom; ++r) forced.Rows[r - 1] = true;
}

}  // namespace

void resetShownScreen(ShownScreen& shown, bool utf8) {
  shown = ShownScreen{};
  shown.Attribute = -1;
  shown.Utf8 = utf8;
}

void appendGlyph(std::string& frame, uint8_t character, bool utf8) {
  if (character == 0xB0) {
    frame += utf8 ? "\xE2\x96\x91" : ".";  // light shade: an empty place of a bar
  } else if (character == 0xB2) {
    frame += utf8 ? "\xE2\x96\x93" : "#";  // dark shade: a step of progress
  } else if (character == 0) {
    frame += ' ';
  } else if (character < 32 || character >= 127) {
    frame += '?';  // never written by the program; keep the terminal safe
  } else {
    frame += static_cast<char>(character);
  }
}

void appendAttribute(std::string& frame, int attribute) {
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 15;
  frame += "\x1b[";
  appendNumber(frame, (foreground & 8 ? 90 : 30) + AnsiColour[foreground & 7]);
  frame += ';';
  appendNumber(frame, (background & 8 ? 100 : 40) + AnsiColour[background & 7]);
  frame += 'm';
}

void appendFrame(ShownScreen& shown, const ScreenModel& model, std::string& frame) {
  ForcedRows forced{};
  bool firstFrame = !shown.Drawn;
  if (firstFrame) {
    frame += "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
    shown.Drawn = true;
    shown.Row = 1;
    shown.Column = 1;
    shown.Attribute = -1;
    for (bool& row : forced.Rows) row = true;
  } else {
    scrollRows(shown, forced, frame, 1, ScreenRows, model.PendingScreenScrolls);
    scrollRows(shown, forced, frame, FirstAreaRow, LastAreaRow, model.PendingAreaScrolls);
  }

  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      uint8_t character = model.Chars[r - 1][c - 1];
      uint8_t attribute = model.Attrs[r - 1][c - 1];
      if (!forced.Rows[r - 1] && shown.Chars[r - 1][c - 1] == character &&
          shown.Attrs[r - 1][c - 1] == attribute) {
        continue;
      }
      placeCursor(shown, frame, r, c);
      if (shown.Attribute != attribute) {
        appendAttribute(frame, attribute);
        shown.Attribute = attribute;
      }
      appendGlyph(frame, character, shown.Utf8);
      shown.Chars[r - 1][c - 1] = character;
      shown.Attrs[r - 1][c - 1] = attribute;
      // After the last column the cursor stays there, or moves on when the
      // terminal is wider: not known.
      shown.Column = c < ScreenColumns ? c + 1 : 0;
      if (shown.Column == 0) shown.Row = 0;
    }
  }

  int row = model.Row < 1 ? 1 : (model.Row > ScreenRows ? ScreenRows : model.Row);
  int column = model.Column < 1 ? 1 : (model.Column > ScreenColumns ? ScreenColumns : model.Column);
  placeCursor(shown, frame, row, column);
  if (firstFrame || shown.CursorVisible != model.CursorVisible) {
    frame += model.CursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    shown.CursorVisible = model.CursorVisible;
  }
}
