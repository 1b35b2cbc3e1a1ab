// Taking a stick for the run in the Linux device layer: the in-use checks,
// the exclusive open and its lock, the recorded identity every later write
// is checked against, and re-reading the partition table (see
// disk/linux_disk.h).
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "disk/linux_disk.h"
#include "record/mix.h"
#include "record/run_state.h"

namespace {

constexpr int DriveCount = MaxDriveNumber + 1;
// Sector 0 up to its partition table, which the run changes while the stick
// is out, and sector 1, which it only writes back unchanged before a claim.
constexpr size_t FingerprintBytes = 446 + 512;

struct Claim {
  bool Recorded = false;  // the identity below is known
  bool Stale = false;     // a write met another disk: no writes until a claim
  int LockFd = -1;        // O_EXCL descriptor holding the flock
  LinuxDeviceKey Key;
  uint64_t Bytes = 0;
  uint64_t Diskseq = 0;  // 0: the kernel gives none
  bool Strong = false;
  std::string Identity;  // strong, else vendor, model and rev
  uint64_t Fingerprint = 0;
};

std::array<Claim, DriveCount>& claims() {
  static std::array<Claim, DriveCount> all;
  return all;
}

void dropLock(Claim& claim) {
  if (claim.LockFd >= 0) close(claim.LockFd);
  claim.LockFd = -1;
}

uint64_t diskseqOf(int fd, const LinuxDeviceKey& key) {
  uint64_t seq = 0;
  if (!key.Block || ioctl(fd, BLKGETDISKSEQ, &seq) != 0) return 0;
  return seq;
}

// --- In use -----------------------------------------------------------------

// A disk with its partitions: kernel names and device numbers.
struct Family {
  std::vector<std::string> Names;
  std::vector<uint64_t> Devices;
};

bool parseDev(const std::string& text, uint64_t* device) {
  unsigned int high = 0;
  unsigned int low = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &high, &low) != 2) return false;
  *device = makedev(high, low);
  return true;
}

void addToFamily(const std::string& name, uint64_t device, Family* family) {
  family->Devices.push_back(device);
  if (name.empty()) return;
  family->Names.push_back(name);
  for (const std::string& partition : linuxPartitionsOf(name)) {
    uint64_t number = 0;
    if (parseDev(linuxBlockAttribute(partition, "dev"), &number)) family->Devices.push_back(number);
    family->Names.push_back(partition);
  }
}

bool inFamily(const Family& family, uint64_t device) {
  return std::find(family.Devices.begin(), family.Devices.end(), device) != family.Devices.end();
}

// mountinfo and /proc/swaps write a blank, tab, newline and backslash as
// \ooo.
std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::vector<std::string> fieldsOf(const char* line) {
  std::vector<std::string> fields;
  std::string field;
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\n') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += *c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// Calls look(fields) for each line of a /proc file until it returns true.
template <typename Look>
bool anyLine(const char* file, Look look) {
  FILE* handle = std::fopen(file, "re");
  if (handle == nullptr) return false;
  char* line = nullptr;
  size_t capacity = 0;
  bool found = false;
  while (!found && getline(&line, &capacity, handle) >= 0) found = look(fieldsOf(line));
  free(line);
  std::fclose(handle);
  return found;
}

bool blockDeviceIn(const std::string& path, const Family& family) {
  struct stat node {};
  return stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) && inFamily(family, node.st_rdev);
}

bool findMount(const Family& family, std::string* detail) {
  return anyLine("/proc/self/mountinfo", [&](const std::vector<std::string>& fields) {
    // id parent maj:min root mountpoint options [tags] - fstype source options
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) return false;
    uint64_t device = 0;
    const std::string source = unescaped(*(dash + 2));
    bool ours = parseDev(fields[2], &device) && inFamily(family, device);
    // btrfs and the like have no device number of their own.
    if (!ours && major(device) == 0 && source.rfind("/dev/", 0) == 0) {
      ours = blockDeviceIn(source, family);
    }
    if (ours) *detail = source + " op " + unescaped(fields[4]);
    return ours;
  });
}

