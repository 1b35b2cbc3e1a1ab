/*
 * Lays a marker over a copy of the saved sector and compares a read-back with all 512 bytes;
 * State.SavedSector must be filled before buildTestSector runs.
 */
#include "run/sector_probe.h"

#include <cstring>

#include "record/run_state.h"

const char* const TestMarker = "Meetvlag-testsector: de oude inhoud komt direct terug.";

namespace {

constexpr size_t MarkerOffset = 256;

}  // namespace

void buildTestSector() {
  std::memcpy(State.TestSector.Bytes, State.SavedSector.Bytes, SectorSize);
  std::memcpy(State.TestSector.Bytes + MarkerOffset, TestMarker, std::strlen(TestMarker));
}

bool matchesTestSector(const uint8_t* sector) {
  return std::memcmp(sector, State.TestSector.Bytes, SectorSize) == 0;
}
