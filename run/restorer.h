// The one restorer. Whatever a step is about to change on the stick is
// kept here first, and written back from here: with retries, asking for
// the stick when it has gone, and with the failure line when it cannot.
#pragma once

#include <cstdint>

#include "run/journal.h"

// Reads [first, first + count) of the stick and keeps it. The status of
// the read; after a failure nothing of it is kept.
int saveSectors(uint64_t first, uint64_t count);

// Keeps content the caller has just read from [first, first + count).
void keepSectors(uint64_t first, uint64_t count, const uint8_t* data);

bool hasSaved();

// The journal for the run's stick (State.DriveNumber, its fingerprint),
// with room for the largest step; false, with the reason, when the run
// has to keep what it saves in memory.
bool startStickJournal(Text* reason);

// Content that is put back by other means than a write of it (the hidden
// partition): into the journal only, durable when this returns.
void journalSectors(uint64_t first, uint64_t count, const uint8_t* data);
// That content is back: the journal holds nothing outstanding.
void releaseJournal();

// Writes back what a journal left by an interrupted run holds, each
// range read back and checked; 0, or the status of a failed write.
int restoreLeftJournal(const LeftJournal& journal);

// The step has written the content back itself: it is read back and
// checked, and nothing is outstanding any more.
void settleSaved();

// Forgets what is kept without writing it (a new run).
void forgetSaved();

// Writes everything kept back, each write tried a few times; when the
// stick is gone the user is asked to put it back. Forgets it then. Gives
// 0, or the status of a write that did not go through. State.LastStatus
// is left as it was.
int restoreSaved();

// After a failed transfer (its status in State.LastStatus): everything
// kept goes back, then the failure line and the end of the run.
[[noreturn]] void failAfterRestore(const char* message, const char* code);

// Puts everything kept back; a write that does not go through ends the
// run with the write failure line and code. Then a pending interrupt
// ends the run here, where nothing is left changed.
void restoreOrFail(const char* code);
