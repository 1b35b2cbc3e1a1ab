// The record of one full pass and its chunks: 1 MiB each, aligned to 2048
// sectors, with what each held before the pass. Every chunk is kept before
// the first tag is written, so that a stick that gives new places the
// flash of old ones loses nothing not kept. A blank chunk is kept in the
// journal by its fill byte alone and goes back right after its check, but
// for a sentinel in every few of them, which keeps its tag until the pass
// ends. A chunk that held data keeps its tags until the end and gets its
// content back last, so that a stick that keeps only its latest writes
// keeps that.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "record/progress_bar_state.h"

// Kept free on the host beside what the pass holds at most.
constexpr uint64_t PassSpareRoom = 16 * 1024 * 1024;
// What the journal takes per chunk beside its content: a header, and a
// share of the fills and releases.
constexpr uint64_t PassChunkOverhead = 1024;

enum ChunkKind : uint8_t {
  ChunkUnsaved = 0,
  ChunkZeros = 1,  // every byte 0x00
  ChunkOnes = 2,   // every byte 0xFF
  ChunkData = 3,   // anything else; its content is in the journal
};

struct PassWindow {
  uint64_t First;
  uint64_t End;
  uint64_t TaggedEnd;   // tags written up to here
  uint64_t CheckedEnd;  // read back and settled up to here
  uint64_t TaggedAt;    // PassRun::Written once its tags were written
  // Settled up to here when its tags were written: what lies below was
  // last written before them.
  uint64_t SettledAtTag;
};

struct PassRun {
  uint64_t First;  // the area
  uint64_t End;
  uint64_t Delay;          // other writes between a chunk's tags and their read-back
  uint64_t Window;         // sectors
  uint64_t SentinelEvery;  // chunks
  uint64_t Next;           // the first sector not tagged yet
  uint64_t Written;        // sectors written to the stick
  uint64_t Moved;          // sectors read and written
  uint64_t Planned;        // what Moved comes to at the end, roughly
  uint64_t ShortestDelay;  // the fewest other writes a read-back had
  uint64_t CacheWanted;    // the delay the area asks for
  uint64_t FillerCursor;   // the next chunk the filler writes again
  uint64_t RoomAtStart;    // bytes on the host for the journal
  uint64_t HeldData;       // bytes of data content, all of it kept before the first tag
  // Not 0: the host has too little room for that; the bytes the journal needs.
  uint64_t RoomNeeded;
  std::deque<PassWindow> InFlight;
  std::vector<uint8_t> Kinds;  // a nibble per chunk
  // The lowest sector found without its tag the first time it was read.
  uint64_t FirstLookLost;
  // A sector that had its tag at an earlier look lost it: the tags
  // written when it was seen whole last.
  uint64_t LaterLostBound;
  // Where the tags written end; at the re-reads of this round and the last.
  uint64_t RoundTop;
  uint64_t LastRoundTop;
  // The chunks of the oldest held sectors, read every round: up to here.
  uint64_t OldestEnd;
  uint64_t LastOldestEnd;
  // The rest are read a few each round, from the cursor on; a cycle
  // through them started when the tags ended here.
  uint64_t Cursor;
  uint64_t CycleTop;
  uint64_t LastCycleTop;
  // Where the tags ended when the lowest held sector was last seen whole.
  uint64_t OldestSeenTop;
  bool Stopped;  // a loss: nothing new is written
  bool Cut;      // the journal could take no more
  bool Failed;   // a transfer failed that the run cannot go on after
  const char* FailMessage;
  const char* FailCode;
  int FailStatus;
  int FirstBadStatus;  // of the first transfer that found a bad range
  int PutBackStatus;   // of the first write back that did not go through
  bool NotRestored;    // something could not be put back
  ProgressBar Bar;
  int CursorRow;  // where the text stood when the bar was drawn
};

uint64_t chunkOf(uint64_t sector);
// Sectors [chunkFirst, chunkEnd) of chunk c inside the area.
uint64_t chunkFirst(const PassRun& p, uint64_t c);
uint64_t chunkEnd(const PassRun& p, uint64_t c);

int chunkKind(const PassRun& p, uint64_t c);
void setChunkKind(PassRun& p, uint64_t c, int kind);
bool isBlank(int kind);

bool isSentinelChunk(const PassRun& p, uint64_t c);
// The one sector of chunk c that is read again in later rounds.
uint64_t sentinelOf(const PassRun& p, uint64_t c);
// That sector while the chunk still holds it tagged after its check: a
// sentinel, or any chunk of data; NoTag otherwise.
uint64_t heldSample(const PassRun& p, uint64_t c);

// The kind of content data holds: blank or data.
int kindOfContent(const uint8_t* data, uint32_t count);

// The one reused buffer of the pass: a chunk, the restorer's own.
uint8_t* passBuffer();

// The tags of [first, first + count) into data.
void fillTags(uint8_t* data, uint64_t first, uint32_t count);
// The first sector of [first, first + count) in data without its tag, or NoTag.
uint64_t firstWithoutTag(const uint8_t* data, uint64_t first, uint32_t count);
// What a blank chunk gets back: its fill, with the tag still in the
// sentinel at keepTagAt (NoTag: none).
void fillBlank(uint8_t* data, int kind, uint64_t first, uint32_t count, uint64_t keepTagAt);

// Reads [first, first + count) into data around the bad ranges, whose
// sectors get their tags in data: a read-back sees only what can be read.
int passRead(uint64_t first, uint32_t count, uint8_t* data);
// The stick still answers a read of sector 0: an I/O error elsewhere is a
// bad range, not the stick gone.
bool stickAnswers();
