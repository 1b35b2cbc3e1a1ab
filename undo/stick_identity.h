// The stick a journal belongs to, as a record: what the device layer
// knows of the disk, and what a sample of its sectors held before the run.
// The journal stores each field; the recovery, --check and every prompt at
// which the stick could have been swapped compare them with the drive in
// front of them, in one place.
//
// The sample is sector 0 (boot code and partition table), sector 1 and
// sectors spread over the whole disk, each kept as a hash. A sector the
// run may have written is taken for its own when it holds a tag of the
// run's salt, a test sector (its marker), or sector 0 with its start
// hidden or put back: so the identity still holds with the test's writes
// on the stick, also where they alias other sectors on a wrap-around fake.
// A spread place that reads as one repeated byte is taken too: a fake's
// lost writes read so, and its cache of them lets go of what it held as
// the test writes elsewhere. Two sticks that differ in the partition
// table, in sector 1 or in any place holding data are told apart.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/disk_backend.h"
#include "record/text_type.h"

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
  StickSameDevice = 1,  // make, serial and size; the content unknown or other
  StickSame = 2,        // and the content
};

// How far the drive now matches the stick recorded, its sample read
// again (its reads cost StickSampleCount sectors). State.LastStatus is
// left as it was.
int matchStick(const StickIdentity& recorded, int drive);

// platformClaimDrive, and then the drive must carry the stick recorded:
// otherwise the device layer writes nothing to it until the next claim,
// and the answer is DriveDifferent (also in *inUse, which may be nullptr).
int claimStick(const StickIdentity& recorded, int drive, DriveInUse* inUse);

// The stick of this run, recorded before its first write; every prompt
// at which it could have been swapped checks the drive against it.
void recordRunStick(int drive);
void forgetRunStick();
// The recovery puts back a journal's stick: its identity stands in.
void setRunStick(const StickIdentity& stick);
const StickIdentity& runStick();
// The run's drive still carries the run's stick (true when none was
// recorded yet).
bool runStickIsHere();
// claimStick of the run's stick on the run's drive.
int claimRunStick(DriveInUse* inUse);
