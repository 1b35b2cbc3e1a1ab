#include "run/tags.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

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
    State.TagSalt = value | 1;
  }
  return State.TagSalt;
}

void putWord(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getWord(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

void makeTag(uint8_t* sector, uint64_t number) {
  std::memcpy(sector, TagMagic, sizeof TagMagic);
  putWord(sector + 8, runSalt());
  putWord(sector + 16, number);
  uint64_t filler = mixBits(runSalt() ^ mixBits(number));
  for (int offset = 24; offset < SectorSize; offset += 8) {
    filler = mixBits(filler);
    putWord(sector + offset, filler);
  }
}

uint64_t tagOf(const uint8_t* sector) {
  if (std::memcmp(sector, TagMagic, sizeof TagMagic) != 0 || getWord(sector + 8) != runSalt()) {
    return NoTag;
  }
  uint64_t number = getWord(sector + 16);
  uint8_t expected[SectorSize];
  makeTag(expected, number);
  return std::memcmp(expected, sector, SectorSize) == 0 ? number : NoTag;
}
