// The undo journal: the original content of every sector the run is about
// to change goes to a file on the host first, made durable before the
// first overwrite, so that a kill, a crash or a power cut loses nothing.
// One file per run, in the state directory; entries are ranges with their
// content and checksums.
#pragma once

#include <cstdint>
#include <vector>

#include "record/run_state.h"

// /var/lib/meetvlag as root, $XDG_STATE_HOME/meetvlag (or
// ~/.local/state/meetvlag) otherwise; MEETVLAG_STATE_DIR replaces it.
Text journalDirectory();

// Starts this run's journal for the stick, with room for roomBytes of
// saved content at a time; false, with the reason, when no journal can be
// kept (the run then keeps what it saves in memory).
bool openJournal(const Text& identity, uint64_t sectorCount, uint64_t roomBytes, Text* reason);
bool journalIsOpen();
// Removes this run's journal (nothing is outstanding any more).
void closeJournal();

// Appends a range with its content; gives the file offset of the content,
// or -1 when it could not be written.
int64_t journalAppend(uint64_t first, uint64_t count, const uint8_t* data);
// Everything appended is on stable storage.
bool journalSync();
// Reads content appended before back from the journal.
bool journalRead(int64_t offset, uint64_t bytes, uint8_t* data);
// Nothing appended so far is outstanding any more.
bool journalClear();

// Held for the whole run, across the re-plug when the disk's own lock is
// gone with the stick: another run finds the stick taken. False when
// another run holds it; true also when there is no state directory.
bool lockStick(const Text& name);
void unlockStick();

// A journal left behind by an earlier run.
struct JournalRange {
  uint64_t First;
  uint64_t Count;
  int64_t Offset;  // of its content in the file
};

struct LeftJournal {
  Text Path;
  Text Identity;
  uint64_t SectorCount;
  bool Damaged;  // a checksum does not match: never written back
  std::vector<JournalRange> Ranges;
};

// The journals in the state directory, other than this run's own.
std::vector<LeftJournal> findLeftJournals();
// Reads content of a left journal.
bool leftJournalRead(const LeftJournal& journal, int64_t offset, uint64_t bytes, uint8_t* data);
void removeLeftJournal(const LeftJournal& journal);
