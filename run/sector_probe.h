// The test sector of the five-transfer probe (sectorKeeps in
// run/verify_area.h): the sector's own content with a marker in it, and
// the failure codes of each of the five transfers.
#pragma once

#include <cstdint>

struct SequenceCodes {
  const char* SaveRead;
  const char* TestWrite;
  const char* SectorZeroRead;
  const char* ReadBack;
  const char* RestoreWrite;
};

extern const char* const TestMarker;

// State.TestSector := State.SavedSector with the marker in it.
void buildTestSector();
bool matchesTestSector(const uint8_t* sector);
