// The one record of a run, on the ground floor: every phase reads and
// writes these fields directly. It starts zero-filled and lives until the
// process ends. Nothing of the project is included here.
#pragma once

#include <cstdint>
#include <string>

using Text = std::string;

constexpr int SectorSize = 512;
constexpr uint64_t SectorsPerMb = 2048;
constexpr uint64_t SectorsPerGb = 2097152;

// The status contract of every sector transfer.
constexpr int StatusOk = 0;
constexpr int StatusOpenFailed = 6;
constexpr int StatusWriteProtected = 19;

constexpr int MaxDriveNumber = 15;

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
  bool StickOkFlag;
  Text GoodMbText;
  // The good area in sectors, as GoodMbText shows it.
  uint64_t GoodSectors;
  // Where the test knows the good area to end at the latest, when that is
  // below GoodSectors (0: no such bound); the repair keeps to it.
  uint64_t CertainGoodSectors;
  // What makes this run's tags its own; drawn at the first tag.
  uint64_t TagSalt;
  // Of what the run never changes on the stick (the boot code of sector 0,
  // sector 1): part of the journal's identity of the stick.
  Text StickFingerprint;
  // Sector 0 may be in its hidden form: an interrupt must put it back.
  bool HidingInEffect;
  // What the run came to, for the result line and the log: the verdict
  // (run/result_log.h), the block size of repeating blocks, the repair.
  int Verdict;
  uint64_t RepeatSectors;
  bool Repaired;
  // A failed transfer ended the run.
  bool Failed;
  bool FailedWrite;
  int FailedStatus;
  Text FailedCode;
  // The drive of the run as the log names it.
  Text DriveName;
  Text DriveModel;
  // Started by a script: no terminal, and the run ends in a result line.
  bool Headless;
};

extern RunState State;

// Starts a fresh run: every field zero or empty.
void resetRunState();
