#include "run/drive_selection.h"

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/screen_layout.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "run/journal.h"
#include "run/result_log.h"
#include "run/run_end.h"

namespace {

// The grid has no room for the drive's name: the window title shows it
// while the question waits.
Text titleOf(int drive) {
  DriveFacts facts{};
  if (!platformDriveFacts(drive, &facts)) return "Meetvlag";
  Text model = driveModelText(drive);
  return "Meetvlag: " + (model.empty() ? facts.Node : model + " " + facts.Node);
}

constexpr int MaxSizeLimitGb = 4096;
constexpr char SizeRowRest[] = "GB (stel bij met pijl op of neer, Enter is OK).";

// The bound plus one in the size row; from 1024 on with four digits and
// the rest of the row one column to the right.
void showSizeLimit(bool wasWide) {
  bool wide = State.SizeLimitGb >= 1024;
  moveCursor(0, 27);
  printPicture(wide ? "####" : "###", State.SizeLimitGb + 1);
  if (wide == wasWide) return;
  int column = cursorColumn();
  printText(SizeRowRest, false);
  if (!wide) printText(" ", false);
  moveCursor(0, column);
}

}  // namespace

void chooseSizeLimit() {
  printText("  Tester voor USB-sticks. Er mag maar 1 USB-stick of kaartje geplaatst zijn.", true);
  printLineEnd();
  printText("  De stick is kleiner dan  33GB (stel bij met pijl op of neer, Enter is OK).", false);
  for (;;) {
    Text key = waitForAnswer();
    if (key.size() == 2) {
      bool wasWide = State.SizeLimitGb >= 1024;
      if (static_cast<uint8_t>(key[1]) == ScanUp) {
        State.SizeLimitGb /= 2;
        if (State.SizeLimitGb < 1) State.SizeLimitGb = 1;
      } else if (static_cast<uint8_t>(key[1]) == ScanDown) {
        State.SizeLimitGb *= 2;
        if (State.SizeLimitGb > MaxSizeLimitGb) State.SizeLimitGb = MaxSizeLimitGb;
      }
      showSizeLimit(wasWide);
    }
    if (key == "\r") break;
  }
  printBlankLine();
  State.SizeLimitSectors = static_cast<uint64_t>(State.SizeLimitGb) * SectorsPerGb;
}

namespace {

// What is in the way of a stick that another program or the system uses.
void refuseStickInUse(int use, const Text& detail) {
  printBlankLine();
  switch (use) {
    case DriveMounted:
      printMessageLine(leftText("  - De stick is aangekoppeld: " + detail + ".", 79));
      endRun("    Ontkoppel hem (umount, of 'ontkoppelen') en start opnieuw.");
    case DriveSwap:
      printMessageLine(
          leftText("  - De stick is in gebruik als wisselgeheugen: " + detail + ".", 79));
      endRun("    Zet dat uit (swapoff) en start opnieuw.");
    case DriveHeld:
      printMessageLine(
          leftText("  - De stick is in gebruik door " + detail + " (dm, md of LVM).", 79));
      endRun("    Maak hem daar vrij en start opnieuw.");
    default:
      endRun("  - De stick is in gebruik door een ander programma; sluit dat en start opnieuw.");
  }
}

bool offered(int drive) {
  DriveFacts facts;
  // Drive 0, disks of the system, partitions and fixed disks are never
  // offered, under whatever name.
  return platformDriveFacts(drive, &facts) && facts.Refusal == RefusalNone;
}

}  // namespace

void findStick() {
  State.StickOkFlag = false;
  for (State.DriveNumber = 1; State.DriveNumber <= MaxDriveNumber; ++State.DriveNumber) {
    int drive = State.DriveNumber;
    if (!offered(drive)) continue;
    if (readSector(drive, 0) != StatusOk) continue;
    SectorBuffer sector0 = State.TransferBuffer;
    // A drive that cannot tell its size is never judged by a size left
    // over from another drive.
    State.SectorCount = 0;
    if (!queryGeometryChecked(drive)) continue;
    if (!(State.SectorCount > MinStickSectors && State.SectorCount < State.SizeLimitSectors)) {
      continue;
    }
    // Nothing is written to a disk that is in use, not even sector 1 as
    // it was: the stick is taken for the run first. One in use is still
    // shown, so the user can tell which it is and what to do.
    Text detail;
    int use = platformClaimDrive(drive, &detail);
    if (use == DriveGone) continue;
    // Another run may have let go of the disk for its re-plug: give it
    // back at once, so that run can take it again.
    if (use == DriveFree && !lockStick(driveIdentity(drive))) {
      platformForgetDrive(drive);
      use = DriveBusy;
    }
    if (use == DriveFree) {
      // Write test: sector 1 goes back exactly as read. An unreadable
      // sector 1 leaves nothing to write back; such a drive is no candidate.
      if (readSector(drive, 1) != StatusOk) {
        platformForgetDrive(drive);
        continue;
      }
      State.StickFingerprint = contentFingerprint(sector0.Bytes, State.TransferBuffer.Bytes);
      writeSector(drive, 1);
      if (State.LastStatus == StatusWriteProtected) {
        printBlankLine();
        endRun("  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw.");
      }
    }
    printBlankLine();
    printText("  - Het gerapporteerde aantal MB: ", false);
    printText(formatMegabytes(State.SectorCount), false);
    moveCursor(0, 49);
    printMessageLine(QuestionText);
    terminalShowTitle(titleOf(drive));
    Text answer = waitForAnswer();
    terminalRestoreTitle();
    if (lowerCase(answer) == "j") {
      if (use != DriveFree) refuseStickInUse(use, detail);
      return;
    }
    unlockStick();
    platformForgetDrive(drive);
  }
  printBlankLine();
  endRun("    Geen stick (meer) gevonden.");
}
