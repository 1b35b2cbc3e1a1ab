#include "run/sector_probe.h"

#include <cstring>

#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "disk/disk.h"
#include "run/restorer.h"

const char* const TestMarker = "Meetvlag-testsector: de oude inhoud komt direct terug.";

namespace {

constexpr size_t MarkerOffset = 256;

void writeOrFail(uint64_t lba, uint64_t count, const uint8_t* data, const char* code) {
  if (count == 0) return;
  // A failed write may still have reached the flash: put the old content back.
  if (writeSectors(State.DriveNumber, lba, static_cast<uint32_t>(count), data) != StatusOk) {
    failAfterRestore(WriteFailureText, code);
  }
}

void readOrFail(uint64_t lba, const char* code) {
  if (readSector(State.DriveNumber, lba) != StatusOk) failAfterRestore(ReadFailureText, code);
}

}  // namespace

void buildTestSector() {
  std::memcpy(State.TestSector.Bytes, State.SavedSector.Bytes, SectorSize);
  std::memcpy(State.TestSector.Bytes + MarkerOffset, TestMarker, std::strlen(TestMarker));
}

bool matchesTestSector(const uint8_t* sector) {
  return std::memcmp(sector, State.TestSector.Bytes, SectorSize) == 0;
}

void runTestSequence(uint64_t first, uint64_t count, uint64_t judged, const uint8_t* content,
                     const SequenceCodes& codes) {
  int drive = State.DriveNumber;
  if (count == 1) {
    if (readSector(drive, first) != StatusOk) failAfterRestore(ReadFailureText, codes.SaveRead);
    std::memcpy(State.SavedSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
    keepSectors(first, 1, State.SavedSector.Bytes);
  } else if (saveSectors(first, count) != StatusOk) {
    failAfterRestore(ReadFailureText, codes.SaveRead);
  }
  if (content == nullptr) {
    buildTestSector();
    content = State.TestSector.Bytes;
  }
  // The judged sector is written first, the rest after it, so that a
  // cache of up to half the run no longer holds it when it is read.
  uint64_t offset = judged - first;
  writeOrFail(judged, 1, content + offset * SectorSize, codes.TestWrite);
  writeOrFail(judged + 1, count - offset - 1, content + (offset + 1) * SectorSize, codes.TestWrite);
  writeOrFail(first, offset, content, codes.TestWrite);
  readOrFail(0, codes.SectorZeroRead);
  readOrFail(judged, codes.ReadBack);
  std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
  if (count == 1) {
    std::memcpy(State.TransferBuffer.Bytes, State.SavedSector.Bytes, SectorSize);
    if (writeSector(drive, first) != StatusOk)
      failAfterRestore(WriteFailureText, codes.RestoreWrite);
    settleSaved();
  } else {
    restoreOrFail(codes.RestoreWrite);
  }
  handlePendingInterrupt();
}

void probeSector(uint64_t sector, const SequenceCodes& codes) {
  runTestSequence(sector, 1, sector, State.TestSector.Bytes, codes);
}
