// The five-transfer probe of one sector (keep, test write, read sector 0,
// read back, put back) and its test sector: the sector's own content with
// a marker in it.
#pragma once

#include <cstdint>

// The failure codes of each of the five transfers.
struct SequenceCodes {
  const char* SaveRead;
  const char* TestWrite;
  const char* SectorZeroRead;
  const char* ReadBack;
  const char* RestoreWrite;
};

// State.TestSector := State.SavedSector with the marker in it.
void buildTestSector();
bool matchesTestSector(const uint8_t* sector);

// The probe at sector, with I/O errors taken as a sector that does not
// keep what is written; true when it gave back State.TestSector. The
// sector has its content back afterwards.
// buildsTestSector: the test sector is made from this sector's content.
bool sectorKeeps(uint64_t sector, const SequenceCodes& codes, bool buildsTestSector = false);
