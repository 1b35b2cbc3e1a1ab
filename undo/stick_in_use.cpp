/*
 * Turns the reason a claim failed into the four lines the screens print. stickInUseText picks one
 * row by the Use value and fills in the node, mount point, holder or process from the same
 * DriveInUse through two small helpers. Each row is filled by position as Found, Advice, Replug,
 * PutBack; all four are Text, so a swapped pair still compiles and shows up on the wrong screen.
 * No state is kept between calls.
 */
#include "undo/stick_in_use.h"

namespace {

// "/dev/sdb1 op /media/stick", or the one of the two that is known.
Text mountText(const DriveInUse& inUse) {
  // With at least one of the two empty, plain joining yields the other one, or nothing when both
  // are empty.
  if (inUse.Node.empty() || inUse.MountPoint.empty()) return inUse.Node + inUse.MountPoint;
  return inUse.Node + " op " + inUse.MountPoint;
}

// "f3probe (PID 4711)".
Text writerText(const DriveInUse& inUse) {
  // The PID is printed even when it is 0, so the DriveWritten case tests Pid before calling this.
  // An empty Program with Pid 4711 gives "Een programma (PID 4711)".
  return (inUse.Program.empty() ? Text("Een programma") : inUse.Program) + " (PID " +
         std::to_string(inUse.Pid) + ")";
}

// What is in the way goes unnamed: another program, or no stick at all.
const char* const AdviceOtherProgram =
    "  - De stick is in gebruik door een ander programma; sluit dat en start opnieuw.";
const char* const PutBackFree = "    De stick is in gebruik; maak hem vrij.";

}  // namespace

StickInUseText stickInUseText(const DriveInUse& inUse) {
  switch (inUse.Use) {
    case DriveMounted:
      return {"  - De stick is aangekoppeld: " + mountText(inUse) + ".",
              "    Ontkoppel hem (umount, of 'ontkoppelen') en start opnieuw.",
              "    Ontkoppel eerst " + mountText(inUse) + " en druk op de spatiebalk.",
              PutBackFree};
    case DriveSwap:
      return {"  - De stick is in gebruik als wisselgeheugen: " + inUse.Node + ".",
              "    Zet dat uit (swapoff) en start opnieuw.",
              "    Zet eerst het wisselgeheugen " + inUse.Node + " uit en druk op de spatiebalk.",
              PutBackFree};
    case DriveHeld:
      return {"  - De stick is in gebruik door " + inUse.Holder + " (dm, md of LVM).",
              "    Maak hem daar vrij en start opnieuw.",
              "    Maak de stick eerst vrij van " + inUse.Holder + " en druk op de spatiebalk.",
              PutBackFree};
    // Holder must be the bare device name, as "loop0": the texts put /dev/ in front of it
    // themselves.
    case DriveLooped:
      return {"  - Loop-apparaat " + inUse.Holder + " gebruikt de stick.",
              "    Maak het los (losetup -d /dev/" + inUse.Holder + ") en start opnieuw.",
              "    Maak eerst /dev/" + inUse.Holder + " los (losetup -d) en druk op de spatiebalk.",
              PutBackFree};
    case DriveWriter:
      return {
          "  - " + writerText(inUse) + " heeft de stick open om te schrijven.",
          "    Sluit dat programma en start opnieuw.",
          "    " + writerText(inUse) + " schrijft op de stick; sluit het en druk op de spatiebalk.",
          PutBackFree};
    case DriveWritten:
      return {"  - " + (inUse.Pid != 0 ? writerText(inUse) : Text("Een ander programma")) +
                  " heeft op de stick geschreven.",
              "    Sluit dat programma en start opnieuw.",
              "    Een ander programma gebruikt de stick; sluit het en druk op de spatiebalk.",
              PutBackFree};
    // Found is empty here and in the rows below, so the advice brings its own "  - " bullet.
    case DriveGone:
      return {"", AdviceOtherProgram,
              "    De stick is nog niet terug. Plaats hem en druk op de spatiebalk.", ""};
    case DriveDifferent:
    case DriveResized:
      return {"", AdviceOtherProgram,
              "    Dit is niet de stick die getest wordt. Plaats die en druk op de spatiebalk.",
              "    Dat is een andere stick; daar wordt niets op geschreven."};
    // claimStick gives this only when the run has sectors out; with none out it takes a
    // look-alike.
    case DriveAlike:
      return {"", AdviceOtherProgram,
              "    Niet te onderscheiden van een andere stick. Plaats de geteste stick.",
              "    Niet van een andere stick te onderscheiden; er wordt niets op geschreven."};
    // A Use value without a row of its own ends here, so a newly added one gets this general text
    // without a warning.
    default:
      return {"", AdviceOtherProgram,
              "    Een ander programma gebruikt de stick; sluit het en druk op de spatiebalk.",
              PutBackFree};
  }
}
