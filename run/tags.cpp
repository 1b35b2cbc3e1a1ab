/*
 * Fills a sector with magic, salt, number and a filler chained from salt and number, so that a
 * reader can recompute the whole sector from its number.
 */
#include "run/tags.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "record/le_bytes.h"
#include "record/mix.h"
#include "record/run_state.h"

namespace {

constexpr char TagMagic[8] = {'M', 'v', 'l', 'g', 'T', 'a', 'g', '1'};

uint64_t runSalt() {
  if (State.TagSalt == 0) {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
      value =
          mixBits(static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&value));
    }
    // Bit 0 is set so that the salt is never 0, which would count as not drawn and give later tags
    // another salt.
    State.TagSalt = value | 1;
  }
  return State.TagSalt;
}

}  // namespace

void makeTag(uint8_t* sector, uint64_t number) {
  std::memcpy(sector, TagMagic, sizeof TagMagic);
  putLe64(sector + 8, runSalt());
  putLe64(sector + 16, number);
  uint64_t filler = mixBits(runSalt() ^ mixBits(number));
  for (int offset = 24; offset < SectorSize; offset += 8) {
    filler = mixBits(filler);
    putLe64(sector + offset, filler);
  }
}

uint64_t tagOf(const uint8_t* sector) {
  if (std::memcmp(sector, TagMagic, sizeof TagMagic) != 0 || getLe64(sector + 8) != runSalt()) {
    return NoTag;
  }
  uint64_t number = getLe64(sector + 16);
  uint8_t expected[SectorSize];
  // Magic and salt alone do not suffice: one damaged filler byte makes the comparison fail and
  // gives NoTag.
  makeTag(expected, number);
  return std::memcmp(expected, sector, SectorSize) == 0 ? number : NoTag;
}
