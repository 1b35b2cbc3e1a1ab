#include "run/drive_selection.h"

#include "admission/admission.h"
#include "console/console.h"
#include "console/key_decoder.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "outcome/run_end.h"
#include "run/refusal_screen.h"
#include "undo/recovery.h"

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

}  // namespace

void findStick() {
  State.StickOkFlag = false;
  PassedOver passed;
  for (State.DriveNumber = 1; State.DriveNumber <= MaxDriveNumber; ++State.DriveNumber) {
    int drive = State.DriveNumber;
    Admission admission = offeredDrive(drive, State.SizeLimitSectors);
    if (admission.Reason == RefusedOverBound && passed.Drive == 0 &&
        onlyTheBoundInTheWay(drive, State.SectorCount)) {
      passed = {drive, State.SectorCount};
    }
    if (admission.Reason != Admitted) continue;
    SectorBuffer sector0 = State.TransferBuffer;
    // Without a journal the run asks, once the stick is chosen.
    admission = takeStick(drive, sector0, outstandingJournals(), false);
    // Gone since it was listed, or no sector 1 to write back: no candidate.
    bool gone = admission.Reason == RefusedInUse && admission.InUse.Use == DriveGone;
    if (gone || admission.Reason == RefusedSector1Unreadable) continue;
    // A stick that does not take a write ends the run before the question.
    if (admission.Reason == RefusedWriteProtected) refuseOnScreen(admission);
    // One whose sector 1 fails otherwise is tested: its failures are the
    // finding.
    if (admission.Reason == RefusedSector1Unwritable) admission.Reason = Admitted;
    // One in use is still shown, so the user can tell which it is and what
    // to do.
    printBlankLine();
    printText("  - Het gerapporteerde aantal MB: ", false);
    printText(formatMegabytes(State.SectorCount), false);
    moveCursor(0, 49);
    printMessageLine(QuestionText);
    terminalShowTitle(titleOf(drive));
    Text answer = waitForAnswer();
    terminalRestoreTitle();
    if (lowerCase(answer) == "j") {
      if (admission.Reason != Admitted) refuseOnScreen(admission);
      setPhaseTitle(driveTitleText(drive));
      return;
    }
    letGoOfStick(drive);
  }
  endWithoutStick(passed);
}
