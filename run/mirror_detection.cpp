// The verdict's tree: copies of the last sector a power-of-two distance
// below it, then the walks for where the repeating area begins. Before a
// stick is called sound, the check of its whole area has passed.
#include "run/mirror_detection.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "engine/full_pass/full_pass.h"
#include "engine/good_area_search.h"
#include "engine/repeat_start.h"
#include "engine/sector_probe.h"
#include "engine/transfer_errors.h"
#include "engine/verify_area.h"
#include "outcome/run_end.h"
#include "record/failure_text.h"
#include "run/verdict_rows.h"
#include "undo/restorer.h"

namespace {

constexpr uint64_t LastLookDistance = 4097;

// One glyph after every 8th look of the walks, from column 5.
struct WalkTicks {
  ProgressBar Bar;
  int Looks;
};

void tick(WalkTicks& ticks) {
  ++ticks.Looks;
  advanceProgressBar(ticks.Bar, ticks.Looks / 8);
}

// Keep the last sector and write the test sector there. A sector whose
// content could not be kept is never written.
void writeTestSectorAtEnd(uint64_t last, const char* saveCode, const char* writeCode) {
  if (keepSectors(last, 1) != StatusOk) failAfterRestore(ReadFailureText, saveCode);
  if (guardedWrite(last, 1, State.TestSector.Bytes) != StatusOk) {
    failAfterRestore(WriteFailureText, writeCode);
  }
}

// One look: read sector 0, then the sector; a failed read is never taken
// as an answer, and the last sector gets its content back first.
void look(uint64_t sector, const char* code) {
  if (readSector(State.DriveNumber, 0) != StatusOk ||
      readSector(State.DriveNumber, sector) != StatusOk) {
    failAfterRestore(ReadFailureText, code);
  }
  // A walk can take many looks: an interrupt puts the last sector back
  // and ends the run here rather than at the walk's end.
  if (InterruptSignal != 0) {
    restoreSaved();
    handlePendingInterrupt();
  }
}

void showSoundVerdict() {
  printVerdict(ColourGreen, "Deze stick is in orde.");
  setTextColour(ColourBlack);
  printBlankLine();
  printMessageLine("    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen");
  printMessageLine("    (bijv. eject of umount).");
}

void showFaultyVerdict() {
  printVerdict(ColourRed, "Deze stick fout.");
  setTextColour(ColourBlack);
  printBlankLine();
  moveCursor(0, 5);
}

// Findings: the good area before the repeating blocks, and their size.
void noteRepeating(uint64_t result, uint64_t period) {
  noteGoodArea(result);
  State.RepeatSectors = period;
}

void showRepeatingResult(uint64_t period) {
  moveCursor(0, 5);
  printText("Aantal goede MB aan 't begin:", false);
  printText(State.GoodMbText, false);
  printMessageLine(repeatChar(20, " "));
  printBlankLine();
  printText("    De rest is multi-gedimensioneerd in blokken van", false);
  printReal(static_cast<double>(period) / 2.0);
  printMessageLine("kB.");
}

// Where the repeated area begins, with the copy found at distance period.
uint64_t walkRepeatedArea(uint64_t last, uint64_t period) {
  beginPhase(PhaseRepeatWalk);
  WalkTicks ticks{startProgressBar(cursorRow(), 5, 0, 0, true), 0};
  writeTestSectorAtEnd(last, "-294", "-295");
  uint64_t stride = 64 * period;
  uint64_t position = last;
  // Down in strides while the copy shows, never below 2 strides; the
  // position ends on the last sector read.
  for (;;) {
    look(position, "-296");
    std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
    tick(ticks);
    if (!(matchesTestSector(State.ReadBackSector.Bytes) && position >= 3 * stride)) break;
    position -= stride;
  }
  uint64_t walkStart = position;
  bool found = false;
  // The walk stays inside the drive: past the last sector there is
  // nothing more to look at.
  while (position <= last) {
    look(position, "-296");
    std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
    tick(ticks);
    position += period;
    if (matchesTestSector(State.ReadBackSector.Bytes)) {
      found = true;
      break;
    }
  }
  // The first copy met may lie up to a period less one sector inside the
  // repeated area, so the area is certain only up to it. When the walk
  // could not go down far enough to meet the lowest copy, look further
  // down one period at a time (reads only; the screen stays as it is).
  uint64_t lowest = found ? position - period : walkStart;
  if (found && lowest == walkStart) {
    while (lowest >= period) {
      look(lowest - period, "-296");
      if (!matchesTestSector(State.TransferBuffer.Bytes)) break;
      lowest -= period;
    }
  }
  restoreOrFail("-297");
  // The copy below the last sector is one period down, so the area that
  // can hold distinct sectors ends at the last sector at the most.
  uint64_t result = found ? position : walkStart;
  if (result > last) result = last;
  // The repair must not reach past what is certain.
  uint64_t certain = found ? lowest + 1 : walkStart;
  if (certain < result) State.CertainGoodSectors = certain;
  return result;
}

}  // namespace

