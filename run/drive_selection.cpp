#include "run/drive_selection.h"

#include <cerrno>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "outcome/run_end.h"
#include "undo/recovery.h"
#include "undo/stick_in_use.h"

namespace {

// The grid has no room for the drive's name: the window title shows it
// while the question waits.
// Vendor, model and node, or the node alone; "" for no drive.
Text driveTitleText(int drive) {
  DriveFacts facts{};
  if (!platformDriveFacts(drive, &facts)) return "";
  Text model = driveModelText(drive);
  return model.empty() ? facts.Node : model + " " + facts.Node;
}

Text titleOf(int drive) {
  Text named = driveTitleText(drive);
  return named.empty() ? "Meetvlag" : "Meetvlag: " + named;
}

constexpr char SizeRowRest[] = "GB (stel bij met pijl op of neer, Enter is OK).";

// The bound plus one in the size row, with three digits up to 513; a
// wider number moves the rest of the row to the right.
int sizeLimitDigits(int gb) {
  int digits = 3;
  for (int rest = (gb + 1) / 1000; rest > 0; rest /= 10) ++digits;
  return digits;
}

void showSizeLimit(int wasDigits) {
  int digits = sizeLimitDigits(State.SizeLimitGb);
  moveCursor(0, 27);
  printPicture(Text(static_cast<size_t>(digits), '#'), State.SizeLimitGb + 1);
  if (digits == wasDigits) return;
  int column = cursorColumn();
  printText(SizeRowRest, false);
  if (digits < wasDigits) printText(Text(static_cast<size_t>(wasDigits - digits), ' '), false);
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
      int wasDigits = sizeLimitDigits(State.SizeLimitGb);
      if (static_cast<uint8_t>(key[1]) == ScanUp) {
        State.SizeLimitGb /= 2;
        if (State.SizeLimitGb < 1) State.SizeLimitGb = 1;
      } else if (static_cast<uint8_t>(key[1]) == ScanDown) {
        State.SizeLimitGb *= 2;
        if (State.SizeLimitGb > LargestMaxGb) State.SizeLimitGb = LargestMaxGb;
      }
      showSizeLimit(wasDigits);
    }
    if (key == "\r") break;
  }
  printBlankLine();
  State.SizeLimitSectors = static_cast<uint64_t>(State.SizeLimitGb) * SectorsPerGb;
}

namespace {

// What is in the way of a stick that another program or the system uses.
[[noreturn]] void refuseStickInUse(const DriveInUse& inUse) {
  StickInUseText text = stickInUseText(inUse);
  printBlankLine();
  if (!text.Found.empty()) printMessageLine(leftText(text.Found, 79));
  endRun(text.Advice);
}

// The first drive that a larger bound would have offered: a stick of
// 64 GB is passed over at the default bound, and the user should hear of
// it. A hard disk (neither USB, MMC nor removable) is never named.
struct PassedOver {
  int Drive = 0;
  uint64_t Sectors = 0;
};

bool onlyTheBoundInTheWay(int drive, uint64_t sectors) {
  DriveFacts facts;
  if (!platformDriveFacts(drive, &facts)) return false;
  bool stickLike = facts.Transport == "usb" || facts.Transport == "mmc" || facts.Removable;
  return stickLike && sectors >= State.SizeLimitSectors &&
         sectors < static_cast<uint64_t>(LargestMaxGb) * SectorsPerGb;
}

[[noreturn]] void endWithoutStick(const PassedOver& passed) {
  printBlankLine();
  if (passed.Drive == 0) endRun("    Geen stick (meer) gevonden.");
  printMessageLine("    Geen stick (meer) gevonden.");
  printMessageLine("    Boven de grens overgeslagen: een stick van " +
                   formatMegabytes(passed.Sectors) + " MB.");
  endRun("    Verhoog de grens aan het begin met pijl neer.");
}

// Sectors of the stick are still out in a journal: a test now would keep
// its tags as the stick's content.
[[noreturn]] void refuseStickWithJournal(int left, const Text& path) {
  printBlankLine();
  if (left == SectorsLeftUnknown) {
    printMessageLine("  - Een beschadigd herstelbestand kan sectoren van deze stick bevatten:");
    printMessageLine("    " + path);
    endRun("    Kijk het na, zet het opzij en start opnieuw.");
  }
  if (left == SectorsLeftUnsafe) {
    printMessageLine("  - Het herstelbestand van deze stick staat in een map die niet veilig is.");
    endRun("    Maak die map alleen voor root schrijfbaar en start opnieuw.");
  }
  printMessageLine("  - Sectoren van deze stick staan nog in een herstelbestand.");
  endRun("    Start opnieuw en zet ze eerst terug.");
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
  PassedOver passed;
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
      if (passed.Drive == 0 && State.SectorCount > MinStickSectors &&
          onlyTheBoundInTheWay(drive, State.SectorCount)) {
        passed = {drive, State.SectorCount};
      }
      continue;
    }
    // Nothing is written to a disk that is in use, not even sector 1 as
    // it was: the stick is taken for the run first. One in use is still
    // shown, so the user can tell which it is and what to do.
    DriveInUse inUse;
    int use = platformClaimDrive(drive, &inUse);
    if (use == DriveGone) continue;
    // Another run may have let go of the disk for its re-plug: give it
    // back at once, so that run can take it again.
    if (use == DriveFree && platformLockStick(drive) == EBUSY) {
      platformForgetDrive(drive);
      use = DriveBusy;
    }
    Text leftIn;
    int left = use == DriveFree ? leftForDrive(outstandingJournals(), drive, &leftIn) : NothingLeft;
    if (use == DriveFree && left == NothingLeft) {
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
      if (use != DriveFree) refuseStickInUse(inUse);
      if (left != NothingLeft) refuseStickWithJournal(left, leftIn);
      setPhaseTitle(driveTitleText(drive));
      return;
    }
    platformUnlockStick();
    platformForgetDrive(drive);
  }
  endWithoutStick(passed);
}
