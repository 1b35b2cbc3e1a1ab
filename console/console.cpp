// The console operations over the screen model. The terminal only ever
// mirrors the model, so every rule about wrapping and scrolling lives here.
#include "console/console.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/interrupt.h"
#include "console/key_decoder.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "record/run_state.h"
#include "record/steady_clock.h"

namespace {

constexpr int KeyQueueSlots = 512;
constexpr int EscapeQuietMs = 30;
constexpr int PromptPauseMs = 30;
constexpr int WaitPauseMs = 50;

struct KeyQueue {
  Text Slots[KeyQueueSlots];
  int Head;  // oldest
  int Count;
};

KeyQueue Keys;
KeyDecoder Decoder;
// The cursor has gone past row 25 in the middle of a print: the screen
// scrolls before the next character lands.
bool Below = false;

uint8_t currentAttribute() {
  return static_cast<uint8_t>((Screen.Foreground & 15) | ((Screen.Background & 15) << 4));
}

void scrollWholeScreen() {
  std::memmove(&Screen.Chars[0][0], &Screen.Chars[1][0], (ScreenRows - 1) * ScreenColumns);
  std::memmove(&Screen.Attrs[0][0], &Screen.Attrs[1][0], (ScreenRows - 1) * ScreenColumns);
  std::memset(&Screen.Chars[ScreenRows - 1][0], ' ', ScreenColumns);
  std::memset(&Screen.Attrs[ScreenRows - 1][0], currentAttribute(), ScreenColumns);
  ++Screen.PendingScreenScrolls;
}

void settleBelow() {
  if (!Below) return;
  scrollWholeScreen();
  Screen.Row = ScreenRows;
  Screen.Column = 1;
  Below = false;
}

void lineFeed() {
  settleBelow();
  Screen.Column = 1;
  if (Screen.Row < ScreenRows) {
    ++Screen.Row;
  } else {
    Below = true;
  }
}

void putCharacter(uint8_t c) {
  settleBelow();
  Screen.Chars[Screen.Row - 1][Screen.Column - 1] = c;
  Screen.Attrs[Screen.Row - 1][Screen.Column - 1] = currentAttribute();
  if (Screen.Column < ScreenColumns) {
    ++Screen.Column;
  } else {
    lineFeed();
  }
}

// One print: characters, and a line end when asked.
void writeOutput(const Text& text, bool endLine) {
  if (text.empty() && !endLine) return;
  if (Screen.WrapPending) {
    Screen.WrapPending = false;
    Below = true;
  }
  for (char c : text) putCharacter(static_cast<uint8_t>(c));
  if (endLine) {
    settleBelow();
    Screen.Column = 1;
    lineFeed();
  }
  if (Below) {
    // The print ended just below row 25: stay on the last cell, with the
    // wrap left for the next print.
    Below = false;
    Screen.Row = ScreenRows;
    Screen.Column = ScreenColumns;
    Screen.WrapPending = true;
  }
  terminalPresent();
}

void pushKey(const Text& keyText) {
  if (Keys.Count == KeyQueueSlots - 1) {
    Keys.Head = (Keys.Head + 1) % KeyQueueSlots;
    --Keys.Count;
  }
  Keys.Slots[(Keys.Head + Keys.Count) % KeyQueueSlots] = keyText;
  ++Keys.Count;
}

// Takes what the keyboard has sent, waiting up to timeoutMs for it.
void collectInput(int timeoutMs) {
  uint8_t bytes[256];
  size_t length = terminalReadInput(bytes, sizeof bytes, timeoutMs);
  std::vector<Text> decoded;
  if (length > 0) {
    decodeKeyBytes(Decoder, bytes, length, decoded);
  } else if (keyDecoderWaiting(Decoder)) {
    flushKeyDecoder(Decoder, decoded);
  }
  for (const Text& key : decoded) pushKey(key);
}

// A wait for a person's key: its time is no part of the test's own, which
// the log records.
void waitForInput(int timeoutMs) {
  int64_t since = steadyNanoseconds();
  collectInput(timeoutMs);
  State.PromptWaitNs += steadyNanoseconds() - since;
}

}  // namespace

void resetConsole() {
  resetScreenModel();
  for (Text& slot : Keys.Slots) slot.clear();
  Keys.Head = 0;
  Keys.Count = 0;
  Decoder = KeyDecoder{};
  Below = false;
}

void setScreenSize(int columns, int rows) {
  // The screen is always 80 x 25; anything else is not asked for.
  (void)columns;
  (void)rows;
  terminalStart();
  Screen.Row = 1;
  Screen.Column = 1;
  Screen.WrapPending = false;
}