bool findSwap(const Family& family, const LinuxDeviceKey& key, std::string* detail) {
  return anyLine("/proc/swaps", [&](const std::vector<std::string>& fields) {
    if (fields.empty() || fields[0] == "Filename") return false;
    const std::string name = unescaped(fields[0]);
    struct stat node {};
    LinuxDeviceKey swapKey;
    if (stat(name.c_str(), &node) != 0 || !linuxKeyOf(node, &swapKey)) return false;
    const bool ours = swapKey.Block ? inFamily(family, swapKey.Device) : linuxSameKey(swapKey, key);
    if (ours) *detail = name;
    return ours;
  });
}

bool findHolder(const Family& family, std::string* detail) {
  for (const std::string& name : family.Names) {
    const std::vector<std::string> holders = linuxBlockEntries(name, "holders");
    if (!holders.empty()) {
      *detail = holders.front();
      return true;
    }
  }
  return false;
}

// What keeps the disk from being written by the run: DriveFree when
// nothing does. An image counts as the loop devices over it.
int useOf(const LinuxDeviceKey& key, const std::string& path, std::string* detail) {
  Family family;
  std::vector<std::string> loops;
  if (key.Block) {
    addToFamily(linuxKernelNameOf(key.Device), key.Device, &family);
  } else {
    loops = linuxLoopsBackedBy(path);
    for (const std::string& loop : loops) {
      uint64_t device = 0;
      if (parseDev(linuxBlockAttribute(loop, "dev"), &device)) addToFamily(loop, device, &family);
    }
  }
  if (findMount(family, detail)) return DriveMounted;
  if (findSwap(family, key, detail)) return DriveSwap;
  if (findHolder(family, detail)) return DriveHeld;
  if (!loops.empty()) {
    *detail = loops.front();
    return DriveHeld;
  }
  return DriveFree;
}

// --- The claim --------------------------------------------------------------

// What the claim found on the opened disk.
struct Found {
  uint64_t Bytes = 0;
  uint64_t Diskseq = 0;
  bool Strong = false;
  std::string Identity;
  uint64_t Fingerprint = 0;
};

bool examine(int fd, bool direct, const LinuxDeviceKey& key, Found* found) {
  uint32_t logical = 0;
  if (!linuxMeasureOpened(fd, &found->Bytes, &logical)) return false;
  if (found->Bytes < 2 * LinuxSectorBytes) return false;
  std::array<uint8_t, 2 * LinuxSectorBytes> sectors{};
  if (linuxReadOpened(fd, direct, 0, 2, sectors.data()) != StatusOk) return false;
  std::copy(sectors.begin() + LinuxSectorBytes, sectors.end(), sectors.begin() + 446);
  found->Fingerprint = fnv1a(sectors.data(), FingerprintBytes);
  found->Diskseq = diskseqOf(fd, key);
  if (key.Block) {
    const std::string name = linuxKernelNameOf(key.Device);
    if (!name.empty()) found->Identity = linuxIdentityText(name, &found->Strong);
  }
  return true;
}

// A later claim: the disk must be the one recorded first.
int sameDisk(const Claim& claim, const Found& found) {
  if (found.Strong != claim.Strong || found.Identity != claim.Identity) return DriveDifferent;
  if (!claim.Strong && found.Fingerprint != claim.Fingerprint) return DriveDifferent;
  return found.Bytes == claim.Bytes ? DriveFree : DriveResized;
}

