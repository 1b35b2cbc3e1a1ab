// The program's side of sector access: every transfer goes through
// State.TransferBuffer and leaves its status in State.LastStatus.
#include "disk/disk.h"

#include <cstdio>

#include "disk/disk_backend.h"
#include "record/mbr_layout.h"
#include "record/mix.h"
#include "record/run_state.h"

namespace {

bool validDrive(int drive) { return drive >= 0 && drive <= MaxDriveNumber; }

// A drive number out of range never reaches the backend and gives StatusOpenFailed. State takes
// the status, place, count and direction on failure too, so it describes the latest attempt.
int transfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  int status =
      validDrive(drive) ? platformTransfer(drive, lba, count, data, write) : StatusOpenFailed;
  State.LastStatus = status;
  State.LastLba = lba;
  State.LastCount = count;
  State.LastWrite = write;
  return status;
}

}  // namespace

int readSector(int drive, uint64_t lba) {
  return transfer(drive, lba, 1, State.TransferBuffer.Bytes, false);
}

// The caller fills State.TransferBuffer first; a readSector in between would replace what is to be
// written.
int writeSector(int drive, uint64_t lba) {
  return transfer(drive, lba, 1, State.TransferBuffer.Bytes, true);
}

bool queryGeometryChecked(int drive) {
  // The answer lands in a local, so a failed query cannot disturb State.SectorCount.
  uint64_t sectors = 0;
  if (!validDrive(drive) || !platformSectorCount(drive, &sectors)) return false;
  State.SectorCount = sectors;
  return true;
}

void queryGeometry(int drive) { (void)queryGeometryChecked(drive); }

int readSectors(int drive, uint64_t lba, uint32_t count, uint8_t* data) {
  return transfer(drive, lba, count, data, false);
}

int writeSectors(int drive, uint64_t lba, uint32_t count, const uint8_t* data) {
  // The backend takes one pointer for both directions and never writes
  // through it when asked to write.
  return transfer(drive, lba, count, const_cast<uint8_t*>(data), true);
}

Text driveModelText(int drive) {
  DriveFacts facts{};
  if (!platformDriveFacts(drive, &facts)) return {};
  Text model = facts.Vendor;
  // The blank goes in only between two known names; a lone vendor or model stands without one.
  if (!model.empty() && !facts.Model.empty()) model += ' ';
  return model + facts.Model;
}

uint64_t contentFingerprintValue(const uint8_t* sector0, const uint8_t* sector1) {
  // The inner hash, over sector 0 up to MbrTableOffset, is the starting value for the one over
  // sector 1, so the order of the sectors counts.
  return fnv1a(sector1, SectorSize, fnv1a(sector0, MbrTableOffset));
}

Text contentFingerprint(const uint8_t* sector0, const uint8_t* sector1) {
  // Sixteen digits and the closing zero. Padding keeps the length fixed: a value of 0x2a becomes
  // fourteen zeros and "2a".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(contentFingerprintValue(sector0, sector1)));
  return text;
}
