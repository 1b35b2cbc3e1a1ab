// The stick's volume is made unrecognisable around the re-plug by moving
// the recorded start of partition 1, and put back afterwards.
#include "run/partition_hiding.h"

#include <cstring>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "mbr/mbr_template.h"
#include "run/restorer.h"
#include "run/run_end.h"

namespace {

constexpr int StartOffset = MbrPartitionStartOffset;

bool startBytesAre(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t expected[4] = {b0, b1, b2, b3};
  return std::memcmp(State.TransferBuffer.Bytes + StartOffset, expected, 4) == 0;
}

// Writes the changed sector 0; a write-protected stick gets the prompt
// until it is unlocked. Any other failure ends the run with its code.
void writeSectorZero(const char* code, int* lines) {
  for (;;) {
    writeSector(State.DriveNumber, 0);
    if (State.LastStatus == StatusOk) return;
    if (State.LastStatus != StatusWriteProtected) failRun(WriteFailureText, code);
    printBlankLine();
    printMessageLine("    Stick is tegen schrijven beveiligd, ontgrendel hem.");
    printBlankLine();
    printMessageLine("    Druk daarna op een willekeurige toets");
    waitForAnswer();
    *lines += 4;
  }
}

// What stands between the re-plug and the test, on one line.
Text replugProblem(int use, const Text& detail) {
  switch (use) {
    case DriveGone:
      return "    De stick is nog niet terug. Plaats hem en druk op de spatiebalk.";
    case DriveDifferent:
    case DriveResized:
      return "    Dit is niet de stick die getest wordt. Plaats die en druk op de spatiebalk.";
    case DriveMounted:
      return "    Ontkoppel eerst " + detail + " en druk op de spatiebalk.";
    case DriveSwap:
      return "    Zet eerst het wisselgeheugen " + detail + " uit en druk op de spatiebalk.";
    case DriveHeld:
      return "    Maak de stick eerst vrij van " + detail + " en druk op de spatiebalk.";
    default:
      return "    Een ander programma gebruikt de stick; sluit het en druk op de spatiebalk.";
  }
}

// Space may come before the stick is back: wait until the same stick,
// of the same size and not in use, can be taken again.
void waitForStick(int* lines) {
  int shown = -1;
  for (;;) {
    while (readKey() != " ") {
    }
    Text detail;
    int use = platformClaimDrive(State.DriveNumber, &detail);
    if (use == DriveFree) return;
    if (use != shown) {
      printMessageLine(leftText(replugProblem(use, detail), 79));
      ++*lines;
      shown = use;
    }
  }
}

}  // namespace

void hidePartition() {
  State.HidingInEffect = true;
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-445");
  // The original sector 0 is in the journal before it is changed.
  journalSectors(0, 1, State.TransferBuffer.Bytes);
  int lines = 0;
  if (startBytesAre(0x3F, 0x00, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x10;
    writeSectorZero("-465", &lines);
  }
  if (startBytesAre(0x00, 0x08, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x10;
    if (writeSector(State.DriveNumber, 0) != StatusOk) failRun(WriteFailureText, "-473");
  }
}

void restorePartition(int* lines) {
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-487");
  if (startBytesAre(0x3F, 0x10, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x00;
    writeSectorZero("-498", lines);
  }
  if (startBytesAre(0x00, 0x08, 0x10, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x00;
    writeSectorZero("-513", lines);
  }
  State.HidingInEffect = false;
  releaseJournal();
}

bool putPartitionBack() {
  State.HidingInEffect = false;
  if (readSector(State.DriveNumber, 0) != StatusOk) return false;
  if (startBytesAre(0x3F, 0x10, 0x00, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 1] = 0x00;
    if (writeSector(State.DriveNumber, 0) != StatusOk) return false;
  } else if (startBytesAre(0x00, 0x08, 0x10, 0x00)) {
    State.TransferBuffer.Bytes[StartOffset + 2] = 0x00;
    if (writeSector(State.DriveNumber, 0) != StatusOk) return false;
  }
  releaseJournal();
  return true;
}

void replugDialog(int linesAbove) {
  hidePartition();
  printBlankLine();
  printMessageLine("    Bij Vista en Windows7: Verwijder nu eerst de stick veilig en plaats hem");
  printMessageLine("    daarna weer. Hij zal nu vragen de stick te formatteren, dat moet geannu-");
  printMessageLine("    leerd worden. Als evt. de stick weer geplaatst is, druk op de spatiebalk.");
  // The stick goes away now; its lock goes with it and is taken again.
  platformReleaseDrive(State.DriveNumber);
  int lines = 0;
  waitForStick(&lines);
  restorePartition(&lines);
  lines += linesAbove;
  moveCursor(cursorRow() - 3 - lines, 0);
  for (int line = 0; line < 3 + lines; ++line) printText(repeatChar(79, " "), true);
  moveCursor(cursorRow() - 5 - lines, 0);
}
