/*
 * Builds and recognises sectors tagged with a salt and a number. makeTag and tagOf go through
 * runSalt, which draws the salt on first use and keeps it in State; tagOfSalt takes the salt from
 * its caller, so another run's tags can be read too.
 */
#include "record/tags.h"

#include <cstring>
#include <ctime>

#include "record/le_bytes.h"
#include "record/mix.h"
#include "record/platform.h"
#include "record/run_state.h"

namespace {

constexpr char TagMagic[8] = {'M', 'v', 'l', 'g', 'T', 'a', 'g', '1'};

// Bytes 0 to 7 hold the magic, 8 to 15 the salt, 16 to 23 the number; 61 chained filler words
// follow, fixed by salt and number alone.
void makeSaltTag(uint8_t* sector, uint64_t number, uint64_t salt) {
  std::memcpy(sector, TagMagic, sizeof TagMagic);
  putLe64(sector + 8, salt);
  putLe64(sector + 16, number);
  uint64_t filler = mixBits(salt ^ mixBits(number));
  for (int offset = 24; offset < SectorSize; offset += 8) {
    filler = mixBits(filler);
    putLe64(sector + offset, filler);
  }
}

uint64_t runSalt() {
  if (State.TagSalt == 0) State.TagSalt = freshBits();
  return State.TagSalt;
}

}  // namespace

uint64_t freshBits() {
  uint64_t value = 0;
  if (!platformRandomBytes(&value, sizeof value)) {
    value =
        mixBits(static_cast<uint64_t>(std::time(nullptr)) ^ reinterpret_cast<uintptr_t>(&value));
  }
  // Bit 0 is set because runSalt takes 0 for not yet drawn.
  return value | 1;
}

const char* const TestMarker = "Meetvlag-testsector: de oude inhoud komt direct terug.";

void makeTag(uint8_t* sector, uint64_t number) { makeSaltTag(sector, number, runSalt()); }

uint64_t tagOf(const uint8_t* sector) { return tagOfSalt(sector, runSalt()); }

uint64_t tagOfSalt(const uint8_t* sector, uint64_t salt) {
  if (std::memcmp(sector, TagMagic, sizeof TagMagic) != 0 || getLe64(sector + 8) != salt) {
    return NoTag;
  }
  uint64_t number = getLe64(sector + 16);
  uint8_t expected[SectorSize];
  makeSaltTag(expected, number, salt);
  // Rebuilding the whole sector rejects a tag with even one changed byte.
  return std::memcmp(expected, sector, SectorSize) == 0 ? number : NoTag;
}

uint64_t tagSalt() { return runSalt(); }

bool hasTestMarker(const uint8_t* sector) {
  return std::memcmp(sector + TestMarkerOffset, TestMarker, std::strlen(TestMarker)) == 0;
}
