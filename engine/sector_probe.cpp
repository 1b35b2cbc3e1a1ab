/*
 * Tests whether one sector gives back what was written to it, leaving its old content in place.
 * The keep fills State.SavedSector, from which the test sector is built; a later probe can reuse
 * that test sector, so some call must have built it first.
 */
#include "engine/sector_probe.h"

#include <cstring>

#include "disk/disk.h"
#include "engine/engine_report.h"
#include "engine/transfer_errors.h"
#include "record/failure_text.h"
#include "record/run_state.h"
#include "record/tags.h"
#include "undo/restorer.h"

void buildTestSector() {
  std::memcpy(State.TestSector.Bytes, State.SavedSector.Bytes, SectorSize);
  // The marker goes in without its terminating zero; the bytes around it stay the sector's own.
  std::memcpy(State.TestSector.Bytes + TestMarkerOffset, TestMarker, std::strlen(TestMarker));
}

bool matchesTestSector(const uint8_t* sector) {
  return std::memcmp(sector, State.TestSector.Bytes, SectorSize) == 0;
}

bool sectorKeeps(uint64_t sector, const SequenceCodes& codes, bool buildsTestSector) {
  int drive = State.DriveNumber;
  if (keepSectors(sector, 1, State.SavedSector.Bytes) != StatusOk) {
    lostOrFail(ReadFailureText, codes.SaveRead);
    if (buildsTestSector) {
      // Nothing to build it from: the marker alone says what it is.
      std::memset(State.SavedSector.Bytes, 0, SectorSize);
      buildTestSector();
    }
    return false;
  }
  if (buildsTestSector) buildTestSector();
  if (guardedWrite(sector, 1, State.TestSector.Bytes) != StatusOk) {
    lostOrFail(WriteFailureText, codes.TestWrite);
    engineRestoreOrFail(codes.RestoreWrite);
    return false;
  }
  if (readSector(drive, 0) != StatusOk)
    engineFailAfterRestore(ReadFailureText, codes.SectorZeroRead);
  bool readBack = readSector(drive, sector) == StatusOk;
  if (readBack) {
    std::memcpy(State.ReadBackSector.Bytes, State.TransferBuffer.Bytes, SectorSize);
  } else {
    lostOrFail(ReadFailureText, codes.ReadBack);
  }
  // The old content goes back even when the read-back failed, and before an interrupt is acted on.
  int status = putBack();
  if (status != StatusOk) {
    State.LastStatus = status;
    engineFailAfterRestore(WriteFailureText, codes.RestoreWrite);
  }
  actOnInterrupt();
  // Without readBack, bytes left from an earlier probe could match.
  return readBack && matchesTestSector(State.ReadBackSector.Bytes);
}
