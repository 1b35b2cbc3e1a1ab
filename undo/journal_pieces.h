// What a journal still holds to put back, from its entries and releases in
// the order they were written: pieces that do not overlap. Where two
// entries hold a sector, the first saved what it held before the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// What a journal left behind by an earlier run holds to put back, a range
// at a time.
struct JournalRange {
  uint64_t First;
  uint64_t Count;
  int64_t Offset;  // of its content in the file; -1 for a fill
  int Fill;        // every byte of the range, for a fill
};

struct JournalPiece {
  uint64_t Count;
  int64_t Offset;  // of the piece's first sector in the file; -1 for a fill
  int Fill;
  size_t Entry;  // its entry's place among the fills or among the content
  // Its entry is damaged: what it held is lost, and no later entry, which
  // may have saved the test's own writes, stands in for it.
  bool Damaged = false;
};
using JournalPieces = std::map<uint64_t, JournalPiece>;

// whole covers [first, first + count); what of it no piece holds yet.
void holdPieces(JournalPieces& pieces, uint64_t first, uint64_t count, const JournalPiece& whole);
void releasePieces(JournalPieces& pieces, uint64_t first, uint64_t count);
// In the order to write them back: the fills first, then the content,
// each in the order written; the damaged ones left out.
std::vector<JournalRange> piecesToPutBack(const JournalPieces& pieces);

// A run of sectors.
struct JournalSpan {
  uint64_t First;
  uint64_t Count;
};
// The sectors of the damaged pieces, in order, neighbours joined.
std::vector<JournalSpan> damagedPieces(const JournalPieces& pieces);
