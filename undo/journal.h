// The undo journal: the original content of every sector the run is about
// to change goes to a file on the host first, made durable before the
// first overwrite, so that a kill, a crash or a power cut loses nothing.
// One file per run, in the state directory; entries are ranges with their
// content and checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/text_type.h"
#include "undo/journal_format.h"
#include "undo/stick_identity.h"

// /var/lib/meetvlag as root, $XDG_STATE_HOME/meetvlag (or
// ~/.local/state/meetvlag) otherwise; MEETVLAG_STATE_DIR replaces it, and
// a relative one leaves none ("").
Text journalDirectory();

// Why no journal can be kept, as data: each surface words it in its own
// language (undo/journal_problem.h).
enum JournalTrouble {
  JournalNoDirectory = 1,    // no state directory is known (no HOME)
  JournalDirectoryUnusable,  // it cannot be made; Error says why
  JournalDirectoryShared,    // not ours alone: another owner, or writable by others
  JournalNoRoom,             // too little room in it for the largest step
  JournalNotCreated,         // the file cannot be made; Error says why
  JournalDirectoryRelative,  // MEETVLAG_STATE_DIR is no absolute path; Path is it
};
struct JournalProblem {
  int Trouble;  // a JournalTrouble
  Text Path;    // the directory; for JournalNotCreated the file
  int Error;    // the errno, 0 when there is none
};

// Starts this run's journal for the stick, with room for roomBytes of
// saved content at a time; false, with what is wrong, when no journal can
// be kept.
bool openJournal(const StickIdentity& stick, uint64_t roomBytes, JournalProblem* problem);
bool journalIsOpen();
// Removes this run's journal (nothing is outstanding any more).
void closeJournal();

// Appends a range with its content; gives the file offset of the content,
// or -1 when it could not be written.
int64_t journalAppend(uint64_t first, uint64_t count, const uint8_t* data);
// Everything appended is on stable storage; the tally then counts it.
bool journalSync();
// Reads content appended before back from the journal.
bool journalRead(int64_t offset, uint64_t bytes, uint8_t* data);
// Nothing appended so far is outstanding any more.
bool journalClear();

// A range whose every byte was fill before the run: kept by its value
// alone. Gives the block's offset, or -1.
int64_t journalAppendFill(uint64_t first, uint64_t count, uint8_t fill);

// Sectors that have their content back: no longer outstanding, whatever
// entries before it hold them.
bool journalAppendRelease(const JournalSpan* spans, size_t count);

// The entries of this run's journal, one at a time from *at (0 for the
// first); false after the last.
bool journalNextEntry(int64_t* at, JournalEntry* entry);

// Bytes free on the host for this run's journal (its directory when none
// is open yet); false, with what is wrong, when there is no usable
// directory.
bool journalRoom(uint64_t* bytes, JournalProblem* problem);

// The journals in the state directory, other than this run's own and
// those of runs still going on, newest first; one whose run is ending is
// waited for a few seconds, and found still ending is read all the same
// (journalStillClosing). A whole one that holds
// nothing is removed; in a directory others may write to, none is whole
// or partly damaged (JournalUnsafe) and none is removed.
std::vector<LeftJournal> findLeftJournals();
// Of those found last, one whose run is still ending (killed, its
// descriptors closing) after a few seconds' wait: read, but not to be
// written back yet.
bool journalStillClosing(const LeftJournal& journal);
// Reads content of a left journal.
bool leftJournalRead(const LeftJournal& journal, int64_t offset, uint64_t bytes, uint8_t* data);
void removeLeftJournal(const LeftJournal& journal);
// A cut journal, once what it holds is back: renamed out of the journals'
// names, to be looked at but never offered again; removed where it cannot
// be renamed (*aside ""). False when it stays as it is.
bool setCutJournalAside(const LeftJournal& journal, Text* aside);
// A partly damaged journal, once what is whole in it is back: renamed to
// *aside, ….journal.damaged, never offered again. What it could not put
// back stays in it: false, and it stays as it is, where it cannot be
// renamed.
bool setDamagedJournalAside(const LeftJournal& journal, Text* aside);