void runVerdictTree() {
  uint64_t count = State.SectorCount;
  uint64_t last = count - 1;
  beginPhase(PhaseCopies);
  writeTestSectorAtEnd(last, "-290", "-291");
  uint64_t position = last;
  uint64_t distance = 1;
  for (;;) {
    look(position - distance, "-292");
    position -= distance;
    distance = last - position;
    if (matchesTestSector(State.TransferBuffer.Bytes) || count - position > LastLookDistance) {
      break;
    }
  }
  std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
  restoreOrFail("-293");

  if (matchesTestSector(State.ReadBackSector.Bytes)) {
    showFaultyVerdict();
    uint64_t result = walkRepeatedArea(last, distance);
    result = fullPassArea(result, cursorRow());
    endOnFailedPass();
    noteRepeating(result, distance);
    showRepeatingResult(distance);
    return;
  }

  // No copy near the end. Only a drive that passes the check of its
  // whole area is called sound.
  int questionRow = cursorRow();
  beginPhase(PhaseAreaCheck);
  AreaCheck check = verifyArea(count, UnknownCache, 0, questionRow + 1);
  uint64_t area = count;
  if (check.Outcome == AreaAliased) {
    area = confirmGoodArea(std::min(distinctArea(check), count - 1), 0, 0, questionRow + 1);
  }
  if (check.Outcome != AreaLost) {
    area = fullPassArea(area, questionRow + 1);
    endOnFailedPass();
  }
  moveCursor(questionRow + 1, 1);
  printText(repeatChar(79, " "), false);
  moveCursor(questionRow, 1);
  if (check.Outcome == AreaKept && area == count) {
    // The whole disk kept what it was given, but perhaps for bad ranges.
    State.StickOkFlag = true;
    if (State.BadRanges.empty()) {
      showSoundVerdict();
    } else {
      showDamagedVerdict();
    }
  } else if (check.Outcome == AreaKept) {
    // The full pass found what the quick test could not.
    printVerdict(ColourRed, "Deze stick is fout.");
    printBlankLine();
    noteGoodArea(area);
    showGoodArea("Aantal goede MB aan 't begin: ");
    showTransferErrors();
  } else if (check.Outcome == AreaAliased) {
    showFaultyVerdict();
    noteRepeating(area, check.Period);
    showRepeatingResult(check.Period);
    showTransferErrors();
  } else {
    printVerdict(ColourRed, "Deze stick is fout.");
    // The last sector kept its pattern: what the check lost was held by
    // a write cache for a while, unless transfers failed there.
    if (!State.Unreadable && !State.Unwritable) State.CacheSectorsFound = check.CacheSeen;
    uint64_t result = searchGoodArea(check.FirstLost, check.CacheSectors, true, 0);
    result = confirmGoodArea(result, check.CacheSectors, check.FirstLost, cursorRow());
    result = fullPassOverErrors(result, cursorRow());
    endOnFailedPass();
    if (passFoundDamageOnly(result)) {
      // What the quick test lost were bad ranges: the verdict is another.
      State.StickOkFlag = true;
      moveCursor(questionRow, 1);
      showDamagedVerdict();
      return;
    }
    noteGoodArea(result);
    showGoodArea("Aantal goede MB aan 't begin: ");
    showTransferErrors();
  }
}
