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

bool uniform(const uint8_t* sector) {
  return std::all_of(sector, sector + SectorSize, [sector](uint8_t b) { return b == sector[0]; });
}

// What the reads found: a place that tells another stick, and how many
// tell this one.
struct Evidence {
  bool Other = false;
  int Ours = 0;
};

// Sample place i at lba, against the hash of what it held. Sectors 0 and
// 1 of two sticks of one model are alike: they can only tell another.
void weighSamplePlace(size_t i, uint64_t lba, const uint8_t* now, uint64_t hash, uint64_t salt,
                      Evidence* evidence) {
  if (sampleHash(lba, now) == hash) {
    // Blank then and blank now tells nothing.
    if (i >= 2 && !uniform(now)) ++evidence->Ours;
    return;
  }
  if (salt != 0 && tagOfSalt(now, salt) != NoTag) {
    ++evidence->Ours;
    return;
  }
  if (hasTestMarker(now)) return;
  // Sector 0 in the hiding's other form, here or where it lands on a fake:
  // the hidden start is the run's mark, the visible one may be anyone's.
  uint8_t other[SectorSize];
  if (otherForm(now, other) && sampleHash(lba, other) == hash) {
    if (visibleFormOf(getLe32(now + MbrPartitionStartOffset)) != 0) ++evidence->Ours;
    return;
  }
  // A lost write of the run reads as the fill where the fake keeps none;
  // and a fake's cache of lost writes lets go of what it held as the test
  // writes elsewhere. Sectors 0 and 1 are always real.
  if (i >= 2 && uniform(now)) return;
  evidence->Other = true;
}

// A sector the run has out, as it reads now.
void weighOutSector(const OutSector& out, const uint8_t* now, uint64_t salt, Evidence* evidence) {
  const uint8_t* before = out.Before.data();
  if (std::memcmp(now, before, SectorSize) == 0) {
    // Back, or never changed: no evidence, unless the change is known to
    // stand.
    if (out.Changed) evidence->Other = true;
    return;
  }
  if (salt != 0 && tagOfSalt(now, salt) != NoTag) {
    ++evidence->Ours;
    return;
  }
  uint8_t hidden[SectorSize];
  if (out.Lba == 0 && otherForm(before, hidden) && std::memcmp(now, hidden, SectorSize) == 0) {
    ++evidence->Ours;
    return;
  }
  // A probe's test sector (some sector's content with the marker in it)
  // where the run has one out.
  if (hasTestMarker(now) && !hasTestMarker(before)) {
    ++evidence->Ours;
    return;
  }
  // A lost write reads as one repeated byte; a place that was blank may
  // hold what aliases onto it on a fake. Data that is now something else
  // is another stick's.
  if (uniform(now) || uniform(before) || hasTestMarker(now)) return;
  evidence->Other = true;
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
// Against a record, *evidence gets what each place tells. A place readable
// then and not now is not the same flash. A stick gone in the middle is
// not told apart here: nothing can be written to it, and the next transfer
// finds it gone. first gets sectors 0 and 1 (when it is not nullptr).
std::vector<uint64_t> readSample(int drive, uint64_t sectors, const StickIdentity* recorded,
                                 Evidence* evidence, uint8_t* first = nullptr) {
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
    if (hash == SampleUnread) continue;
    if (read) {
      weighSamplePlace(i, lba, sector, hash, recorded->Salt, evidence);
    } else {
      evidence->Other = true;
    }
  }
  return hashes;
}

// The sectors the run has out, read now, at most MaxOutSectors of them. A
// sector that cannot be read tells nothing: the write-back finds it.
void readOutSectors(int drive, uint64_t salt, const std::vector<OutSector>& out,
                    Evidence* evidence) {
  size_t count = std::min(out.size(), MaxOutSectors);
  if (count == 0) return;
  std::vector<uint64_t> lbas;
  for (size_t i = 0; i < count; ++i) lbas.push_back(out[i].Lba);
  std::vector<uint8_t> data(count * SectorSize);
  std::vector<int> statuses(count, StatusOk);
  if (platformReadSample(drive, lbas.data(), static_cast<uint32_t>(count), data.data(),
                         statuses.data()) != StatusOk) {
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (statuses[i] == StatusOk) weighOutSector(out[i], &data[i * SectorSize], salt, evidence);
  }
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
  Evidence unused;
  uint8_t first[2 * SectorSize];
  // Sectors 0 and 1 are the sample's first places: the fingerprint too.
  stick.Sample = readSample(drive, stick.Sectors, nullptr, &unused, first);
  bool both = stick.Sample.size() >= 2 && stick.Sample[0] != SampleUnread &&
              stick.Sample[1] != SampleUnread;
  if (both) stick.Fingerprint = contentFingerprint(first, first + SectorSize);
  State.LastStatus = status;
  return stick;
}

int matchStick(const StickIdentity& recorded, int drive, const std::vector<OutSector>& out) {
  StickIdentity now = stickIdentityOf(drive);
  if (now.Sectors == 0 || !sameDevice(recorded, now)) return StickOther;
  int status = State.LastStatus;
  int match = StickSame;
  if (recorded.Sample.empty()) {
    // A journal of an older version: its name and fingerprint.
    now = stickIdentityWithContent(drive);
    bool holds = recorded.Name == now.Name && !recorded.Fingerprint.empty() &&
                 recorded.Fingerprint == now.Fingerprint;
    match = holds ? StickSame : StickSameDevice;
  } else {
    Evidence evidence;
    readSample(drive, recorded.Sectors, &recorded, &evidence);
    if (!evidence.Other) readOutSectors(drive, recorded.Salt, out, &evidence);
    match = evidence.Other ? StickSameDevice : evidence.Ours > 0 ? StickSame : StickAlike;
  }
  State.LastStatus = status;
  return match;
}

void forgetRunStick() { RunStick = StickIdentity{}; }

void setRunStick(const StickIdentity& stick) { RunStick = stick; }

void recordRunStick(int drive) { RunStick = stickIdentityWithSample(drive, tagSalt()); }

const StickIdentity& runStick() { return RunStick; }

int claimStick(const StickIdentity& recorded, int drive, const std::vector<OutSector>& out,
               DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  int use = platformClaimDrive(drive, inUse);
  if (use != DriveFree || recorded.Sectors == 0) return use;
  int match = matchStick(recorded, drive, out);
  if (match == StickSame || (match == StickAlike && out.empty())) return use;
  // Alike to the device layer, but not the stick, or not to be told from
  // one that is not.
  platformRefuseWrites(drive);
  *inUse = DriveInUse{};
  inUse->Use = match == StickAlike ? DriveAlike : DriveDifferent;
  return inUse->Use;
}

int claimRunStick(const std::vector<OutSector>& out, DriveInUse* inUse) {
  return claimStick(RunStick, State.DriveNumber, out, inUse);
}
