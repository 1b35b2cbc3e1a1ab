// The one record of a run, on the ground floor: every phase reads and
// writes these fields directly. It starts zero-filled and lives until the
// process ends. Only the text alias of its own floor is included here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/text_type.h"

constexpr int SectorSize = 512;
constexpr uint64_t SectorsPerMb = 2048;
constexpr uint64_t SectorsPerGb = 2097152;

// The status contract of every sector transfer.
constexpr int StatusOk = 0;
constexpr int StatusOpenFailed = 6;
constexpr int StatusWriteProtected = 19;
// A write refused before it went out: what it would change could not be
// kept in the journal (full, or an I/O error of the host).
constexpr int StatusNotKept = 1200;

// A transfer that failed on a stick that is there and may be written: an
// I/O error, a lost sector rather than the end of the run.
constexpr bool isTransferError(int status) {
  return status != StatusOk && status != StatusOpenFailed && status != StatusWriteProtected &&
         status != StatusNotKept;
}

constexpr int MaxDriveNumber = 15;

// The size bound in GB: where it starts, and how far it goes.
constexpr int DefaultMaxGb = 32;
constexpr int LargestMaxGb = 16384;

struct alignas(4096) SectorBuffer {
  uint8_t Bytes[SectorSize];
};

// A range of sectors the full pass found failing: unreadable (never kept
// when found before its tags, so never written) or unwritable (never
// written again). Out: its old content may not be on the stick; it stays
// in the journal.
struct BadRange {
  uint64_t First;
  uint64_t Count;
  bool Write;
  bool Out;
};

// The full pass's speed over its area, stretch by stretch: the time its
// tags took to be written and their read-back to be read, nothing else
// (not the journal, the put-backs, the pre-read or the waits). A stretch
// is 1/256 of the area, at least 4 MiB.
constexpr int MostSpeedStretches = 256;
constexpr uint64_t LeastStretchSectors = 8192;

struct SpeedStretch {
  uint64_t WrittenSectors;
  int64_t WriteNs;
  uint64_t ReadSectors;
  int64_t ReadNs;
};

struct PassSpeeds {
  // The area measured, [First, End); StretchSectors 0: nothing measured.
  uint64_t First;
  uint64_t End;
  uint64_t StretchSectors;
  int Count;
  SpeedStretch Stretches[MostSpeedStretches];
};

// How the full pass (engine/full_pass.h) ended, in State.PassResult: a
// finding of the verdict's.
enum PassResult {
  PassNotRun = 0,
  PassKept = 1,    // every sector kept its tag
  PassLost = 2,    // one did not: the good area ends lower
  PassCut = 3,     // the journal could take no more: no verdict of its own
  PassNoRoom = 4,  // not run: the host has no room to keep the data first
  PassFailed = 5,  // a transfer failed, or sectors stayed out: the run ends, no verdict
};

// The verdict, decided once from the findings of the phases
// (decideVerdict, outcome/verdict.cpp). The result line, the JSON, the log
// and the repair read it, never the findings.
struct VerdictRecord {
  // A RunVerdict (outcome/verdict.h).
  int Kind;
  // The good area: the whole disk when sound or damaged.
  uint64_t GoodSectors;
  // The block size of repeating blocks (0 for any other kind).
  uint64_t RepeatSectors;
  // A write cache found in front of lost writes, about its size (0: none).
  uint64_t CacheSectors;
  // The ranges the full pass found failing.
  std::vector<BadRange> BadRanges;
  // Sectors that failed to transfer, where the lost area began with them.
  bool Unreadable;
  uint64_t UnreadableFrom;
  bool Unwritable;
  uint64_t UnwritableFrom;
  // How the full pass ended (a PassResult), the write cache it proved
  // against and the one the area asked for, and what was written before
  // it lost a sector.
  int PassResult;
  uint64_t PassCacheSectors;
  uint64_t PassCacheWanted;
  uint64_t PassLostAfter;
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
  // Where the last transfer went, for the record of a failed one.
  uint64_t LastLba;
  uint32_t LastCount;
  bool LastWrite;
  int TextColour;
  // Findings of the phases, for decideVerdict: the whole disk kept what
  // it was given; the good area in sectors, as GoodMbText shows it.
  bool StickOkFlag;
  Text GoodMbText;
  uint64_t GoodSectors;
  // Where the test knows the good area to end at the latest, when that is
  // below GoodSectors (0: no such bound); the repair keeps to it.
  uint64_t CertainGoodSectors;
  // What makes this run's tags its own; drawn at the first tag.
  uint64_t TagSalt;
  // Where the spread probes of the area checks fall; drawn at the first
  // check, so that every run looks at other places.
  uint64_t ProbeSeed;
  // Of what the run never changes on the stick (the boot code of sector 0,
  // sector 1): part of the journal's identity of the stick.
  Text StickFingerprint;
  // Sector 0 may be in its hidden form: an interrupt must put it back.
  bool HidingInEffect;
  // The first partition's start as the run found it, and what it does with
  // it: this run hid it (and puts that start back), or found it hidden by
  // an earlier run with its volume at the visible start.
  uint32_t StartBefore;
  bool HidByRun;
  bool FoundHidden;
  // What the run came to: the verdict, once decided, and the repair.
  VerdictRecord Verdict;
  // Finding: the block size of repeating blocks.
  uint64_t RepeatSectors;
  // I/O errors: the lowest sector seen to fail a read, or a write, when
  // Unreadable or Unwritable is set.
  bool Unreadable;
  uint64_t UnreadableFrom;
  bool Unwritable;
  uint64_t UnwritableFrom;
  bool Repaired;
  // This run tests every sector after the quick test (--full).
  bool FullPass;
  // The full pass (engine/full_pass/full_pass.h): how it ended, what it wrote before
  // the first loss, the write cache its read-backs were safe from and the
  // one they should have been, and whether anything stayed changed.
  int PassResult;
  uint64_t PassLostAfter;
  uint64_t PassCacheSectors;
  uint64_t PassCacheWanted;
  bool PassNotRestored;
  // PassNoRoom: the bytes the journal would have needed on the host.
  uint64_t PassRoomNeeded;
  // The ranges the pass found failing, in order: a finding, which the
  // verdict takes over; the log names them also when there is none.
  std::vector<BadRange> BadRanges;
  // What the pass measured of the stick's speed.
  PassSpeeds Speeds;
  // A failed transfer ended the run.
  bool Failed;
  bool FailedWrite;
  int FailedStatus;
  Text FailedCode;
  // The drive of the run as the log names it.
  Text DriveName;
  Text DriveModel;
  // When the run started, by the wall clock (seconds since 1970) and by
  // the steady one; and whether its line is in the log.
  int64_t StartedAt;
  int64_t StartedSteadyNs;
  bool Logged;
  // Time spent waiting at prompts for an answer: not the test's own.
  int64_t PromptWaitNs;
  // Finding: a write cache found in front of lost writes, about its size
  // in sectors (0: none).
  uint64_t CacheSectorsFound;
  // What the check of the whole stick proved before a sound verdict, in
  // sectors: the write cache its pass saw through, and the places it
  // wrote first in the run (a unit of flash handed out on a first write).
  uint64_t ProvedCacheSectors;
  uint64_t ProvedNewSectors;
  // Started by a script: no terminal, and the run ends in a result line.
  bool Headless;
  // --check: the disk as the command line named it (the result line's
  // first word), -v, whether the drive is claimed for the run, --json.
  Text CheckDevice;
  bool CheckVerbose;
  bool CheckClaimed;
  bool CheckJson;
};

extern RunState State;

// Starts a fresh run: every field zero or empty.
void resetRunState();
