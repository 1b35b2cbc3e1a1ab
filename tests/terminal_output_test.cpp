// The frames the terminal backend sends. A small terminal emulator reads
// them back: it knows only the sequences the frames may use, fails on
// anything else, fills scrolled-in rows without background colour erase,
// and refuses a write to the last column while autowrap is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen_model.h"
#include "console/terminal_frame.h"
#include "record/run_state.h"

namespace {

// A model attribute is one byte, 0 to 255, so a cell that still holds -1 cannot match and
// showsModel reports it.
constexpr int Unknown = -1;  // an attribute the program never drew
// Fixed storage for the largest terminal. fillWithGarbage does not check its sizes against these
// bounds, so a test with a larger terminal has to raise them first.
constexpr int MostRows = 40;
constexpr int MostColumns = 120;

// A terminal of Width x Height cells, at least 80 x 25; the program's
// screen is its top left corner.
struct Emulator {
  int Width = ScreenColumns;
  int Height = ScreenRows;
  // The arrays count from 0 while Row, Column, Top and Bottom count from 1 as the sequences do,
  // hence the "- 1" at each access.
  int Chars[MostRows][MostColumns];
  int Attrs[MostRows][MostColumns];
  int Row = 1;
  int Column = 1;
  bool CursorVisible = true;
  // On at the start, so a frame that forgets to turn it off is caught by putCell at the last
  // column and by showsModel at the end.
  bool Autowrap = true;
  // The scroll region, both rows included. A newline on Bottom scrolls these rows and leaves the
  // others alone.
  int Top = 1;
  int Bottom = ScreenRows;
  int Foreground = Unknown;  // PC colour numbers
  int Background = Unknown;
};

// What the shell left on the terminal before the program started.
void fillWithGarbage(Emulator& terminal, int width = ScreenColumns, int height = ScreenRows) {
  terminal.Width = width;
  terminal.Height = height;
  // The region must span the real height, because showsModel takes any other Bottom for a region
  // left set. The cursor, the colours and the modes are not touched here, so call this before the
  // first frame is fed.
  terminal.Bottom = height;
  for (auto& row : terminal.Chars) {
    for (int& cell : row) cell = '%';
  }
  for (auto& row : terminal.Attrs) {
    for (int& cell : row) cell = Unknown;
  }
}

// ANSI and PC numbers have the red and blue bits swapped: ANSI 1, red, is PC 4, and ANSI 3,
// yellow, is PC 6. Green, bit 2, stays where it is.
int pcColour(int ansi) {
  static const int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return pc[ansi];
}

// Foreground in the low four bits, background in the high four: after "97;41" the foreground is 7
// + 8 = 15 and the background 4, together 0x4F. With either colour not yet set the whole attribute
// is Unknown, so a cell drawn too early fails the comparison.
int currentAttribute(const Emulator& terminal) {
  if (terminal.Foreground == Unknown || terminal.Background == Unknown) return Unknown;
  return terminal.Foreground | (terminal.Background << 4);
}

void scrollUp(Emulator& terminal) {
  // Index r is the row below the one it is copied to. With the region 3 to 23, r runs from 3 to
  // 22: rows 4 to 23 move to 3 to 22, and row 23 is left to be blanked.
  for (int r = terminal.Top; r < terminal.Bottom; ++r) {
    std::memcpy(terminal.Chars[r - 1], terminal.Chars[r], sizeof terminal.Chars[r]);
    std::memcpy(terminal.Attrs[r - 1], terminal.Attrs[r], sizeof terminal.Attrs[r]);
  }
  for (int c = 0; c < terminal.Width; ++c) {
    terminal.Chars[terminal.Bottom - 1][c] = ' ';
    // The new row has no known colour, so the frame must draw all 80 of its cells, blanks
    // included; a frame that counts on the terminal to colour them fails.
    terminal.Attrs[terminal.Bottom - 1][c] = Unknown;
  }
}

// The failures here do not return: the cell is still written, which stays within the arrays
// because the cursor is kept within Width and Height.
void putCell(Emulator& terminal, int character) {
  if (terminal.Column == terminal.Width && terminal.Autowrap) {
    ADD_FAILURE() << "last column written with autowrap on";
  }
  if (terminal.Column > ScreenColumns || terminal.Row > ScreenRows) {
    ADD_FAILURE() << "written outside the screen at " << terminal.Row << "," << terminal.Column;
  }
  terminal.Chars[terminal.Row - 1][terminal.Column - 1] = character;
  terminal.Attrs[terminal.Row - 1][terminal.Column - 1] = currentAttribute(terminal);
  // At the last column the cursor stays put. After cell 80 it is on column 80 of an 80-column
  // terminal, but on column 81 of a wider one.
  if (terminal.Column < terminal.Width) ++terminal.Column;
}

// Splits the parameters at the semicolons, then acts on the final byte. A failed ASSERT leaves
// only this function; feed goes on with the next bytes.
void controlSequence(Emulator& terminal, const std::string& parameters, char final) {
  bool isPrivate = !parameters.empty() && parameters[0] == '?';
  std::vector<int> numbers;
  std::string rest = isPrivate ? parameters.substr(1) : parameters;
  if (!rest.empty()) {
    size_t start = 0;
    for (;;) {
      size_t end = rest.find(';', start);
      std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
      // A missing number is stored as 0, so ";5" gives 0 and 5 and keeps the second number in its
      // own place.
      numbers.push_back(part.empty() ? 0 : std::stoi(part));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Zero and absent both mean the default: "24H" has no second number and goes to row 24, column
  // 1.
  auto number = [&](size_t i, int fallback) {
    return i < numbers.size() && numbers[i] != 0 ? numbers[i] : fallback;
  };
  if (isPrivate && (final == 'h' || final == 'l') && numbers.size() == 1) {
    if (numbers[0] == 7) {
      terminal.Autowrap = final == 'h';
    } else if (numbers[0] == 25) {
      terminal.CursorVisible = final == 'h';
    } else {
      ADD_FAILURE() << "unexpected mode " << numbers[0];
    }
    return;
  }
  ASSERT_FALSE(isPrivate) << "unexpected private sequence " << parameters << final;
  switch (final) {
    case 'H':
      terminal.Row = std::min(number(0, 1), terminal.Height);
      terminal.Column = std::min(number(1, 1), terminal.Width);
      break;
    case 'C':
      terminal.Column = std::min(terminal.Column + number(0, 1), terminal.Width);
      break;
    case 'J':
      // Only the clearing of the whole screen is accepted. It leaves the cursor where it was and
      // the colours Unknown, so it does not spare the frame from drawing the blanks.
      ASSERT_EQ(number(0, 0), 2);
      for (auto& row : terminal.Chars) {
        for (int& cell : row) cell = ' ';
      }
      for (auto& row : terminal.Attrs) {
        for (int& cell : row) cell = Unknown;
      }
      break;
    case 'r':
      terminal.Top = number(0, 1);
      // A bare "r" falls back to row 1 and the full height, which is how a frame gives the region
      // back.
      terminal.Bottom = number(1, terminal.Height);
      ASSERT_LT(terminal.Top, terminal.Bottom);
      // Setting the region also sends the cursor home, as on a real terminal, so a cursor position
      // from before it no longer holds.
      terminal.Row = 1;
      terminal.Column = 1;
      break;
    case 'm':
      // An "m" without numbers is a reset, the same as "0m".
      if (numbers.empty()) numbers.push_back(0);
      for (int n : numbers) {
        if (n == 0) {
          terminal.Foreground = Unknown;
          terminal.Background = Unknown;
        } else if (n >= 30 && n <= 37) {
          terminal.Foreground = pcColour(n - 30);
        } else if (n >= 90 && n <= 97) {
          // The bright colours are the same eight with 8 added: 91 is pcColour(1) + 8 = 12, light
          // red.
          terminal.Foreground = pcColour(n - 90) + 8;
        } else if (n >= 40 && n <= 47) {
          terminal.Background = pcColour(n - 40);
        } else if (n >= 100 && n <= 107) {
          terminal.Background = pcColour(n - 100) + 8;
        } else {
          ADD_FAILURE() << "unexpected SGR " << n;
        }
      }
      break;
    default:
      ADD_FAILURE() << "unexpected sequence " << parameters << final;
  }
}

// Takes one character or one whole sequence per turn. It keeps no half sequence between calls, so
// a frame must be fed in one piece; an ASSERT or FAIL drops the rest of the bytes.
void feed(Emulator& terminal, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1b) {
      ASSERT_LT(i + 1, bytes.size());
      ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are sent";
      size_t j = i + 2;
      while (j < bytes.size() && (bytes[j] == '?' || bytes[j] == ';' ||
                                  std::isdigit(static_cast<unsigned char>(bytes[j])) != 0)) {
        ++j;
      }
      ASSERT_LT(j, bytes.size());
      // For "\x1b[10;49H" the parameters are "10;49" and the final byte is 'H'. The loop's own ++i
      // then steps past that byte.
      controlSequence(terminal, bytes.substr(i + 2, j - i - 2), bytes[j]);
      i = j;
    } else if (b == '\n') {
      // A newline moves straight down and keeps the column. Only on the region's last row does it
      // scroll; on the terminal's last row, outside the region, it does nothing.
      if (terminal.Row == terminal.Bottom) {
        scrollUp(terminal);
      } else if (terminal.Row < terminal.Height) {
        ++terminal.Row;
      }
    } else if (b >= 0x20 && b < 0x7f) {
      putCell(terminal, b);
    } else if (b == 0xE2 && i + 2 < bytes.size() && bytes.compare(i, 3, "\xE2\x96\x91") == 0) {
      putCell(terminal, 0xB0);
      i += 2;
    } else if (b == 0xE2 && i + 2 < bytes.size() && bytes.compare(i, 3, "\xE2\x96\x93") == 0) {
      putCell(terminal, 0xB2);
      i += 2;
    } else {
      FAIL() << "unexpected byte " << int(b) << " at " << i;
    }
  }
}

// The terminal shows the model: every cell, the cursor and its visibility.
::testing::AssertionResult showsModel(const Emulator& terminal, const ScreenModel& model) {
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      // A zero byte in the model counts as a blank, in line with appendGlyph, which sends a space
      // for it.
      int want = model.Chars[r][c] == 0 ? ' ' : model.Chars[r][c];
      if (terminal.Chars[r][c] != want || terminal.Attrs[r][c] != model.Attrs[r][c]) {
        return ::testing::AssertionFailure()
               << "cell " << r + 1 << "," << c + 1 << ": shows " << terminal.Chars[r][c] << "/"
               << terminal.Attrs[r][c] << ", model " << int(want) << "/" << int(model.Attrs[r][c]);
      }
    }
  }
  if (terminal.Row != model.Row || terminal.Column != model.Column) {
    return ::testing::AssertionFailure() << "cursor at " << terminal.Row << "," << terminal.Column
                                         << ", model " << model.Row << "," << model.Column;
  }
  if (terminal.CursorVisible != model.CursorVisible) {
    return ::testing::AssertionFailure() << "cursor visibility differs";
  }
  if (terminal.Top != 1 || terminal.Bottom != terminal.Height) {
    return ::testing::AssertionFailure() << "scroll region left set";
  }
  if (terminal.Autowrap) return ::testing::AssertionFailure() << "autowrap left on";
  return ::testing::AssertionSuccess();
}

