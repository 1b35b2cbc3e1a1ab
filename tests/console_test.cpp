// The console model: wrapping, scrolling and moves as the program relies
// on them.
#include "console/console.h"

#include <gtest/gtest.h>

#include "console/screen_model.h"
#include "harness.h"
#include "record/run_state.h"

namespace {

// Each test starts from the same state, because the run state and the screen are globals that
// outlive a single test.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetConsole();
    setColours(ColourBlack, ColourLightGrey);
    clearScreen();
  }
};

// A full row moves the cursor on: after row 5 it stands at row 6, column 1, and after row 25 a
// wrap is left pending. Callers therefore move the cursor before they rely on its position.
void fillRow(int row, char c, int foreground) {
  moveCursor(row, 1);
  setForeground(foreground);
  printText(std::string(80, c), false);
}

}  // namespace

TEST_F(Console, fullRow25LeavesPendingWrapWithoutScrolling) {
  moveCursor(1, 1);
  printText("top", false);
  moveCursor(25, 1);
  printText(std::string(80, 's'), false);
  EXPECT_EQ(cursorRow(), 25);
  EXPECT_EQ(cursorColumn(), 80);
  EXPECT_EQ(screenRow(1).substr(0, 3), "top");
  // An explicit move drops the pending wrap, so this print lands on row 4 and nothing scrolls.
  moveCursor(4, 1);
  printText("next", false);
  EXPECT_EQ(screenRow(4).substr(0, 4), "next");
  EXPECT_EQ(screenRow(1).substr(0, 3), "top");
  EXPECT_EQ(screenRow(25), std::string(80, 's'));
}

TEST_F(Console, pendingWrapScrollsTheWholeScreenOnTheNextPrint) {
  moveCursor(1, 1);
  printText("top", false);
  moveCursor(2, 1);
  printText("second", false);
  moveCursor(25, 1);
  printText(std::string(80, 's'), false);
  // With no move in between, the pending wrap is carried out first: all 25 rows go up one, row 1
  // is lost, and the x lands in column 1 of the emptied row 25.
  printText("x", false);
  EXPECT_EQ(screenRow(1).substr(0, 6), "second");
  EXPECT_EQ(screenRow(24), std::string(80, 's'));
  EXPECT_EQ(screenRow(25)[0], 'x');
  EXPECT_EQ(cursorRow(), 25);
  EXPECT_EQ(cursorColumn(), 2);
}

TEST_F(Console, cursorMovesAndWraps) {
  struct Case {
    int StartRow, StartColumn;
    int Row, Column;  // the move
    int WantRow, WantColumn;
  } cases[] = {
      {17, 3, 0, 49, 17, 49}, {17, 3, 0, 0, 17, 3}, {5, 5, 26, 1, 5, 5},
      {5, 5, 3, 81, 5, 5},    {5, 5, -1, 1, 5, 5},  {5, 5, 25, 80, 25, 80},
  };
  for (const Case& c : cases) {
    moveCursor(c.StartRow, c.StartColumn);
    moveCursor(c.Row, c.Column);
    EXPECT_EQ(cursorRow(), c.WantRow) << c.Row << "," << c.Column;
    EXPECT_EQ(cursorColumn(), c.WantColumn) << c.Row << "," << c.Column;
  }
}

TEST_F(Console, printsEndAtTheRightPlace) {
  // Above row 25 the wrap is immediate: filling column 80 puts the cursor on the next row at once.
  moveCursor(22, 80);
  printText("x", false);
  EXPECT_EQ(cursorRow(), 23);
  EXPECT_EQ(cursorColumn(), 1);
  moveCursor(1, 1);
  // The 80 characters already wrap to row 2, and the line end asked for by true adds another row,
  // giving 3.
  printText(std::string(80, 't'), true);
  EXPECT_EQ(cursorRow(), 3);
  EXPECT_EQ(cursorColumn(), 1);
  moveCursor(7, 1);
  printInteger(21);
  printPicture("###", 9);
  printInteger(-5);
  printReal(512.0);
  printReal(0.5);
  printPicture("###", 513);
  // The pieces are " 21", "  9", "-5", " 512", " 0.5" and "513". A number that is not negative
  // gets a leading space in place of the sign, none gets a trailing one, and the picture pads to
  // its width.
  EXPECT_EQ(screenRow(7).substr(0, 22), " 21  9-5 512 0.5513   ");
}

TEST_F(Console, cellsKeepGlyphAndColour) {
  moveCursor(10, 1);
  setForeground(ColourRed);
  printText("\xB0", false);
  EXPECT_EQ(cellCharacter(10, 1), 176);
  // The background is in the high four bits and the foreground in the low four: 7 * 16 + 4 = 116.
  EXPECT_EQ(cellColour(10, 1), 116);
}

TEST_F(Console, scrollDoesNothingAboveRow24) {
  for (int row = 1; row <= 23; ++row) {
    fillRow(row, static_cast<char>('A' + row), ColourBlack);
    std::string before = screenText();
    moveCursor(row, 7);
    scrollMessageArea();
    EXPECT_EQ(screenText(), before) << row;
    EXPECT_EQ(cursorRow(), row);
  }
}

TEST_F(Console, scrollMovesRows4To23UpKeepingForegrounds) {
  for (int row = 1; row <= 25; ++row) {
    fillRow(row, static_cast<char>('A' + row), row % 2 == 0 ? ColourGreen : ColourRed);
  }
  moveCursor(10, 49);
  setForeground(ColourRed);
  printText("Deze stick is fout.", false);
  setForeground(ColourBlack);
  moveCursor(10, 1);
  printText("left", false);
  State.TextColour = ColourGreen;
  moveCursor(24, 1);
  scrollMessageArea();
  EXPECT_EQ(cursorRow(), 23);
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_EQ(screenRow(1), std::string(80, 'B'));
  EXPECT_EQ(screenRow(2), std::string(80, 'C'));
  EXPECT_EQ(screenRow(3).substr(0, 4), std::string(4, 'E'));  // row 4 moved up; row 3 lost
  EXPECT_EQ(screenRow(9).substr(48, 19), "Deze stick is fout.");
  EXPECT_EQ(screenForeground(9, 49), ColourRed);
  EXPECT_EQ(screenForeground(9, 1), ColourBlack);
  // Column 48 is just left of the red text, so this shows that foregrounds move cell by cell and
  // not as one colour per row.
  EXPECT_EQ(screenForeground(9, 48), ColourGreen);  // row 10 was green
  EXPECT_EQ(screenRow(23), std::string(80, ' '));
  EXPECT_EQ(screenRow(24), std::string(80, 'Y'));
  EXPECT_EQ(screenRow(25), std::string(80, 'Z'));
  for (int row = 3; row <= 23; ++row) EXPECT_EQ(screenColour(row, 3) >> 4, ColourLightGrey);
  // The scroll leaves State.TextColour as the current foreground, replacing the black set before
  // it.
  EXPECT_EQ(Screen.Foreground, ColourGreen);
}

TEST_F(Console, keysComeOutAsTheProgramKnowsThem) {
  // The down arrow's escape sequence comes back as one two-character key, while " j" arrives
  // together and must be handed out over two reads.
  Script.assign({{"\x1b[B", nullptr}, {"\r", nullptr}, {" j", nullptr}});
  EXPECT_EQ(readKey(), "\xFFP");
  EXPECT_EQ(readKey(), "\r");
  EXPECT_EQ(readKey(), " ");
  EXPECT_EQ(readKey(), "j");
}
