// The end of a full pass, and of one cut short: everything it holds goes
// back, the blank chunks and sentinels first and the chunks that held data
// last, and the data is read back against its checksum in the journal.
// What cannot be put back stays in the journal for the next start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/full_pass/pass_chunks.h"
#include "undo/journal_pieces.h"

// Sectors that have their content back, released from the journal a
// block at a time; the bad ranges among them stay.
struct SpanBatch {
  JournalSpan Spans[30];
  size_t Count;
};
void addSpan(SpanBatch& batch, uint64_t first, uint64_t count);
void flushSpans(SpanBatch& batch);

// A transfer of [at, at + count) that failed with status. When it is an
// I/O error and the stick still answers, each sector is tried on its own
// (a write with its part of data, a read into it, a failing one's place
// given its tag) and the failing ones are noted as bad ranges (out: their
// old content may be gone from them), and the pass goes on: true.
// Otherwise the run cannot go on (p.Failed): false.
bool passFindBad(PassRun& p, int status, uint64_t at, uint32_t count, uint8_t* data, bool write,
                 bool out, const char* message, const char* code);

// A sector found without its tag at its first look: nothing new is
// written after it.
void passLost(PassRun& p, uint64_t sector);
// Nothing is left changed when an interrupt is acted on.
void stopPassOnInterrupt(PassRun& p);

// Puts everything back. readBack: the pass stopped at a loss, and what is
// still in flight is read once more first, for where the losses begin.
void finishPass(PassRun& p, bool readBack);

// After a transfer the run cannot go on after: what can be put back goes
// back, then the failure line, and State.PassResult is PassFailed: the
// caller ends the run. After a pass that could not put everything back
// (p.Failed not set): the failure line of what kept it out, the same end,
// no verdict.
void failPass(PassRun& p);
