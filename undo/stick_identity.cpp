#include "undo/stick_identity.h"

#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/mix.h"
#include "record/run_state.h"
#include "record/tags.h"

namespace {

StickIdentity RunStick{};

// Sector 0 with its start in the other form of the hiding: the visible
// one of a hidden start, the hidden one of a start that can be hidden.
bool otherForm(const uint8_t* sector0, uint8_t* other) {
  uint32_t start = getLe32(sector0 + MbrPartitionStartOffset);
  uint32_t form = visibleFormOf(start) != 0 ? visibleFormOf(start) : hiddenFormOf(start);
  if (form == 0) return false;
  std::memcpy(other, sector0, SectorSize);
  putLe32(other + MbrPartitionStartOffset, form);
  return true;
}

// What a sample sector holds now is what it held, or something the run
// wrote there (or, on a fake, at a sector that lands on it): its tags, a
// test sector, sector 0 with its start hidden or put back.
bool sampleHolds(uint64_t lba, const uint8_t* now, uint64_t hash, uint64_t salt) {
  if (hash == SampleUnread || sampleHash(lba, now) == hash) return true;
  if (salt != 0 && tagOfSalt(now, salt) != NoTag) return true;
  if (hasTestMarker(now)) return true;
  // Sector 0 in the hiding's other form, here or where it lands on a fake.
  uint8_t other[SectorSize];
  return otherForm(now, other) && sampleHash(lba, other) == hash;
}

bool uniform(const uint8_t* sector) {
  return std::all_of(sector, sector + SectorSize, [sector](uint8_t b) { return b == sector[0]; });
}

bool sameDevice(const StickIdentity& recorded, const StickIdentity& now) {
  return recorded.Vendor == now.Vendor && recorded.Model == now.Model &&
         recorded.Serial == now.Serial && recorded.Sectors == now.Sectors;
}

// The sample places of the disk read at once, each place that failed
// tried once more: one failed read does not make another stick. False when
// the drive could not be opened.
bool readSamplePlaces(int drive, uint64_t sectors, std::vector<uint8_t>& data,
                      std::vector<int>& statuses) {
  std::vector<uint64_t> lbas;
  for (size_t i = 0; i < StickSampleCount; ++i) lbas.push_back(stickSampleSector(i, sectors));
  data.assign(StickSampleCount * SectorSize, 0);
  statuses.assign(StickSampleCount, StatusOk);
  if (platformReadSample(drive, lbas.data(), StickSampleCount, data.data(), statuses.data()) !=
      StatusOk) {
    return false;
  }
  for (size_t i = 0; i < StickSampleCount; ++i) {
    if (statuses[i] == StatusOk) continue;
    if (platformReadSample(drive, &lbas[i], 1, &data[i * SectorSize], &statuses[i]) != StatusOk) {
      return false;
    }
  }
  return true;
}

// The sample's hashes; a place that cannot be read gets SampleUnread.
// Against a record, *holds is cleared where a place holds neither what it
// held nor what the run may have written. A stick gone in the middle is
// not told apart here: nothing can be written to it, and the next transfer
// finds it gone. first gets sectors 0 and 1 (when it is not nullptr).
std::vector<uint64_t> readSample(int drive, uint64_t sectors, const StickIdentity* recorded,
                                 bool* holds, uint8_t* first = nullptr) {
  std::vector<uint64_t> hashes;
  std::vector<uint8_t> data;
  std::vector<int> statuses;
  if (!readSamplePlaces(drive, sectors, data, statuses)) {
    if (recorded == nullptr) hashes.assign(StickSampleCount, SampleUnread);
    return hashes;
  }
  for (size_t i = 0; i < StickSampleCount; ++i) {
    uint64_t lba = stickSampleSector(i, sectors);
    const uint8_t* sector = &data[i * SectorSize];
    bool read = statuses[i] == StatusOk;
    if (first != nullptr && i < 2 && read) std::memcpy(first + i * SectorSize, sector, SectorSize);
    hashes.push_back(read ? sampleHash(lba, sector) : SampleUnread);
    if (recorded == nullptr) continue;
    uint64_t hash = i < recorded->Sample.size() ? recorded->Sample[i] : SampleUnread;
    // A lost write of the run reads as the fill where the fake keeps none;
    // and a fake's cache of lost writes lets go of what it held as the test
    // writes elsewhere. Sectors 0 and 1 are always real.
    if (read && i >= 2 && uniform(sector)) continue;
    // Readable then and not now: not the same flash.
    if (read ? !sampleHolds(lba, sector, hash, recorded->Salt) : hash != SampleUnread) {
      *holds = false;
    }
  }
  return hashes;
}

}  // namespace

