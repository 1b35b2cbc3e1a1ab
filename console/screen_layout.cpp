/*
 * Prints the lines of the message area and records a run's first failure. Text is written at the
 * cursor, then the area is scrolled. Colour and failure details live in State, shared with the
 * rest of the program.
 */
#include "console/screen_layout.h"

#include "console/console.h"
#include "console/text.h"
#include "record/failure_text.h"
#include "record/run_state.h"

const Text QuestionText = "Deze testen? (j/n)";

void printMessageLine(const Text& text) {
  printText(text, true);
  scrollMessageArea();
}

void printBlankLine() {
  printLineEnd();
  scrollMessageArea();
}

void setTextColour(int colour) {
  State.TextColour = colour;
  setForeground(colour);
}

void printVerdict(int colour, const Text& text) {
  setTextColour(colour);
  moveCursor(0, 49);
  // Nothing of the question it answers is left beside it.
  Text covering = text;
  if (covering.size() < QuestionText.size()) covering.resize(QuestionText.size(), ' ');
  printMessageLine(covering);
}

Text waitForAnswer() {
  Text key;
  while (key.empty()) key = readKey();
  return key;
}

// Call it before another transfer, which would overwrite the State.LastStatus printed here. Later
// failures are still printed, but not recorded.
void reportTransferError(const Text& message, const Text& locationCode) {
  // The record keeps the first failure of the run, for its result line.
  if (!State.Failed) {
    State.Failed = true;
    State.FailedWrite = message == WriteFailureText;
    State.FailedStatus = State.LastStatus;
    State.FailedCode = locationCode;
  }
  printBlankLine();
  printBlankLine();
  printText(message, false);
  printInteger(State.LastStatus);
  printText(locationCode, true);
  scrollMessageArea();
}

Text formatMegabytes(uint64_t sectors) {
  Text text = numberText(static_cast<double>(sectors) / 2048.0);
  int64_t point = findText(1, text, ".");
  if (point > 0) {
    // Cuts after three decimals without rounding: in "1.234375" the point is at 2, so five
    // characters stay, giving "1,234".
    text = leftText(text, point + 3);
    overwriteText(text, point, 1, ",");
  }
  return text;
}