int claimOpened(Claim& claim, int fd, bool direct, const LinuxDeviceKey& key,
                const std::string& dev) {
  struct stat node {};
  LinuxDeviceKey openedKey;
  if (fstat(fd, &node) != 0 || !linuxKeyOf(node, &openedKey) || !linuxSameKey(openedKey, key) ||
      !linuxIsExpectedNode(fd, dev)) {
    return DriveGone;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? DriveBusy : DriveGone;
  Found found;
  if (!examine(fd, direct, key, &found)) return DriveGone;
  if (claim.Recorded) {
    const int verdict = sameDisk(claim, found);
    if (verdict != DriveFree) {
      claim.Stale = true;
      return verdict;
    }
  } else {
    claim.Recorded = true;
    claim.Bytes = found.Bytes;
    claim.Strong = found.Strong;
    claim.Identity = found.Identity;
    claim.Fingerprint = found.Fingerprint;
  }
  // The same disk, perhaps reached anew: the cheap checks follow it.
  claim.Key = key;
  claim.Diskseq = found.Diskseq;
  claim.Stale = false;
  claim.LockFd = fd;
  return DriveFree;
}

// --- Re-reading the partition table -----------------------------------------

void pause100ms() {
  const timespec pause{0, 100 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

void deletePartitions(int fd, const std::string& name) {
  for (const std::string& partition : linuxPartitionsOf(name)) {
    blkpg_partition gone{};
    gone.pno = std::atoi(linuxBlockAttribute(partition, "partition").c_str());
    blkpg_ioctl_arg request{};
    request.op = BLKPG_DEL_PARTITION;
    request.datalen = sizeof gone;
    request.data = &gone;
    (void)ioctl(fd, BLKPG, &request);  // one still open stays; the re-read tells
  }
}

int rereadOpened(int fd, const std::string& name) {
  // udev may hold a partition open for a moment after the table changed.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ioctl(fd, BLKRRPART) == 0) return StatusOk;
    const int error = errno;
    // A disk the kernel does not scan for partitions has none to go stale.
    if (error == EINVAL && linuxPartitionsOf(name).empty()) return StatusOk;
    if (error != EBUSY) return linuxErrnoStatus(error);
    pause100ms();
  }
  deletePartitions(fd, name);
  return ioctl(fd, BLKRRPART) == 0 ? StatusOk : linuxErrnoStatus(errno);
}

}  // namespace

int linuxWriteRefusal(int drive, const struct stat& node, int fd) {
  LinuxDeviceKey key;
  if (!linuxKeyOf(node, &key)) return StatusOk;  // not a disk: the open fails
  if (linuxIsSystemDevice(key)) return StatusSystemDisk;
  if (drive < 0 || drive >= DriveCount) return StatusOk;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  if (!claim.Recorded) return StatusOk;
  bool same = !claim.Stale && linuxSameKey(key, claim.Key);
  if (same && fd >= 0) {
    uint64_t bytes = 0;
    uint32_t logical = 0;
    same = linuxMeasureOpened(fd, &bytes, &logical) && bytes == claim.Bytes &&
           diskseqOf(fd, key) == claim.Diskseq;
  }
  if (same) return StatusOk;
  claim.Stale = true;
  return StatusOpenFailed;
}

void linuxForgetAllClaims() {
  for (int drive = 0; drive < DriveCount; ++drive) platformForgetDrive(drive);
}

int platformClaimDrive(int drive, std::string* detail) {
  std::string unused;
  if (detail == nullptr) detail = &unused;
  detail->clear();
  if (drive < 0 || drive >= DriveCount) return DriveGone;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  dropLock(claim);  // a claim starts afresh; O_EXCL would refuse our own
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) {
    return DriveGone;
  }
  if (linuxIsSystemDevice(key)) {
    *detail = path;
    return DriveBusy;
  }
  const int use = useOf(key, path, detail);
  if (use != DriveFree) return use;
  bool direct = false;
  const int fd = linuxOpenDirect(path.c_str(), O_RDONLY | (key.Block ? O_EXCL : 0), &direct);
  if (fd < 0) return errno == EBUSY ? DriveBusy : DriveGone;
  const int result = claimOpened(claim, fd, direct, key, dev);
  if (result != DriveFree) close(fd);
  return result;
}

void platformReleaseDrive(int drive) {
  if (drive >= 0 && drive < DriveCount) dropLock(claims()[static_cast<size_t>(drive)]);
}

void platformForgetDrive(int drive) {
  if (drive < 0 || drive >= DriveCount) return;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  dropLock(claim);
  claim = Claim{};
}

int platformRereadPartitions(int drive) {
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) {
    return StatusOpenFailed;
  }
  if (linuxIsSystemDevice(key)) return StatusSystemDisk;
  if (!key.Block) return StatusOk;  // an image has no table in the kernel
  // The kernel claims the disk for the scan unless the caller holds it
  // exclusively: our own claim's descriptor must ask.
  const Claim& claim = claims()[static_cast<size_t>(drive)];
  struct stat opened {};
  LinuxDeviceKey claimed;
  if (claim.LockFd >= 0 && fstat(claim.LockFd, &opened) == 0 && linuxKeyOf(opened, &claimed) &&
      linuxSameKey(claimed, key)) {
    return rereadOpened(claim.LockFd, linuxKernelNameOf(key.Device));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusOpenFailed;
  int status = StatusOpenFailed;
  if (linuxIsExpectedNode(fd, dev) && fstat(fd, &opened) == 0 && S_ISBLK(opened.st_mode)) {
    status = rereadOpened(fd, linuxKernelNameOf(opened.st_rdev));
  }
  close(fd);
  return status;
}