void fillModel(ScreenModel& model, uint8_t attribute) {
  model = ScreenModel{};
  std::memset(model.Chars, ' ', sizeof model.Chars);
  std::memset(model.Attrs, attribute, sizeof model.Attrs);
  model.Row = 1;
  model.Column = 1;
  model.CursorVisible = true;
}

// Row and column count from 1, and each byte is one cell. Nothing wraps or is cut: the text must
// fit in its row, as 80 characters from column 1 just do.
void writeText(ScreenModel& model, int row, int column, const std::string& text,
               uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    model.Chars[row - 1][column - 1 + static_cast<int>(i)] = static_cast<uint8_t>(text[i]);
    model.Attrs[row - 1][column - 1 + static_cast<int>(i)] = attribute;
  }
}

// Builds a frame the way the backend does: the pending scrolls are
// consumed by it.
std::string present(ShownScreen& shown, ScreenModel& model) {
  std::string frame;
  appendFrame(shown, model, frame);
  // Without this the scrolls of one frame would still be counted in the next; the tests that
  // expect exactly 1 or 5 pending scrolls rely on it.
  model.PendingAreaScrolls = 0;
  model.PendingScreenScrolls = 0;
  return frame;
}

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  // The search resumes one byte further, so overlapping matches would count too; the sequences
  // looked for here start with an escape and cannot overlap.
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

class TerminalFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    resetShownScreen(Shown, true);
    fillWithGarbage(Terminal);
    fillModel(Model, 0x70);
  }

  // Sends the first frame, after which only changes go out.
  void drawOnce() {
    feed(Terminal, present(Shown, Model));
    // A failure here ends only drawOnce, not the test that called it.
    ASSERT_TRUE(showsModel(Terminal, Model));
  }

  ShownScreen Shown;
  Emulator Terminal;
  ScreenModel Model;
};

TEST_F(TerminalFrame, firstFrameDrawsEverythingThenNothingUntilAChange) {
  writeText(Model, 1, 1, " Meetvlag", 0x4F);
  writeText(Model, 25, 1, std::string(80, 's'), 0x4F);  // up to the last cell
  Model.Row = 24;
  Model.CursorVisible = false;
  std::string frame = present(Shown, Model);
  // rfind from position 0 can match only at the very start, so this asks whether the frame begins
  // with these bytes.
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[?7l", 0), 0u) << "autowrap goes off before any cell";
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Model));
  // The first call has brought Shown up to date with the model, so the same model again yields no
  // bytes at all.
  EXPECT_EQ(present(Shown, Model), "");
}

TEST_F(TerminalFrame, onlyChangedCellsAreSent) {
  Model.Row = 24;
  drawOnce();
  writeText(Model, 10, 49, "abc", 0x70);
  std::string frame = present(Shown, Model);
  // No colour is sent, since 0x70 is still in force from the first frame, and the move back to row
  // 24 leaves out column 1.
  EXPECT_EQ(frame, "\x1b[10;49Habc\x1b[24H");
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Model));

  // Two cells apart on one row: one run with the unchanged cell between
  // re-sent is shorter than a cursor move.
  writeText(Model, 12, 5, "x", 0x70);
  writeText(Model, 12, 7, "y", 0x70);
  // Right after the "y" in column 7 the cursor is already on column 8, so the expected frame ends
  // without a move. The gap costs one byte, against seven for "\x1b[12;7H".
  Model.Row = 12;
  Model.Column = 8;
  frame = present(Shown, Model);
  EXPECT_EQ(frame, "\x1b[12;5Hx y");
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Model));

  // Only the cursor moved, or only its visibility changed.
  Model.Row = 3;
  Model.Column = 1;
  // These last frames are only compared as bytes and not fed, so the emulator is behind from here
  // on.
  EXPECT_EQ(present(Shown, Model), "\x1b[3H");
  Model.CursorVisible = false;
  EXPECT_EQ(present(Shown, Model), "\x1b[?25l");
}

