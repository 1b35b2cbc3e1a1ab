// The stick a journal belongs to, as a record: what the device layer
// knows of the disk, and what a sample of its sectors held before the run.
// The journal stores each field; the recovery, --check and every prompt at
// which the stick could have been swapped compare them with the drive in
// front of them, in one place.
//
// The sample is sector 0 (boot code and partition table), sector 1 and
// sectors spread over the whole disk, each kept as a hash. The comparison
// counts evidence. Another stick is told by a contradiction: a sample
// place that holds neither what it held nor anything the run may have
// written there (its tags, a test sector, sector 0 with its start hidden
// or put back; away from sectors 0 and 1 one repeated byte, a fake's lost
// write), or a sector the run has out that held data and now holds
// neither that nor the run's. The stick is the one only on evidence of
// its own: a mark of the run (a tag of its salt, the hidden start, a test
// sector where the run has a sector out) or a spread place that held data and
// holds it still. Two new sticks of one model are blank at every place
// and alike in sectors 0 and 1 and often in their serial: none of that
// tells them apart, so none of it makes a match.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "disk/disk_backend.h"
#include "record/run_state.h"

constexpr size_t StickSampleCount = 32;
// The hash of a sample sector that could not be read: not compared.
constexpr uint64_t SampleUnread = 0;

struct StickIdentity {
  Text Name;  // the by-id link, else the node or image path; only shown
  Text Vendor;
  Text Model;
  Text Serial;
  uint64_t Sectors;
  // contentFingerprint of sectors 0 and 1; "" when they were not read.
  // Journals without a sample are told by it.
  Text Fingerprint;
  // The run's tag salt (0: not known), and the sample's hashes in the
  // order of stickSampleSector; empty when there is no sample.
  uint64_t Salt;
  std::vector<uint64_t> Sample;
};

// The fields are kept to what the journal's header has room for, the
// same way on both sides of a comparison.
constexpr size_t MaxStickNameBytes = 160;
constexpr size_t MaxStickWordBytes = 64;  // vendor, model, serial, fingerprint
void fitStickIdentity(StickIdentity* stick);

// The drive as the device layer describes it now, without its content.
// Every field empty when there is no such drive.
StickIdentity stickIdentityOf(int drive);
// The same with the fingerprint of sectors 0 and 1 as they read now.
// State.LastStatus is left as it was.
StickIdentity stickIdentityWithContent(int drive);

// The sector of sample place i on a disk of sectors.
uint64_t stickSampleSector(size_t i, uint64_t sectors);
// The hash a sample keeps of a sector's content.
uint64_t sampleHash(uint64_t lba, const uint8_t* sector);
// stickIdentityWithContent, with the sample read now and salt: the record
// of a stick before a run changes anything on it.
StickIdentity stickIdentityWithSample(int drive, uint64_t salt);

enum StickMatch {
  StickOther = 0,
  StickSameDevice = 1,  // make, serial and size; the content contradicts it
  StickSame = 2,        // and evidence that it is the stick
  StickAlike = 3,       // alike in all, and nothing tells it from a look-alike
};

// A sector the run has out on the stick: what it held before the run, and
// whether the run's change there is known to stand (then its old content
// there tells another stick: sector 0 in its hidden form at the re-plug).
struct OutSector {
  uint64_t Lba;
  std::array<uint8_t, SectorSize> Before;
  bool Changed;
};
// The sectors out that a comparison reads: a few dozen at most.
constexpr size_t MaxOutSectors = 24;

// How far the drive now matches the stick recorded, its sample read
// again (StickSampleCount reads) and the sectors the run has out (at most
// MaxOutSectors of them). State.LastStatus is left as it was.
int matchStick(const StickIdentity& recorded, int drive, const std::vector<OutSector>& out = {});

// platformClaimDrive, and then the drive must carry the stick recorded:
// otherwise the device layer writes nothing to it until the next claim,
// and the answer is DriveDifferent (also in *inUse, which may be nullptr),
// or DriveAlike where nothing tells it from another stick. With nothing
// out a look-alike can come to no harm: it is taken.
int claimStick(const StickIdentity& recorded, int drive, const std::vector<OutSector>& out,
               DriveInUse* inUse);

// The stick of this run, recorded before its first write; every prompt
// at which it could have been swapped checks the drive against it.
void recordRunStick(int drive);
void forgetRunStick();
// The recovery puts back a journal's stick: its identity stands in.
void setRunStick(const StickIdentity& stick);
const StickIdentity& runStick();
// claimStick of the run's stick on the run's drive, with what the run has
// out there.
int claimRunStick(const std::vector<OutSector>& out, DriveInUse* inUse);
