// The one test sequence, five transfers: save what the sectors hold,
// write the test content (the judged sector first), read sector 0, read
// the judged sector back, put the saved content back. Every failure puts
// the content back before the run ends with its failure line.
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

// The sequence on [first, first + count) with content (count sectors) and
// the judged sector inside; the judged sector's read-back is left in
// State.ReadBackSector. With one sector its content is saved in
// State.SavedSector, as the last-sector probe builds its pattern from it.
void runTestSequence(uint64_t first, uint64_t count, uint64_t judged, const uint8_t* content,
                     const SequenceCodes& codes);

// The sequence on one sector with State.TestSector.
void probeSector(uint64_t sector, const SequenceCodes& codes);