void clearScreen() {
  std::memset(Screen.Chars, ' ', sizeof Screen.Chars);
  std::memset(Screen.Attrs, currentAttribute(), sizeof Screen.Attrs);
  Screen.Row = 1;
  Screen.Column = 1;
  Screen.WrapPending = false;
  terminalPresent();
}

void setColours(int foreground, int background) {
  Screen.Foreground = foreground & 15;
  Screen.Background = background & 15;
}

void setForeground(int foreground) { Screen.Foreground = foreground & 15; }

void moveCursor(int row, int column) {
  Screen.WrapPending = false;
  if (row != 0 && (row < 1 || row > ScreenRows)) return;
  if (column != 0 && (column < 1 || column > ScreenColumns)) return;
  if (row != 0) Screen.Row = row;
  if (column != 0) Screen.Column = column;
}

void setCursorVisible(bool visible) { Screen.CursorVisible = visible; }

int cursorRow() { return Screen.Row; }
int cursorColumn() { return Screen.Column; }

int cellCharacter(int row, int column) {
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns) return 0;
  return Screen.Chars[row - 1][column - 1];
}

int cellColour(int row, int column) {
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns) return 0;
  return Screen.Attrs[row - 1][column - 1];
}

void printText(const Text& text, bool endLine) { writeOutput(text, endLine); }

void printLineEnd() { writeOutput("", true); }

// The sign (a blank when positive) goes in front by appending to it: GCC 12
// warns falsely (-Wrestrict) about `"x" + text` at -O2 and above.
void printInteger(int32_t value) {
  Text text = value < 0 ? "" : " ";
  text += integerText(value);
  writeOutput(text, false);
}

void printReal(double value) {
  Text text = value < 0 ? "-" : " ";
  text += numberText(value < 0 ? -value : value);
  writeOutput(text, false);
}

void printPicture(const Text& picture, double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%*lld", static_cast<int>(picture.size()),
                static_cast<long long>(std::llround(value)));
  writeOutput(buffer, false);
}

Text readKey() {
  if (Keys.Count == 0) {
    // Nothing is sent unless the screen changed (or the terminal was
    // resized and needs all of it again).
    terminalPresent();
    waitForInput(keyDecoderWaiting(Decoder) ? EscapeQuietMs : PromptPauseMs);
  }
  handlePendingInterrupt();
  if (Keys.Count == 0) return "";
  Text key = Keys.Slots[Keys.Head];
  Keys.Slots[Keys.Head].clear();
  Keys.Head = (Keys.Head + 1) % KeyQueueSlots;
  --Keys.Count;
  return key;
}

void waitForKey() {
  for (;;) {
    handlePendingInterrupt();
    if (Keys.Count > 0) return;
    terminalPresent();
    waitForInput(keyDecoderWaiting(Decoder) ? EscapeQuietMs : WaitPauseMs);
  }
}

void endProcess(int exitCode) { terminalEnd(exitCode); }

void queueKeyText(const Text& keyText) { pushKey(keyText); }

void discardTypedKeys() {
  terminalDiscardInput();
  for (Text& slot : Keys.Slots) slot.clear();
  Keys.Head = 0;
  Keys.Count = 0;
  Decoder = KeyDecoder{};
}

void scrollMessageArea() {
  if (cursorRow() < 24) return;
  int row = cursorRow() - 1;
  int column = cursorColumn();
  // Rows 4..23 move up to 3..22 keeping character and foreground; the
  // background becomes the one last given to setColours.
  uint8_t background = static_cast<uint8_t>((Screen.Background & 15) << 4);
  for (int r = MessageTopRow + 1; r <= MessageBottomRow; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      Screen.Chars[r - 2][c] = Screen.Chars[r - 1][c];
      Screen.Attrs[r - 2][c] = static_cast<uint8_t>((Screen.Attrs[r - 1][c] & 15) | background);
    }
  }
  // Row 23 is blanked in the foreground of the last cell copied.
  uint8_t blank = static_cast<uint8_t>(
      (Screen.Attrs[MessageBottomRow - 1][ScreenColumns - 1] & 15) | background);
  std::memset(&Screen.Chars[MessageBottomRow - 1][0], ' ', ScreenColumns);
  std::memset(&Screen.Attrs[MessageBottomRow - 1][0], blank, ScreenColumns);
  ++Screen.PendingAreaScrolls;
  Screen.Foreground = blank & 15;
  moveCursor(row, column);
  setForeground(State.TextColour);
  terminalPresent();
}
