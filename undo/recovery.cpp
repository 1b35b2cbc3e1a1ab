#include "undo/recovery.h"

#include <cerrno>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "undo/journal.h"
#include "undo/restorer.h"
#include "undo/stick_identity.h"
#include "undo/stick_in_use.h"

namespace {

std::vector<LeftJournal> Outstanding;

const char* const CutLine = "    Het herstelbestand is afgekapt: het laatste deel ontbreekt.";

// What the tail of a cut journal held is not known, nor whether it is
// back: said as it is. The file is never offered again, or it would put
// its old content over whatever the stick holds by then.
void reportCut(const LeftJournal& journal) {
  printMessageLine("    Sectoren uit het afgekapte deel zijn misschien niet teruggezet.");
  Text aside;
  if (!setCutJournalAside(journal, &aside)) {
    printMessageLine("    Het herstelbestand kan niet opzij worden gezet; het blijft staan:");
    printMessageLine("    " + journal.Path);
  } else if (aside.empty()) {
    printMessageLine("    Het herstelbestand is verwijderd.");
  } else {
    printMessageLine("    Het herstelbestand blijft bewaard als:");
    printMessageLine("    " + aside);
  }
}

// The drive that carries the journal's stick now, or 0; under its old
// name first.
int driveOfJournal(const LeftJournal& journal) {
  int found = 0;
  for (int drive = 1; drive <= MaxDriveNumber; ++drive) {
    if (!journalIsOfDrive(journal, drive)) continue;
    if (stickIdentityOf(drive).Name == journal.Stick.Name) return drive;
    if (found == 0) found = drive;
  }
  return found;
}

// The stick is checked again after the answer: it may have been swapped
// while the question waited. Nothing is written to another one.
bool putBack(const LeftJournal& journal, int drive) {
  if (platformLockStick(drive) == EBUSY) {
    printMessageLine(
        "    Een andere meetvlag gebruikt de stick; het herstelbestand blijft bewaard.");
    return false;
  }
  DriveInUse inUse;
  // The journal says which stick it is, not what the device layer took
  // for it before.
  platformForgetDrive(drive);
  int use = claimStick(journal.Stick, drive, &inUse);
  if (use != DriveFree) {
    if (use == DriveDifferent || use == DriveGone) {
      printMessageLine(use == DriveGone ? "    De stick is niet meer te bereiken."
                                        : stickInUseText(inUse).PutBack);
      printMessageLine("    Niet teruggezet; het herstelbestand blijft bewaard.");
    } else {
      printMessageLine("    De stick is in gebruik; het herstelbestand blijft bewaard.");
    }
    platformForgetDrive(drive);
    platformUnlockStick();
    return false;
  }
  State.DriveNumber = drive;
  // A pull during the writes asks for this stick back, checked the same way.
  setRunStick(journal.Stick);
  int status = restoreLeftJournal(journal);
  forgetRunStick();
  platformForgetDrive(drive);
  platformUnlockStick();
  State.DriveNumber = 0;
  if (status == StatusOk && journal.Condition == JournalCut) {
    printMessageLine("    Wat het herstelbestand nog bevat, is teruggezet.");
    reportCut(journal);
    return true;
  }
  if (status == StatusOk) {
    removeLeftJournal(journal);
    printMessageLine("    Teruggezet.");
    return true;
  }
  printMessageLine("    Terugzetten is niet gelukt (" + integerText(status) +
                   "); het herstelbestand blijft bewaard.");
  return false;
}

}  // namespace

bool journalIsOfDrive(const LeftJournal& journal, int drive) {
  int match = matchStick(journal.Stick, drive);
  return match == StickSame || (match == StickSameDevice && !journal.Stick.Serial.empty());
}

int leftForDrive(const std::vector<LeftJournal>& journals, int drive) {
  int left = NothingLeft;
  for (const LeftJournal& journal : journals) {
    bool kept = journal.Condition == JournalWhole || journal.Condition == JournalUnsafe ||
                journal.Condition == JournalCut;
    if (!kept || !journalIsOfDrive(journal, drive)) continue;
    if (journal.Condition == JournalUnsafe) return SectorsLeftUnsafe;
    if (journal.Condition == JournalCut) left = SectorsLeftCut;
    if (left == NothingLeft) left = SectorsLeft;
  }
  return left;
}

const std::vector<LeftJournal>& outstandingJournals() { return Outstanding; }

int putBackLeftOfDrive(int drive) {
  int restored = 0;
  for (const LeftJournal& journal : findLeftJournals()) {
    if (journal.Condition != JournalWhole || !journalIsOfDrive(journal, drive)) continue;
    if (!putBack(journal, drive)) return -1;
    ++restored;
  }
  return restored;
}

void offerRecovery() {
  Outstanding.clear();
  // Newest first: where two journals hold a sector, the older one holds
  // what it held before either run.
  std::vector<LeftJournal> journals = findLeftJournals();
  for (const LeftJournal& journal : journals) {
    if (journal.Condition == JournalDamaged) {
      printMessageLine("  Een herstelbestand is beschadigd en wordt niet gebruikt:");
      printMessageLine("    " + journal.Path);
      printBlankLine();
      continue;
    }
    // Only the version that wrote it knows what it holds and for which stick.
    if (journal.Condition == JournalNewer) {
      printMessageLine("  Een herstelbestand is van een nieuwere versie van meetvlag:");
      printMessageLine("    " + journal.Path);
      printMessageLine(
          "    Het wordt niet gebruikt en blijft bewaard; die versie kan het terugzetten.");
      printBlankLine();
      continue;
    }
    // Cut where nothing whole is left to write back: said once, then set
    // aside, so that it holds up no stick.
    if (journal.Condition == JournalCut && journal.Ranges.empty()) {
      printMessageLine(
          "  Een herstelbestand is afgekapt; er staat niets meer in om terug te zetten:");
      printMessageLine("    " + journal.Stick.Name);
      reportCut(journal);
      printBlankLine();
      continue;
    }
    Outstanding.push_back(journal);
    // Anyone could have put it there: never written back, and its stick
    // is not tested.
    if (journal.Condition == JournalUnsafe) {
      printMessageLine("  Een herstelbestand staat in een map die niet veilig is:");
      printMessageLine("    " + journal.Path);
      printMessageLine("    Het wordt niet gebruikt; de stick die het noemt, wordt niet getest.");
      printBlankLine();
      continue;
    }
    int drive = driveOfJournal(journal);
    if (drive == 0) {
      printMessageLine("  Er is een herstelbestand voor een stick die niet geplaatst is:");
      printMessageLine("    " + journal.Stick.Name + " (" + journal.Path + ")");
      if (journal.Condition == JournalCut) printMessageLine(CutLine);
      printBlankLine();
      continue;
    }
    printMessageLine("  Een onderbroken test heeft sectoren van deze stick nog niet teruggezet:");
    printMessageLine("    " + journal.Stick.Name);
    if (journal.Condition == JournalCut) printMessageLine(CutLine);
    printText("  Nu terugzetten? (j/n) ", false);
    discardTypedKeys();
    Text answer = lowerCase(waitForAnswer());
    printLineEnd();
    scrollMessageArea();
    if (answer == "j") {
      if (putBack(journal, drive)) Outstanding.pop_back();
    } else {
      printMessageLine("    Niet teruggezet; het herstelbestand blijft bewaard.");
    }
    printBlankLine();
  }
}
