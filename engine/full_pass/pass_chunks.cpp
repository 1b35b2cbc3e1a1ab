/*
 * Maps sectors to chunks and fills, checks and reads the sector data of a pass. Kinds remembers
 * what each chunk held, and heldSample uses it to tell which chunks still have a tagged sector to
 * look at. The buffer is shared, so its content lasts only until the next use.
 */
#include "engine/full_pass/pass_chunks.h"

#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "record/tags.h"
#include "undo/pass_keeping.h"
#include "undo/restorer.h"

uint64_t chunkOf(uint64_t sector) { return sector / ChunkSectors; }

uint64_t chunkFirst(const PassRun& p, uint64_t c) { return std::max(p.First, c * ChunkSectors); }

uint64_t chunkEnd(const PassRun& p, uint64_t c) { return std::min(p.End, (c + 1) * ChunkSectors); }

// Even chunks sit in the low nibble, odd ones in the high: chunk 5 is the high nibble of Kinds[2].
int chunkKind(const PassRun& p, uint64_t c) {
  uint8_t pair = p.Kinds[c / 2];
  return c % 2 == 0 ? pair & 0x0F : pair >> 4;
}

void setChunkKind(PassRun& p, uint64_t c, int kind) {
  uint8_t& pair = p.Kinds[c / 2];
  auto nibble = static_cast<uint8_t>(kind & 0x0F);
  pair = c % 2 == 0 ? static_cast<uint8_t>((pair & 0xF0) | nibble)
                    : static_cast<uint8_t>((pair & 0x0F) | (nibble << 4));
}

bool isBlank(int kind) { return kind == ChunkZeros || kind == ChunkOnes; }

bool isSentinelChunk(const PassRun& p, uint64_t c) { return c % p.SentinelEvery == 0; }

// Computed afresh from salt and chunk, so no list of sentinels is stored. The chunk must overlap
// the area, or count is no valid divisor.
uint64_t sentinelOf(const PassRun& p, uint64_t c) {
  uint64_t first = chunkFirst(p, c);
  uint64_t count = chunkEnd(p, c) - first;
  // Drawn with the run's salt: a stick cannot know which sectors stay.
  return first + mixBits(State.TagSalt ^ mixBits(c)) % count;
}

uint64_t heldSample(const PassRun& p, uint64_t c) {
  int kind = chunkKind(p, c);
  if (kind != ChunkData && !(isBlank(kind) && isSentinelChunk(p, c))) return NoTag;
  uint64_t sample = sentinelOf(p, c);
  return isBadSector(sample) ? NoTag : sample;
}

// Needs at least one sector, as bytes - 1 would wrap at zero. A chunk filled with 0x55 is uniform
// but still counts as data.
int kindOfContent(const uint8_t* data, uint32_t count) {
  size_t bytes = size_t{count} * SectorSize;
  // Every byte equals the one before it: every byte is the first.
  bool uniform = std::memcmp(data, data + 1, bytes - 1) == 0;
  if (uniform && data[0] == 0x00) return ChunkZeros;
  if (uniform && data[0] == 0xFF) return ChunkOnes;
  return ChunkData;
}

uint8_t* passBuffer() { return lentChunkBuffer(); }

void fillTags(uint8_t* data, uint64_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) makeTag(data + size_t{i} * SectorSize, first + i);
}

uint64_t firstWithoutTag(const uint8_t* data, uint64_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (tagOf(data + size_t{i} * SectorSize) != first + i) return first + i;
  }
  return NoTag;
}

void fillBlank(uint8_t* data, int kind, uint64_t first, uint32_t count, uint64_t keepTagAt) {
  std::memset(data, kind == ChunkOnes ? 0xFF : 0x00, size_t{count} * SectorSize);
  // NoTag lies above every sector, so it fails the second test and the fill stays whole.
  if (keepTagAt >= first && keepTagAt < first + count) {
    makeTag(data + (keepTagAt - first) * SectorSize, keepTagAt);
  }
}

int passRead(uint64_t first, uint32_t count, uint8_t* data) {
  for (uint64_t s = first; s < first + count; ++s) {
    // Tagged here because the read below skips these sectors; stale bytes would look like a lost
    // tag to firstWithoutTag.
    if (isBadSector(s)) makeTag(data + (s - first) * SectorSize, s);
  }
  return forSoundParts(first, count, [&](uint64_t at, uint32_t n) {
    return readSectors(State.DriveNumber, at, n, data + (at - first) * SectorSize);
  });
}

bool stickAnswers() {
  SectorBuffer probe{};
  // The probe must not replace the status of the transfer that failed before it.
  int last = State.LastStatus;
  bool answers = readSectors(State.DriveNumber, 0, 1, probe.Bytes) == StatusOk;
  State.LastStatus = last;
  return answers;
}
