/*
 * Walks through the journals found at start and tries to match each to a connected drive. A
 * damaged or unmatched one is only reported; for a match the user is asked, and a yes leads to
 * claiming the drive, writing back and removing the journal. Whatever goes otherwise leaves the
 * journal where it is.
 */
#include "run/recovery.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "run/journal.h"
#include "run/restorer.h"

namespace {

// The drive that carries the journal's stick now, or 0.
int driveOfJournal(const LeftJournal& journal) {
  for (int drive = 1; drive <= MaxDriveNumber; ++drive) {
    uint64_t sectors = 0;
    // The identity includes a fingerprint of the content, as a journal's own identity does, and
    // the size must agree too, so a stick of the same make is not taken for the journal's.
    if (driveIdentityWithContent(drive) == journal.Identity &&
        platformSectorCount(drive, &sectors) && sectors == journal.SectorCount) {
      return drive;
    }
  }
  return 0;
}

// The readable part of an identity: the device name.
Text stickName(const Text& identity) { return identity.substr(0, identity.find('|')); }

void putBack(const LeftJournal& journal, int drive) {
  Text detail;
  if (platformClaimDrive(drive, &detail) != DriveFree) {
    printMessageLine("    De stick is in gebruik; het herstelbestand blijft bewaard.");
    platformForgetDrive(drive);
    return;
  }
  // restoreLeftJournal writes to State.DriveNumber, so this is set only after the claim succeeded
  // and cleared afterwards.
  State.DriveNumber = drive;
  int status = restoreLeftJournal(journal);
  platformForgetDrive(drive);
  State.DriveNumber = 0;
  // One failed range is enough to keep the whole journal.
  if (status == StatusOk) {
    removeLeftJournal(journal);
    printMessageLine("    Teruggezet.");
  } else {
    printMessageLine("    Terugzetten is niet gelukt (" + integerText(status) +
                     "); het herstelbestand blijft bewaard.");
  }
}

}  // namespace

void offerRecovery() {
  std::vector<LeftJournal> journals = findLeftJournals();
  for (const LeftJournal& journal : journals) {
    if (journal.Damaged) {
      printMessageLine("  Een herstelbestand is beschadigd en wordt niet gebruikt:");
      printMessageLine("    " + journal.Path);
      printBlankLine();
      continue;
    }
    int drive = driveOfJournal(journal);
    if (drive == 0) {
      printMessageLine("  Er is een herstelbestand voor een stick die niet geplaatst is:");
      printMessageLine("    " + stickName(journal.Identity) + " (" + journal.Path + ")");
      printBlankLine();
      continue;
    }
    printMessageLine("  Een onderbroken test heeft sectoren van deze stick nog niet teruggezet:");
    printMessageLine("    " + stickName(journal.Identity));
    printText("  Nu terugzetten? (j/n) ", false);
    // Keys pressed before the question must not answer it.
    discardTypedKeys();
    Text answer = lowerCase(waitForAnswer());
    printLineEnd();
    scrollMessageArea();
    // Anything but j or J, an empty answer included, counts as no.
    if (answer == "j") {
      putBack(journal, drive);
    } else {
      printMessageLine("    Niet teruggezet; het herstelbestand blijft bewaard.");
    }
    printBlankLine();
  }
}