void fitStickIdentity(StickIdentity* stick) {
  if (stick->Name.size() > MaxStickNameBytes) stick->Name.resize(MaxStickNameBytes);
  for (Text* word : {&stick->Vendor, &stick->Model, &stick->Serial, &stick->Fingerprint}) {
    if (word->size() > MaxStickWordBytes) word->resize(MaxStickWordBytes);
  }
  if (stick->Sample.size() > StickSampleCount) stick->Sample.resize(StickSampleCount);
}

StickIdentity stickIdentityOf(int drive) {
  StickIdentity stick{};
  DriveFacts facts{};
  if (drive < 0 || drive > MaxDriveNumber || !platformDriveFacts(drive, &facts)) return stick;
  stick.Name = facts.ById.empty() ? facts.Node : facts.ById;
  stick.Vendor = facts.Vendor;
  stick.Model = facts.Model;
  stick.Serial = facts.Serial;
  stick.Sectors = facts.Sectors;
  fitStickIdentity(&stick);
  return stick;
}

StickIdentity stickIdentityWithContent(int drive) {
  StickIdentity stick = stickIdentityOf(drive);
  uint8_t sectors[2 * SectorSize];
  int status = State.LastStatus;
  if (readSectors(drive, 0, 2, sectors) == StatusOk) {
    stick.Fingerprint = contentFingerprint(sectors, sectors + SectorSize);
  }
  State.LastStatus = status;
  return stick;
}

uint64_t stickSampleSector(size_t i, uint64_t sectors) {
  if (i < 2 || sectors < 2 * StickSampleCount) return i < sectors ? i : 0;
  // The rest in the middle of equal stretches of the disk after sector 1.
  uint64_t spread = StickSampleCount - 2;
  return 2 + ((2 * (i - 2) + 1) * (sectors - 2)) / (2 * spread);
}

uint64_t sampleHash(uint64_t lba, const uint8_t* sector) {
  uint64_t hash = mixBits(fnv1a(sector, SectorSize, FnvOffsetBasis ^ mixBits(lba)));
  return hash == SampleUnread ? 1 : hash;
}

StickIdentity stickIdentityWithSample(int drive, uint64_t salt) {
  StickIdentity stick = stickIdentityOf(drive);
  int status = State.LastStatus;
  stick.Salt = salt;
  bool unused = true;
  uint8_t first[2 * SectorSize];
  // Sectors 0 and 1 are the sample's first places: the fingerprint too.
  stick.Sample = readSample(drive, stick.Sectors, nullptr, &unused, first);
  bool both = stick.Sample.size() >= 2 && stick.Sample[0] != SampleUnread &&
              stick.Sample[1] != SampleUnread;
  if (both) stick.Fingerprint = contentFingerprint(first, first + SectorSize);
  State.LastStatus = status;
  return stick;
}

int matchStick(const StickIdentity& recorded, int drive) {
  StickIdentity now = stickIdentityOf(drive);
  if (now.Sectors == 0 || !sameDevice(recorded, now)) return StickOther;
  int status = State.LastStatus;
  bool holds = true;
  if (recorded.Sample.empty()) {
    // A journal of an older version: its name and fingerprint.
    now = stickIdentityWithContent(drive);
    holds = recorded.Name == now.Name && !recorded.Fingerprint.empty() &&
            recorded.Fingerprint == now.Fingerprint;
  } else {
    readSample(drive, recorded.Sectors, &recorded, &holds);
  }
  State.LastStatus = status;
  return holds ? StickSame : StickSameDevice;
}

void forgetRunStick() { RunStick = StickIdentity{}; }

void setRunStick(const StickIdentity& stick) { RunStick = stick; }

void recordRunStick(int drive) { RunStick = stickIdentityWithSample(drive, tagSalt()); }

const StickIdentity& runStick() { return RunStick; }

bool runStickIsHere() {
  return RunStick.Sectors == 0 || matchStick(RunStick, State.DriveNumber) == StickSame;
}

int claimStick(const StickIdentity& recorded, int drive, DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  int use = platformClaimDrive(drive, inUse);
  if (use != DriveFree || recorded.Sectors == 0 || matchStick(recorded, drive) == StickSame) {
    return use;
  }
  // Alike to the device layer, but not the stick: a look-alike.
  platformRefuseWrites(drive);
  *inUse = DriveInUse{};
  inUse->Use = DriveDifferent;
  return DriveDifferent;
}

int claimRunStick(DriveInUse* inUse) { return claimStick(RunStick, State.DriveNumber, inUse); }