// The status line fills row 25 and leaves the cursor on its last cell,
// which on a wider terminal is not where the terminal's cursor ends up.
TEST_F(TerminalFrame, fullLastRowOnAWiderTerminal) {
  fillWithGarbage(Terminal, 100, 30);
  drawOnce();
  writeText(Model, 25, 1, std::string(80, 's'), 0x4F);
  // After 80 cells the cursor of the 100-column terminal is on column 81, so the frame has to
  // bring it back to 80.
  Model.Row = 25;
  Model.Column = 80;
  feed(Terminal, present(Shown, Model));
  EXPECT_TRUE(showsModel(Terminal, Model));
}

// The low four bits give 30 to 37 or 90 to 97, the high four 40 to 47 or 100 to 107. In 0x8C the
// foreground is 12, bright red, 91, and the background 8, bright black, 100: the top bit is
// brightness, not blinking.
TEST(TerminalColours, pcAttributesBecomeAnsiColours) {
  const struct {
    int Attribute;
    const char* Sgr;
  } cases[] = {
      {0x70, "\x1b[30;47m"},  {0x74, "\x1b[31;47m"},  {0x71, "\x1b[34;47m"}, {0x02, "\x1b[32;40m"},
      {0x03, "\x1b[36;40m"},  {0x05, "\x1b[35;40m"},  {0x06, "\x1b[33;40m"}, {0x4F, "\x1b[97;41m"},
      {0x8C, "\x1b[91;100m"}, {0xF9, "\x1b[94;107m"}, {0x1E, "\x1b[93;44m"},
  };
  for (const auto& c : cases) {
    std::string sgr;
    appendAttribute(sgr, c.Attribute);
    EXPECT_EQ(sgr, c.Sgr) << c.Attribute;
  }
}

TEST_F(TerminalFrame, colourIsSentOnlyWhenItChanges) {
  drawOnce();
  // A red verdict in the message area, then black text after it.
  writeText(Model, 10, 49, "Deze stick is fout.", 0x74);
  writeText(Model, 11, 1, "zwart", 0x70);
  std::string frame = present(Shown, Model);
  // Black on grey is in force after the first frame, so red is sent once for the verdict and black
  // once for the row below it.
  EXPECT_EQ(count(frame, "\x1b[31;47m"), 1u);
  EXPECT_EQ(count(frame, "\x1b[30;47m"), 1u);
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Model));
}

