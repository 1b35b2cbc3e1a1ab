// The stick's volume is made unrecognisable around the re-plug by moving
// the recorded start of partition 1, and put back afterwards.
#include "run/partition_hiding.h"

#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "outcome/run_end.h"
#include "record/failure_text.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "undo/journal.h"
#include "undo/restorer.h"
#include "undo/stick_identity.h"
#include "undo/stick_in_use.h"

namespace {

constexpr int StartOffset = MbrPartitionStartOffset;

// Sector 0 as the run found it, once it hid the start, and whether the
// hidden form was read back from the stick after its write.
SectorBuffer SectorZeroBefore;
bool HiddenReadBack = false;

// What the run has out while the start is hidden: sector 0, which must be
// in its hidden form on the stick where that was read back (a stick that
// loses writes still shows the visible one); nothing when the run did not
// hide it.
std::vector<OutSector> hiddenSectorZero() {
  std::vector<OutSector> out;
  if (!State.HidByRun) return out;
  OutSector sector{0, {}, HiddenReadBack};
  std::memcpy(sector.Before.data(), SectorZeroBefore.Bytes, SectorSize);
  out.push_back(sector);
  return out;
}

uint32_t startInBuffer() { return getLe32(State.TransferBuffer.Bytes + StartOffset); }

// Writes the changed sector 0; a write-protected stick gets the prompt
// until it is unlocked. Any other failure ends the run with its code.
void writeSectorZero(const char* code, int* lines, bool restoring) {
  for (;;) {
    writeSector(State.DriveNumber, 0);
    if (State.LastStatus == StatusOk) return;
    if (State.LastStatus != StatusWriteProtected) {
      if (!restoring) failRun(WriteFailureText, code);
      reportTransferError(WriteFailureText, code);
      printMessageLine(
          journalIsOpen()
              ? "    Sector 0 is nog niet teruggezet; de volgende start biedt het herstel aan."
              : "    Sector 0 is nog niet teruggezet.");
      endRun();
    }
    printBlankLine();
    printMessageLine("    Stick is tegen schrijven beveiligd, ontgrendel hem.");
    printBlankLine();
    printMessageLine("    Druk daarna op een willekeurige toets");
    waitForAnswer();
    *lines += 4;
  }
}

// A volume starts at lba: a boot sector (FAT, exFAT, NTFS) or an ext
// superblock there.
bool volumeAt(uint64_t lba) {
  uint8_t sector[SectorSize];
  if (readSectors(State.DriveNumber, lba, 1, sector) == StatusOk &&
      sector[MbrSignatureOffset] == MbrSignature[0] &&
      sector[MbrSignatureOffset + 1] == MbrSignature[1]) {
    return true;
  }
  constexpr int ExtMagicAt = 56;
  return readSectors(State.DriveNumber, lba + 2, 1, sector) == StatusOk &&
         sector[ExtMagicAt] == 0x53 && sector[ExtMagicAt + 1] == 0xEF;
}

// An earlier run left the start hidden, and its journal is gone: only
// where the volume lies at the visible start and not at the recorded one
// is it taken for hidden. A partition that really starts at 4159 or
// 1050624 stays.
bool hiddenByEarlierRun(uint32_t start) {
  uint32_t visible = visibleFormOf(start);
  int status = State.LastStatus;
  bool hidden = visible != 0 && !volumeAt(start) && volumeAt(visible);
  State.LastStatus = status;
  return hidden;
}

// Space may come before the stick is back: wait until the same stick,
// of the same size and not in use, can be taken again.
void waitForStick(int* lines) {
  int shown = -1;
  for (;;) {
    while (readKey() != " ") {
    }
    DriveInUse inUse;
    // Another stick alike in make and size is told apart by its content,
    // and by sector 0 in the form the run left it.
    int use = claimRunStick(hiddenSectorZero(), &inUse);
    if (use == DriveFree) return;
    if (use != shown) {
      printMessageLine(leftText(stickInUseText(inUse).Replug, 79));
      ++*lines;
      shown = use;
    }
  }
}

// The start this run put there, or an earlier run's hidden one, back to
// its visible form in State.TransferBuffer (read just before): whether it
// changed.
bool visibleStartInBuffer() {
  uint32_t start = startInBuffer();
  uint32_t visible = 0;
  if (State.HidByRun && start == hiddenFormOf(State.StartBefore)) visible = State.StartBefore;
  if (!State.HidByRun && State.FoundHidden) visible = visibleFormOf(start);
  if (visible == 0) return false;
  putLe32(State.TransferBuffer.Bytes + StartOffset, visible);
  return true;
}

}  // namespace

void hidePartition() {
  State.HidingInEffect = true;
  State.HidByRun = State.FoundHidden = HiddenReadBack = false;
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-445");
  uint32_t start = startInBuffer();
  State.StartBefore = start;
  if (hiddenFormOf(start) == 0) {
    State.FoundHidden = hiddenByEarlierRun(start);
    return;
  }
  // The original sector 0 is in the journal before it is changed.
  if (!journalSectors(0, 1, State.TransferBuffer.Bytes)) {
    printBlankLine();
    printMessageLine(
        "    Het herstelbestand kan sector 0 niet opnemen; er wordt niets geschreven.");
    endRun();
  }
  State.HidByRun = true;
  SectorZeroBefore = State.TransferBuffer;
  putLe32(State.TransferBuffer.Bytes + StartOffset, hiddenFormOf(start));
  int lines = 0;
  if (start == 63) {
    writeSectorZero("-465", &lines, false);
  } else if (writeSector(State.DriveNumber, 0) != StatusOk) {
    failRun(WriteFailureText, "-473");
  }
  // Through the sample's read, which is no transfer of the test.
  uint64_t first = 0;
  uint8_t now[SectorSize];
  int status = StatusOk;
  HiddenReadBack = platformReadSample(State.DriveNumber, &first, 1, now, &status) == StatusOk &&
                   status == StatusOk &&
                   std::memcmp(now, State.TransferBuffer.Bytes, SectorSize) == 0;
}

void restorePartition(int* lines) {
  if (readSector(State.DriveNumber, 0) != StatusOk) failRun(ReadFailureText, "-487");
  bool fromSmall = (State.HidByRun ? State.StartBefore : visibleFormOf(startInBuffer())) == 63;
  if (visibleStartInBuffer()) writeSectorZero(fromSmall ? "-498" : "-513", lines, true);
  State.HidingInEffect = false;
  releaseJournal();
}

bool putPartitionBack() {
  State.HidingInEffect = false;
  // The stick may have been swapped at the re-plug: the journal keeps
  // sector 0 for the next start unless this is the stick.
  DriveInUse inUse;
  if (claimRunStick(hiddenSectorZero(), &inUse) != DriveFree) return false;
  if (readSector(State.DriveNumber, 0) != StatusOk) return false;
  if (visibleStartInBuffer() && writeSector(State.DriveNumber, 0) != StatusOk) return false;
  releaseJournal();
  return true;
}

void replugDialog(int linesAbove) {
  hidePartition();
  printBlankLine();
  printMessageLine("    Werp de stick nu eerst uit of ontkoppel hem, haal hem eruit, plaats hem");
  printMessageLine("    daarna weer. Vraagt een venster om hem te formatteren, sluit dat dan en");
  printMessageLine("    formatteer niet. Als de stick weer geplaatst is, druk op de spatiebalk.");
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
