// The last-sector probe and the bisection for the end of the good area.
#include <cstring>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "run/phases.h"
#include "run/run_driver.h"
#include "run/run_state.h"
#include "run/search.h"
#include "run/top_block_scan.h"
#include "run/transfer_steps.h"

const char* const TestMarker = "Meetvlag-testsector: de oude inhoud komt direct terug.";

namespace {

constexpr int RestoreTries = 3;
constexpr size_t MarkerOffset = 256;

const SequenceCodes ProbeCodes = {"-246", "-252", "-255", "-257", "-261"};
const SequenceCodes SearchCodes = {"-278", "-280", "-282", "-284", "-286"};

// Halving to the nearest integer, a tie going to the even neighbour.
uint64_t halveToEven(uint64_t v) {
  uint64_t half = v / 2;
  if (v % 2 == 1 && half % 2 == 1) ++half;
  return half;
}

void copySector(SectorBuffer& to, const SectorBuffer& from) {
  std::memcpy(to.Bytes, from.Bytes, SectorSize);
}

}  // namespace

int barLength(uint64_t step) {
  uint64_t v = step;
  int length = -1;
  do {
    v = halveToEven(v);
    ++length;
  } while (v >= 2);
  return length;
}

bool matchesTestSector(const uint8_t* sector) {
  return std::memcmp(sector, State.TestSector.Bytes, SectorSize) == 0;
}

namespace {

bool askForStickBack() {
  printBlankLine();
  printMessageLine(
      "    De stick is niet meer te bereiken; er moeten nog sectoren hersteld worden.");
  printMessageLine("    Plaats de stick terug en druk op een toets (Esc: niet herstellen).");
  return waitForAnswer() != "\x1b";
}

}  // namespace

int writeRestoring(uint64_t lba, uint32_t count, const uint8_t* data, bool& keepAsking) {
  int status = StatusOk;
  // A stick pulled out keeps what the test wrote unless it comes back:
  // wait for it rather than give the sectors up.
  do {
    for (int attempt = 0; attempt < RestoreTries; ++attempt) {
      status = writeSectors(State.DriveNumber, lba, count, data);
      if (status == StatusOk) break;
    }
  } while (status == StatusOpenFailed && keepAsking && (keepAsking = askForStickBack()));
  return status;
}

int restoreSavedSector(uint64_t sector) {
  int status = State.LastStatus;
  copySector(State.TransferBuffer, State.SavedSector);
  bool keepAsking = true;
  int written = writeRestoring(sector, 1, State.TransferBuffer.Bytes, keepAsking);
  State.LastStatus = status;
  return written;
}

void failAfterRestore(const char* message, const char* code, bool restore, uint64_t sector) {
  if (restore) restoreSavedSector(sector);
  reportTransferError(message, code);
  endRun();
}

namespace {

void runSequence(uint64_t sector, const SequenceCodes& codes, bool building) {
  int drive = State.DriveNumber;
  if (readSector(drive, sector) != StatusOk) {
    failAfterRestore(ReadFailureText, codes.SaveRead, false, sector);
  }
  copySector(State.SavedSector, State.TransferBuffer);
  if (building) {
    copySector(State.TestSector, State.TransferBuffer);
    std::memcpy(State.TestSector.Bytes + MarkerOffset, TestMarker, std::strlen(TestMarker));
  }
  copySector(State.TransferBuffer, State.TestSector);
  // A failed write may still have reached the flash: put the old content back.
  if (writeSector(drive, sector) != StatusOk) {
    failAfterRestore(WriteFailureText, codes.TestWrite, true, sector);
  }
  if (readSector(drive, 0) != StatusOk) {
    failAfterRestore(ReadFailureText, codes.SectorZeroRead, true, sector);
  }
  if (readSector(drive, sector) != StatusOk) {
    failAfterRestore(ReadFailureText, codes.ReadBack, true, sector);
  }
  copySector(State.ReadBackSector, State.TransferBuffer);
  copySector(State.TransferBuffer, State.SavedSector);
  if (writeSector(drive, sector) != StatusOk) {
    failAfterRestore(WriteFailureText, codes.RestoreWrite, true, sector);
  }
  handlePendingInterrupt();
}

}  // namespace

void probeSector(uint64_t sector, const SequenceCodes& codes) { runSequence(sector, codes, false); }

bool probeLastSector() {
  uint64_t last = State.SectorCount - 1;
  // The test pattern is built here, once per run, from the last sector.
  runSequence(last, ProbeCodes, true);
  if (matchesTestSector(State.ReadBackSector.Bytes)) return true;
  printVerdict(ColourRed, "Deze stick is fout.");
  searchGoodCapacity();
  return false;
}

uint64_t bisectGoodArea(uint64_t area, uint32_t probeRun, bool visible) {
  uint64_t step = area / 2;
  uint64_t position = step;
  if (visible) {
    printBlankLine();
    printText("    ", false);
    printText(repeatChar(barLength(step), charText(LightShadeGlyph)), false);
    moveCursor(0, 5);
  }
  do {
    bool kept;
    if (probeRun <= 1) {
      probeSector(position, SearchCodes);
      kept = matchesTestSector(State.ReadBackSector.Bytes);
    } else {
      kept = probeRunKeeps(position, probeRun, area);
    }
    step /= 2;
    if (visible) printText(charText(DarkShadeGlyph), false);
    position = kept ? position + step : position - step;
  } while (step >= 2);
  return position;
}

void showGoodArea(uint64_t sectors, const char* label) {
  State.TextColour = ColourBlack;
  setForeground(ColourBlack);
  moveCursor(0, 5);
  printText(label, false);
  State.GoodMbText = formatMegabytes(sectors);
  printMessageLine(State.GoodMbText);
}

void searchGoodCapacity() {
  uint64_t result = bisectGoodArea(State.SectorCount, 1, true);
  // A search can be fooled by a stick that loses writes inside a
  // wrap-around: the area it found is checked before it is shown.
  result = recheckArea(result, cursorRow());
  showGoodArea(result, "Aantal goede MB aan 't begin: ");
}
