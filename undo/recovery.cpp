#include "undo/recovery.h"

#include <cerrno>

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/text.h"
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

// The sectors of damaged entries, as many as the line has room for.
Text damagedSectorsLine(const JournalDamage& damage) {
  Text line = "    Beschadigd: sector ";
  for (size_t i = 0; i < damage.Sectors.size(); ++i) {
    const JournalSpan& span = damage.Sectors[i];
    Text part = integerText(static_cast<int64_t>(span.First));
    if (span.Count > 1)
      part += " tot " + integerText(static_cast<int64_t>(span.First + span.Count));
    Text next = (i == 0 ? "" : ", ") + part;
    // Room kept for " en meer." behind it.
    if (i > 0 && line.size() + next.size() + 9 > 79) return line + " en meer.";
    line += next;
  }
  return line + ".";
}

// What of a journal is damaged, said before it is offered.
void reportDamage(const LeftJournal& journal) {
  const JournalDamage& damage = journal.Damage;
  if (damage.Entries > 0) {
    printMessageLine("    Het herstelbestand is beschadigd: " +
                     integerText(static_cast<int64_t>(damage.Entries)) +
                     (damage.Entries == 1 ? " deel is" : " delen zijn") + " niet terug te zetten.");
  }
  if (!damage.Sectors.empty()) printMessageLine(damagedSectorsLine(damage));
  if (damage.Unnamed) {
    printMessageLine("    Van een beschadigd deel is niet bekend welke sectoren het hield.");
  }
  if (damage.Sample) {
    printMessageLine("    Het herstelbestand is beschadigd: de steekproef van de stick ontbreekt.");
  }
  if (damage.Tally) {
    printMessageLine("    De telling van het herstelbestand is beschadigd: het kan afgekapt zijn.");
  }
}

// Once what is whole in it is back, a damaged journal is set aside: never
// offered again, or it would hold up its stick for good, and kept with
// what it could not put back. False when it stays as it is.
bool setDamagedAside(const LeftJournal& journal) {
  Text aside;
  if (!setDamagedJournalAside(journal, &aside)) {
    printMessageLine("    Het herstelbestand kan niet opzij worden gezet; het blijft staan:");
    printMessageLine("    " + journal.Path);
    return false;
  }
  printMessageLine("    Het herstelbestand blijft bewaard als:");
  printMessageLine("    " + aside);
  return true;
}

// How far the drive carries the journal's stick, by its marks too.
int journalMatch(const LeftJournal& journal, int drive) {
  return matchStick(journal.Stick, drive, leftJournalOutSectors(journal));
}

bool matchIsOfJournal(const LeftJournal& journal, int match) {
  return match == StickSame || match == StickAlike ||
         (match == StickSameDevice && !journal.Stick.Serial.empty());
}

// The drive that carries the journal's stick now, or 0: the one with its
// marks before a look-alike, under its old name first.
int driveOfJournal(const LeftJournal& journal) {
  int found = 0;
  int rank = 0;
  for (int drive = 1; drive <= MaxDriveNumber; ++drive) {
    int match = journalMatch(journal, drive);
    if (!matchIsOfJournal(journal, match)) continue;
    int here = (match == StickSame ? 2 : 0) + (stickIdentityOf(drive).Name == journal.Stick.Name);
    if (here > rank || found == 0) {
      found = drive;
      rank = here;
    }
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
  int use = claimStick(journal.Stick, drive, leftJournalOutSectors(journal), &inUse);
  if (use != DriveFree) {
    if (use == DriveDifferent || use == DriveAlike || use == DriveGone) {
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
    if (journal.Damage.Entries > 0) {
      printMessageLine("    De beschadigde sectoren zijn niet teruggezet.");
    }
    reportCut(journal);
    return true;
  }
  if (status == StatusOk && journal.Condition == JournalPartlyDamaged) {
    printMessageLine(journal.Damage.Entries > 0
                         ? "    Wat er heel van is, is teruggezet; het beschadigde deel niet."
                         : "    Teruggezet.");
    return setDamagedAside(journal);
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
  return matchIsOfJournal(journal, journalMatch(journal, drive));
}

int leftForDrive(const std::vector<LeftJournal>& journals, int drive, Text* path) {
  int left = NothingLeft;
  Text unused;
  if (path == nullptr) path = &unused;
  for (const LeftJournal& journal : journals) {
    // Of no stick that can be told: it may be this one's.
    if (journal.Condition == JournalDamaged) {
      *path = journal.Path;
      return SectorsLeftUnknown;
    }
  }
  for (const LeftJournal& journal : journals) {
    bool kept = journal.Condition == JournalWhole || journal.Condition == JournalUnsafe ||
                journal.Condition == JournalCut || journal.Condition == JournalPartlyDamaged;
    if (!kept) continue;
    if (!journalIsOfDrive(journal, drive)) {
      // Without its sample a stick that is alike to the device layer may
      // be the one, just not proven to be: not written back, not tested.
      if (journal.Damage.Sample && matchStick(journal.Stick, drive) != StickOther) {
        *path = journal.Path;
        return SectorsLeftUnknown;
      }
      continue;
    }
    if (left == NothingLeft || journal.Condition == JournalUnsafe) *path = journal.Path;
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
    // Its header names the stick: without it nothing can be put back, and
    // any stick may be the one with sectors still out.
    if (journal.Condition == JournalDamaged) {
      Outstanding.push_back(journal);
      printMessageLine(
          "  Een herstelbestand is beschadigd; van welke stick het is, is niet bekend:");
      printMessageLine("    " + journal.Path);
      printMessageLine(
          "    Er wordt niets uit teruggezet en geen stick getest zolang het er staat.");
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
      reportDamage(journal);
      reportCut(journal);
      printBlankLine();
      continue;
    }
    // Damaged where it held anything still out: the same, kept aside.
    if (journal.Condition == JournalPartlyDamaged && journal.Ranges.empty()) {
      printMessageLine("  Een herstelbestand is beschadigd; er is niets meer uit terug te zetten:");
      printMessageLine("    " + journal.Stick.Name);
      reportDamage(journal);
      if (!setDamagedAside(journal)) Outstanding.push_back(journal);
      printBlankLine();
      continue;
    }
    Outstanding.push_back(journal);
    // Its run was killed a moment ago and still lets go of it: said, and
    // its stick kept from the test.
    if (journalStillClosing(journal)) {
      printMessageLine("  Een herstelbestand is nog van een meetvlag die net gestopt is:");
      printMessageLine("    " + journal.Path);
      printMessageLine("    Het wordt nu niet aangeboden; start meetvlag zo opnieuw.");
      printBlankLine();
      continue;
    }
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
      reportDamage(journal);
      printBlankLine();
      continue;
    }
    printMessageLine("  Een onderbroken test heeft sectoren van deze stick nog niet teruggezet:");
    printMessageLine("    " + journal.Stick.Name);
    if (journal.Condition == JournalCut) printMessageLine(CutLine);
    reportDamage(journal);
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
