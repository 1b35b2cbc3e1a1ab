/*
 * Keeps a map of sector ranges that never overlap, keyed by first sector, and turns it into lists.
 * holdPieces only fills gaps, so the earliest entry for a sector wins; releasePieces cuts sectors
 * out again. Both must be called in the order the journal was written, since a released sector can
 * be held anew.
 */
#include "undo/journal_pieces.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "record/run_state.h"

namespace {

// A fill's -1 offset stays as it is; only content moves on in the file.
JournalPiece tailOf(const JournalPiece& piece, uint64_t skipped) {
  JournalPiece tail = piece;
  tail.Count -= skipped;
  if (tail.Offset >= 0) tail.Offset += static_cast<int64_t>(skipped * SectorSize);
  return tail;
}

// The first sectors of the pieces that overlap [first, end), in order.
std::vector<uint64_t> overlapping(const JournalPieces& pieces, uint64_t first, uint64_t end) {
  std::vector<uint64_t> starts;
  auto it = pieces.upper_bound(first);
  // upper_bound passes over a piece that starts at or before first, so step back when it reaches
  // past first.
  if (it != pieces.begin() && std::prev(it)->first + std::prev(it)->second.Count > first) --it;
  for (; it != pieces.end() && it->first < end; ++it) starts.push_back(it->first);
  return starts;
}

}  // namespace

void holdPieces(JournalPieces& pieces, uint64_t first, uint64_t count, const JournalPiece& whole) {
  uint64_t end = first + count;
  uint64_t at = first;
  std::vector<uint64_t> held = overlapping(pieces, first, end);
  // end acts as a last start, so the gap behind the last held piece is filled too. Holding [8, 16)
  // over a piece [10, 14) adds [8, 10) and [14, 16).
  held.push_back(end);
  for (uint64_t start : held) {
    uint64_t gapEnd = std::min(start, end);
    if (gapEnd > at) {
      JournalPiece gap = tailOf(whole, at - first);
      gap.Count = gapEnd - at;
      pieces[at] = gap;
    }
    // The test keeps the added end from creating an empty piece through operator[].
    if (start < end) at = std::max(at, start + pieces[start].Count);
  }
}

void releasePieces(JournalPieces& pieces, uint64_t first, uint64_t count) {
  uint64_t end = first + count;
  for (uint64_t start : overlapping(pieces, first, end)) {
    JournalPiece piece = pieces[start];
    pieces.erase(start);
    // A piece may stick out on both sides: releasing [4, 6) from [0, 10) leaves [0, 4) and [6,
    // 10).
    if (start < first) {
      pieces[start] = piece;
      pieces[start].Count = first - start;
    }
    if (start + piece.Count > end) pieces[end] = tailOf(piece, end - start);
  }
}

std::vector<JournalRange> piecesToPutBack(const JournalPieces& pieces) {
  // false sorts before true, so fills come first; pieces of one entry go by sector.
  std::vector<std::pair<std::pair<bool, size_t>, uint64_t>> order;
  for (const auto& [first, piece] : pieces) {
    if (!piece.Damaged) order.push_back({{piece.Offset >= 0, piece.Entry}, first});
  }
  std::sort(order.begin(), order.end());
  std::vector<JournalRange> ranges;
  for (const auto& [key, first] : order) {
    const JournalPiece& piece = pieces.at(first);
    ranges.push_back({first, piece.Count, piece.Offset, piece.Fill});
  }
  return ranges;
}

std::vector<JournalSpan> damagedPieces(const JournalPieces& pieces) {
  std::vector<JournalSpan> spans;
  for (const auto& [first, piece] : pieces) {
    if (!piece.Damaged) continue;
    if (!spans.empty() && spans.back().First + spans.back().Count == first) {
      spans.back().Count += piece.Count;
    } else {
      spans.push_back({first, piece.Count});
    }
  }
  return spans;
}
