// At start: journals that an interrupted run left behind, newest first.
// One whose stick is here is offered for putting back; the others are
// mentioned. A stick that still has sectors out in one is not tested.
#pragma once

#include <vector>

#include "record/text_type.h"
#include "undo/journal_format.h"

void offerRecovery();

// The journals the recovery left as they were (not put back, for a stick
// not here, in an unsafe directory, damaged); empty before offerRecovery.
const std::vector<LeftJournal>& outstandingJournals();

// Without a question: every whole journal of the stick in the drive (by
// the one comparison, so never onto a look-alike) written back. How many
// were, or -1 when one could not be (it stays).
int putBackLeftOfDrive(int drive);

// Whether the journal may hold sectors of the stick in the drive: by its
// content and the run's marks, by the serial for a stick that has one, or
// because nothing tells it from the journal's stick. State.LastStatus is
// left as it was.
bool journalIsOfDrive(const LeftJournal& journal, int drive);

// SectorsLeftCut: in a journal that lost its tail, which may have held more.
// SectorsLeftUnknown: a damaged journal may hold sectors of it: one whose
// header is damaged, of any stick; one whose sample is, of a stick alike.
enum LeftForDrive {
  NothingLeft = 0,
  SectorsLeft = 1,
  SectorsLeftUnsafe = 2,
  SectorsLeftCut = 3,
  SectorsLeftUnknown = 4,
};
// What the journals hold for the stick in the drive; *path (when not
// nullptr) gets the journal that says so.
int leftForDrive(const std::vector<LeftJournal>& journals, int drive, Text* path = nullptr);
