// The one record of a run. Every phase reads and writes these fields
// directly; it starts zero-filled and lives until the process ends.
#pragma once

#include <cstdint>
#include <string>

using Text = std::string;

constexpr int SectorSize = 512;

struct alignas(4096) SectorBuffer {
  uint8_t Bytes[SectorSize];
};

struct RunState {
  // The sector buffers first: they are aligned for direct I/O.
  SectorBuffer TransferBuffer;
  SectorBuffer SavedSector;
  SectorBuffer TestSector;
  SectorBuffer ReadBackSector;
  int DriveNumber;
  uint64_t SectorCount;
  int SizeLimitGb;
  uint64_t SizeLimitSectors;
  int LastStatus;
  int TextColour;
  int StickOkFlag;
  Text GoodMbText;
  // Where the test knows the good area to end at the latest, when that is
  // below what GoodMbText says (0: no such bound); the repair keeps to it.
  uint64_t CertainGoodSectors;
  // Sector 0 may be in its hidden form: an interrupt must put it back.
  int HidingInEffect;
};

extern RunState State;

// Starts a fresh run: every field zero or empty.
void resetRunState();
