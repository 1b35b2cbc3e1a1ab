// Bytes sent to the terminal per message line once the message area is
// full: the real console operations and frame builder, with a terminal
// backend that only counts what terminalPresent would write.
//
//   frame_traffic [LINES]
//
// Fills rows 3..23 with the program's own messages, then prints LINES more
// (default 400), each as printText with a line end and scrollMessageArea,
// as the phases do. Prints key=value lines: bytes and frames per scrolled
// line, the largest line, and for comparison the bytes of a first full
// screen and of a redraw of rows 3..23 in place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "console/terminal_frame.h"
#include "console/text.h"
#include "record/run_state.h"

volatile sig_atomic_t InterruptSignal = 0;

namespace {

ShownScreen Shown;
uint64_t SentBytes = 0;
uint64_t SentFrames = 0;
uint64_t LargestFrame = 0;
uint64_t FirstFrameBytes = 0;

struct Line {
  const char* Text;
  int Colour;
  bool Question;  // a size line: the question goes at column 49
};

// What the phases print, in their colours (bars as the progress glyphs).
const Line Messages[] = {
    {"  Tester voor USB-sticks. Er mag maar 1 USB-stick of kaartje geplaatst zijn.", ColourBlack,
     false},
    {"", ColourBlack, false},
    {"  De stick is kleiner dan  33GB (stel bij met pijl op of neer, Enter is OK).", ColourBlack,
     false},
    {"  - Het gerapporteerde aantal MB: 30528", ColourBlack, true},
    {"", ColourBlack, false},
    {"    Werp de stick nu eerst uit of ontkoppel hem, haal hem eruit, plaats hem", ColourBlack,
     false},
    {"    daarna weer. Vraagt een venster om hem te formatteren, sluit dat dan en", ColourBlack,
     false},
    {"    formatteer niet. Als de stick weer geplaatst is, druk op de spatiebalk.", ColourBlack,
     false},
    {"\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2",
     ColourBlack, false},
    {"    Aantal goede MB aan 't begin: 4095,999", ColourBlack, false},
    {"", ColourBlack, false},
    {"    Herstellen door een nieuw MBR te schrijven? (j/n)", ColourRed, false},
    {"    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen", ColourBlack, false},
    {"    (bijv. eject of umount).", ColourBlack, false},
    {"    De rest is multi-gedimensioneerd in blokken van 131072kB.", ColourBlack, false},
    {"  Druk op een willekeurige toets", ColourBlack, false},
};
constexpr size_t MessageCount = sizeof Messages / sizeof Messages[0];

void printMessage(const Line& line) {
  State.TextColour = line.Colour;
  setForeground(line.Colour);
  if (line.Question) {
    printText(line.Text, false);
    moveCursor(0, 49);
    printText("Deze testen? (j/n)", true);
  } else if (line.Text[0] == '\xB2') {
    printText("    ", false);
    printText(line.Text, true);
  } else if (line.Text[0] == '\0') {
    printLineEnd();
  } else {
    printText(line.Text, true);
  }
  scrollMessageArea();
}

}  // namespace

void handlePendingInterrupt() {}

void terminalStart() { resetShownScreen(Shown, true); }

void terminalPresent() {
  std::string frame;
  appendFrame(Shown, Screen, frame);
  Screen.PendingAreaScrolls = 0;
  Screen.PendingScreenScrolls = 0;
  if (frame.empty()) return;
  if (SentFrames == 0) FirstFrameBytes = frame.size();
  SentBytes += frame.size();
  ++SentFrames;
}

size_t terminalReadInput(uint8_t* buffer, size_t size, int timeoutMs) {
  (void)buffer;
  (void)size;
  (void)timeoutMs;
  return 0;
}

void terminalDiscardInput() {}

void terminalEnd(int exitCode) { std::exit(exitCode); }

void terminalRelease(bool terminalGone) { (void)terminalGone; }

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 400;
  if (lines <= 0) return 2;
  resetConsole();
  resetRunState();
  // The screen as the program sets it up: bars on rows 1 and 25.
  setScreenSize(80, 25);
  setColours(ColourBlack, ColourLightGrey);
  clearScreen();
  setCursorVisible(false);
  setColours(ColourLightGrey, ColourRed);
  printText(" Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen.", false);
  printText(repeatChar(80 - 52, " "), true);
  moveCursor(25, 1);
  printText(" Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    ",
            false);
  moveCursor(4, 1);
  setColours(ColourBlack, ColourLightGrey);
  const uint64_t setupBytes = SentBytes;

  // Fill the message area until it has scrolled at least once.
  size_t next = 0;
  while (Screen.Row < 23 || next < 21) printMessage(Messages[next++ % MessageCount]);

  const uint64_t bytesBefore = SentBytes;
  const uint64_t framesBefore = SentFrames;
  for (long i = 0; i < lines; ++i) {
    const uint64_t before = SentBytes;
    printMessage(Messages[next++ % MessageCount]);
    if (SentBytes - before > LargestFrame) LargestFrame = SentBytes - before;
  }
  const double perLine = static_cast<double>(SentBytes - bytesBefore) / static_cast<double>(lines);
  const double framesPerLine =
      static_cast<double>(SentFrames - framesBefore) / static_cast<double>(lines);

  // A redraw of rows 3..23 where they stand, from a copy that has lost them.
  ShownScreen lost = Shown;
  for (int r = MessageTopRow; r <= MessageBottomRow; ++r) {
    std::memset(lost.Chars[r - 1], 0, ScreenColumns);
  }
  std::string redraw;
  appendFrame(lost, Screen, redraw);

  std::printf("lines=%ld\n", lines);
  std::printf("bytes_per_line=%.1f\n", perLine);
  std::printf("frames_per_line=%.2f\n", framesPerLine);
  std::printf("largest_line=%llu\n", static_cast<unsigned long long>(LargestFrame));
  std::printf("first_screen=%llu\n", static_cast<unsigned long long>(FirstFrameBytes));
  std::printf("setup_bytes=%llu\n", static_cast<unsigned long long>(setupBytes));
  std::printf("redraw_rows_3_23=%zu\n", redraw.size());
  return 0;
}