TEST_F(TerminalFrame, blockGlyphsBecomeUnicodeShades) {
  drawOnce();
  writeText(Model, 12, 5, "\xB0\xB0\xB2", 0x74);
  std::string frame = present(Shown, Model);
  EXPECT_NE(frame.find("\xE2\x96\x91\xE2\x96\x91\xE2\x96\x93"), std::string::npos);
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Model));
}

TEST(TerminalGlyphs, standInsWithoutUtf8AndNothingUnsafe) {
  const struct {
    uint8_t Character;
    bool Utf8;
    const char* Sent;
  } cases[] = {
      {0xB0, true, "\xE2\x96\x91"},
      {0xB2, true, "\xE2\x96\x93"},
      {0xB0, false, "."},
      {0xB2, false, "#"},
      {0xC8, true, "?"},
      {0x1B, true, "?"},
      {0x7F, false, "?"},
      {'A', false, "A"},
      {0, true, " "},
  };
  for (const auto& c : cases) {
    std::string sent;
    appendGlyph(sent, c.Character, c.Utf8);
    EXPECT_EQ(sent, c.Sent) << int(c.Character) << " utf8=" << c.Utf8;
  }
}

// The message area kept full by the real console operations: each new
// line goes out as a region scroll and one row, not as 1,600 cells.
class MessageAreaFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    resetConsole();
    resetShownScreen(Shown, true);
    fillWithGarbage(Terminal);
    setColours(ColourLightGrey, ColourRed);
    clearScreen();
    moveCursor(1, 1);
    // The nine characters of the title and 71 blanks fill the row to its 80th cell.
    printText(" Meetvlag" + std::string(71, ' '), false);
    moveCursor(25, 1);
    printText(std::string(80, '-'), false);
    setColours(ColourBlack, ColourLightGrey);
    // Leaves the last cell of row 25, where one more character would scroll the whole screen, for
    // the first row of the message area.
    moveCursor(3, 1);
    feed(Terminal, present(Shown, Screen));
    ASSERT_TRUE(showsModel(Terminal, Screen));
  }

  // A line of 79 characters that differs from its neighbours everywhere.
  static std::string line(int n) {
    std::string text = "Regel " + std::to_string(n) + " ";
    while (text.size() < 79)
      text += static_cast<char>('a' + (text.size() + static_cast<size_t>(n)) % 26);
    return text;
  }

  void printLine(int n) {
    setForeground(n % 3 == 0 ? ColourRed : ColourBlack);
    printText(line(n), true);
    scrollMessageArea();
  }

  ShownScreen Shown;
  Emulator Terminal;
};

TEST_F(MessageAreaFrames, eachScrolledLineIsARegionScrollAndOneRow) {
  // The area is rows 3 to 23, so 21 lines fill it and each later line scrolls it once.
  for (int n = 1; n <= 21; ++n) printLine(n);  // the area is full
  feed(Terminal, present(Shown, Screen));
  ASSERT_TRUE(showsModel(Terminal, Screen));
  for (int n = 22; n <= 60; ++n) {
    printLine(n);
    ASSERT_EQ(Screen.PendingAreaScrolls, 1);
    std::string frame = present(Shown, Screen);
    EXPECT_EQ(frame.rfind("\x1b[3;23r", 0), 0u);
    EXPECT_NE(frame.find("\x1b[r"), std::string::npos);
    // One row is 80 cells plus a few sequences; the 21 rows drawn in full would take at least
    // 1,680 bytes.
    EXPECT_LT(frame.size(), 400u) << "line " << n;
    feed(Terminal, frame);
    ASSERT_TRUE(showsModel(Terminal, Screen)) << "line " << n;
  }
}

TEST_F(MessageAreaFrames, severalScrollsInOneFrame) {
  for (int n = 1; n <= 30; ++n) printLine(n);
  feed(Terminal, present(Shown, Screen));
  ASSERT_TRUE(showsModel(Terminal, Screen));
  for (int n = 31; n <= 35; ++n) printLine(n);
  // No frame was made during these five lines, so their scrolls add up in the model and go out
  // together.
  ASSERT_EQ(Screen.PendingAreaScrolls, 5);
  std::string frame = present(Shown, Screen);
  EXPECT_LT(frame.size(), 5 * 400u);
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Screen));
  // More scrolls than the area has rows: the area is drawn anew.
  for (int n = 36; n <= 70; ++n) printLine(n);
  feed(Terminal, present(Shown, Screen));
  EXPECT_TRUE(showsModel(Terminal, Screen));
}

