// The one restorer, in the manner of a safe device: whatever a test writes
// over on the stick is kept here first (in the journal and synced, or in
// memory), and written back from here: chunk by chunk, read back and
// checked, with retries, asking for the stick when it has gone.
#pragma once

#include <cstdint>
#include <vector>

#include "undo/journal.h"

// Runs of sectors move in chunks of 1 MiB.
constexpr uint32_t ChunkSectors = 2048;
// The length of the chunk at done of a run of count sectors.
uint32_t chunkLength(uint64_t count, uint64_t done);

// The chunk buffer the restorer keeps and writes back through, lent to
// the full pass, which keeps through the journal alone: no second chunk
// of memory. Not to be used across a keep or a write-back of the restorer
// (its guarded writes and putBackSectors do not touch it).
uint8_t* lentChunkBuffer();

// Keeps what [first, first + count) holds now: read, then in the journal
// and durable (in memory only for a run without a journal), when this
// returns; StatusNotKept, with nothing kept, when the journal could not
// take it. A step that writes several
// sectors keeps them all before it writes any: where sectors alias one
// another, each is kept as it was before the test. copy, when given, gets
// what was read. The status of the read; nothing of a range that could not
// be read is kept.
int keepSectors(uint64_t first, uint64_t count, uint8_t* copy = nullptr);

// Keeps a set of ranges with one sync of the journal instead of one per
// range: between the two calls keepSectors only appends, and nothing may
// be written to the stick (a guarded write ends the batch first). The end
// gives 0, or StatusNotKept when the sync failed: nothing of the batch is
// kept then.
void beginKeepBatch();
int endKeepBatch();

// The one write of test data: what [first, first + count) holds is kept
// first, where it is not kept yet, then data is written there. The status
// of that read or of the keeping (nothing is written then), or of the
// write.
int guardedWrite(uint64_t first, uint32_t count, const uint8_t* data);

// Writes back content just read from the same sectors, unchanged: nothing
// to keep. Tried a few times; the status of the last try.
int rewriteSectors(uint64_t first, uint32_t count, const uint8_t* data);

// The step's own put-back: everything kept is written back once and
// checked. 0, and nothing is kept any more; or the status of a write that
// failed, and everything stays kept for restoreSaved. State.LastStatus is
// left as it was.
int putBack();

// Writes everything kept back, each write tried a few times; when the
// stick is gone the user is asked to put it back. A chunk whose write fails
// with an I/O error but that still reads as kept holds what it held. When
// nothing was written since it was kept, nothing needs writing. Forgets it
// then. Gives 0, or the status of a chunk that did not go back, which the
// journal keeps for the next start. State.LastStatus is left as it was.
int restoreSaved();

// Writes back what a journal left by an interrupted run holds, each chunk
// read back and checked; 0, or the status of a chunk that did not go back
// (EIO when the host could not read it from the journal).
int restoreLeftJournal(const LeftJournal& journal);
// Sectors a journal left holds, a few dozen spread over its ranges, with
// what they held before: for the comparison with the stick.
std::vector<OutSector> leftJournalOutSectors(const LeftJournal& journal);

// One write back of content that the full pass keeps in the journal
// itself: tried a few times, and while *keepAsking the user is asked to put
// back a stick that has gone (Escape clears it). The status.
int putBackSectors(uint64_t first, uint32_t count, const uint8_t* data, bool* keepAsking);

// Forgets what is kept without writing it (a new run).
void forgetSaved();

// Records the run's stick (State.DriveNumber, its sample), and starts the
// journal for it with room bytes for the largest step; false, with the
// reason, when there can be none.
bool startStickJournal(uint64_t room, JournalProblem* problem);

// Content that is put back by other means than a write of it (the hidden
// partition): into the journal only, durable when this returns. False
// when the journal could not take it: nothing may be written there.
bool journalSectors(uint64_t first, uint64_t count, const uint8_t* data);
// That content is back: the journal holds nothing outstanding.
void releaseJournal();