TEST_F(MessageAreaFrames, wholeScreenScrollKeepsTheTerminalInStep) {
  moveCursor(24, 1);
  printText("boven de balk", false);
  moveCursor(25, 1);
  printText(std::string(80, 's'), false);
  printText("x", false);  // the pending wrap scrolls the whole screen
  ASSERT_EQ(Screen.PendingScreenScrolls, 1);
  std::string frame = present(Shown, Screen);
  // The region is rows 1 to 25 and not the terminal's full height, since a larger terminal has
  // rows below the program's screen.
  EXPECT_EQ(frame.rfind("\x1b[1;25r", 0), 0u);
  feed(Terminal, frame);
  EXPECT_TRUE(showsModel(Terminal, Screen));
}

void randomChanges(Emulator& terminal, ShownScreen& shown, ScreenModel& model) {
  // A fixed seed makes each run the same, so the step number in a failure can be reached again.
  std::mt19937 random(7);
  const uint8_t characters[] = {' ', 'a', 'Z', '0', 0xB0, 0xB2, '-', '.'};
  const uint8_t attributes[] = {0x70, 0x74, 0x72, 0x47, 0x4F, 0x07, 0xF0};
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int step = 0; step < 400; ++step) {
    // A quarter of the steps make 300 changes, the others 0 to 11, so both crowded and nearly
    // empty frames occur.
    size_t cells = pick(4) == 0 ? 300 : pick(12);
    for (size_t i = 0; i < cells; ++i) {
      size_t r = pick(ScreenRows);
      size_t c = pick(ScreenColumns);
      model.Chars[r][c] = characters[pick(sizeof characters)];
      model.Attrs[r][c] = attributes[pick(sizeof attributes)];
    }
    if (pick(5) == 0) {
      // Mostly 1 to 3 scrolls, but one time in eight 1 to 30, which can exceed the 21 rows of the
      // area.
      int scrolls = 1 + static_cast<int>(pick(pick(8) == 0 ? 30 : 3));
      for (int s = 0; s < scrolls; ++s) {
        std::memmove(model.Chars[MessageTopRow - 1], model.Chars[MessageTopRow],
                     (MessageBottomRow - MessageTopRow) * ScreenColumns);
        std::memmove(model.Attrs[MessageTopRow - 1], model.Attrs[MessageTopRow],
                     (MessageBottomRow - MessageTopRow) * ScreenColumns);
        std::memset(model.Chars[MessageBottomRow - 1], ' ', ScreenColumns);
        std::memset(model.Attrs[MessageBottomRow - 1], 0x70, ScreenColumns);
        // The count has to rise with each move of the rows: it is how the frame learns that they
        // were scrolled and not rewritten.
        ++model.PendingAreaScrolls;
      }
    }
    if (pick(15) == 0) {
      std::memmove(model.Chars[0], model.Chars[1], (ScreenRows - 1) * ScreenColumns);
      std::memmove(model.Attrs[0], model.Attrs[1], (ScreenRows - 1) * ScreenColumns);
      std::memset(model.Chars[ScreenRows - 1], ' ', ScreenColumns);
      std::memset(model.Attrs[ScreenRows - 1], 0x47, ScreenColumns);
      // Both kinds of scroll can fall in one step, after the cell changes, so one frame may have
      // to deal with all three.
      ++model.PendingScreenScrolls;
    }
    model.Row = 1 + static_cast<int>(pick(ScreenRows));
    model.Column = 1 + static_cast<int>(pick(ScreenColumns));
    if (pick(6) == 0) model.CursorVisible = !model.CursorVisible;
    feed(terminal, present(shown, model));
    ASSERT_TRUE(showsModel(terminal, model)) << "step " << step;
  }
}

// Random changes of every kind: after each frame the terminal shows the
// model exactly, on an 80 x 25 terminal and on a larger one.
TEST_F(TerminalFrame, randomChangesAlwaysEndInStep) { randomChanges(Terminal, Shown, Model); }

TEST_F(TerminalFrame, randomChangesOnALargerTerminal) {
  // SetUp made the terminal 80 x 25; this replaces it before the first frame is fed.
  fillWithGarbage(Terminal, 100, 30);
  randomChanges(Terminal, Shown, Model);
}

}  // namespace
