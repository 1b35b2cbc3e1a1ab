// Taking a stick for the run in the Linux device layer: the exclusive open
// and its lock, the recorded identity every later write is checked against,
// and re-reading the partition table (see linux_disk/linux_disk.h).
#include "linux_disk/claim.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "linux_disk/drives.h"
#include "linux_disk/identity.h"
#include "linux_disk/in_use.h"
#include "linux_disk/other_users.h"
#include "linux_disk/sysfs.h"
#include "linux_disk/transfer.h"
#include "linux_disk/write_watch.h"
#include "record/run_state.h"

namespace {

constexpr int DriveCount = MaxDriveNumber + 1;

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

// --- The claim --------------------------------------------------------------

// What the claim found on the opened disk.
struct Found {
  uint64_t Bytes = 0;
  uint64_t Diskseq = 0;
  bool Strong = false;
  std::string Identity;
  uint64_t Fingerprint = 0;
};

bool examine(LinuxOpened* opened, const LinuxDeviceKey& key, Found* found) {
  const int fd = opened->Fd;
  uint32_t logical = 0;
  if (!linuxMeasureOpened(fd, &found->Bytes, &logical)) return false;
  if (found->Bytes < 2 * LinuxSectorBytes) return false;
  std::array<uint8_t, 2 * LinuxSectorBytes> sectors{};
  if (linuxTransferOpened(opened, 0, 2, sectors.data(), false) != StatusOk) return false;
  found->Fingerprint = contentFingerprintValue(sectors.data(), sectors.data() + LinuxSectorBytes);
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

int claimOpened(Claim& claim, LinuxOpened* opened, const LinuxDeviceKey& key,
                const std::string& dev) {
  const int fd = opened->Fd;
  struct stat node {};
  LinuxDeviceKey openedKey;
  if (fstat(fd, &node) != 0 || !linuxKeyOf(node, &openedKey) || !linuxSameKey(openedKey, key) ||
      !linuxIsExpectedNode(fd, dev)) {
    return DriveGone;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? DriveBusy : DriveGone;
  Found found;
  if (!examine(opened, key, &found)) return DriveGone;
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

// Who holds the disk that a claim found busy: the flock on its node, else
// another process with it open; 0 when none is seen. *ending: every holder
// seen is ending.
int holderOf(const std::string& path, const LinuxDeviceKey& key, bool* ending) {
  struct stat node {};
  int pid = stat(path.c_str(), &node) == 0 ? linuxFlockHolder(node) : 0;
  if (pid != 0) {
    *ending = linuxProcessIsEnding(pid);
    return pid;
  }
  if (!key.Block) return 0;
  const std::vector<DiskWriter> openers = linuxOpenersOf({key.Device});
  *ending = !openers.empty();
  for (const DiskWriter& opener : openers) *ending = *ending && linuxProcessIsEnding(opener.Pid);
  return openers.empty() ? 0 : openers.front().Pid;
}

// Takes the drive; what holds it goes into *inUse.
int claimDrive(int drive, DriveInUse* inUse) {
  if (drive < 0 || drive >= DriveCount) return DriveGone;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  const bool held = claim.LockFd >= 0;
  dropLock(claim);  // a claim starts afresh; O_EXCL would refuse our own
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) {
    return DriveGone;
  }
  if (linuxIsSystemDevice(key)) {
    inUse->Node = path;
    return DriveBusy;
  }
  linuxUseOf(key, inUse);
  if (inUse->Use != DriveFree) return inUse->Use;
  linuxStartWaitingForEnding();
  for (;;) {
    LinuxOpened opened;
    int result = DriveBusy;
    if (linuxOpenDirect(path.c_str(), O_RDONLY | (key.Block ? O_EXCL : 0), &opened) >= 0) {
      result = claimOpened(claim, &opened, key, dev);
      if (result != DriveFree) close(opened.Fd);
      if (result == DriveFree) linuxWatchWrites(drive, key, path, held);
    } else if (errno != EBUSY) {
      result = DriveGone;
    }
    if (result != DriveBusy) return result;
    // A run just killed still holds the disk while its descriptors close.
    bool ending = false;
    inUse->Pid = holderOf(path, key, &ending);
    if (!(ending || inUse->Pid == 0) || !linuxWaitForEnding(inUse->Pid != 0)) {
      inUse->Program = inUse->Pid != 0 ? linuxProgramOf(inUse->Pid) : "";
      return DriveBusy;
    }
  }
}

// --- The stick's lock --------------------------------------------------------

// What the stick is, whatever node reaches it, so that its lock is one: the
// serial where the disk has one, so that the lock follows it to another
// node; else its whole disk. A loop device is the file or disk behind it
// (two loop devices over one file, or a loop device and the file named as
// an image, are one stick), an image its file system and inode.
std::string stickNameOf(const LinuxDeviceKey& key) {
  LinuxDeviceKey at = key;
  // Loops over loops end at their file; a cycle cannot be made, a bound
  // keeps it so.
  for (int depth = 0; depth < 8; ++depth) {
    if (!at.Block) return "file " + std::to_string(at.Device) + ":" + std::to_string(at.Inode);
    const std::string whole = linuxWholeDiskDev(at.Device);
    unsigned int high = 0;
    unsigned int low = 0;
    const std::string name = std::sscanf(whole.c_str(), "%u:%u", &high, &low) == 2
                                 ? linuxKernelNameOf(makedev(high, low))
                                 : "";
    LinuxDeviceKey backing;
    if (!linuxLoopBacking(name, &backing)) {
      bool strong = false;
      const std::string identity = name.empty() ? "" : linuxIdentityText(name, &strong);
      return strong ? "id " + identity : "dev " + whole;
    }
    at = backing;
  }
  return "dev " + linuxWholeDiskDev(at.Device);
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

int platformClaimDrive(int drive, DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  *inUse = DriveInUse{};
  inUse->Use = claimDrive(drive, inUse);
  return inUse->Use;
}

void platformReleaseDrive(int drive) {
  if (drive < 0 || drive >= DriveCount) return;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  if (claim.LockFd >= 0) linuxWatchCheckpoint(drive);
  dropLock(claim);
}

void platformRefuseWrites(int drive) {
  if (drive < 0 || drive >= DriveCount) return;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  if (claim.LockFd >= 0) linuxWatchCheckpoint(drive);
  dropLock(claim);
  claim.Stale = true;
}

void platformForgetDrive(int drive) {
  if (drive < 0 || drive >= DriveCount) return;
  Claim& claim = claims()[static_cast<size_t>(drive)];
  dropLock(claim);
  claim = Claim{};
  linuxForgetWatch(drive);
}

int platformOthersOnDrive(int drive, DriveInUse* inUse) {
  DriveInUse unused;
  if (inUse == nullptr) inUse = &unused;
  *inUse = DriveInUse{};
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) {
    inUse->Use = DriveGone;
    return DriveGone;
  }
  linuxUseOf(key, inUse);
  // A writer that came and went shows only in what it wrote.
  int writer = 0;
  if (inUse->Use == DriveFree && linuxOthersWrote(drive, &writer)) {
    inUse->Use = DriveWritten;
    inUse->Node = path;
    inUse->Pid = writer;
    inUse->Program = writer != 0 ? linuxProgramOf(writer) : "";
  }
  return inUse->Use;
}

int platformLockStick(int drive, DriveInUse* holder) {
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) return ENODEV;
  int pid = 0;
  const int result = linuxLockStick(stickNameOf(key), &pid);
  if (result == EBUSY && holder != nullptr) {
    *holder = DriveInUse{};
    holder->Use = DriveBusy;
    holder->Pid = pid;
    holder->Program = pid != 0 ? linuxProgramOf(pid) : "";
  }
  return result;
}

void platformUnlockStick() { linuxUnlockStick(); }

int platformStickLockHolder(int drive, DriveInUse* holder) {
  DriveInUse unused;
  if (holder == nullptr) holder = &unused;
  *holder = DriveInUse{};
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  struct stat node {};
  LinuxDeviceKey key;
  if (path.empty() || stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &key)) return DriveFree;
  struct stat file {};
  if (stat(linuxStickLockPath(stickNameOf(key)).c_str(), &file) != 0) return DriveFree;
  const int pid = linuxFlockHolder(file);
  if (pid == 0 || pid == getpid()) return DriveFree;
  holder->Use = DriveBusy;
  holder->Pid = pid;
  holder->Program = linuxProgramOf(pid);
  return DriveBusy;
}

bool platformLockHolderEnding(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return false;
  const int pid = linuxFlockHolder(file);
  // A run going on always shows its lock; one that /proc/locks does not
  // show (a process in its exit, under load) is taken as ending, so that
  // its journal is named rather than passed over.
  return pid == 0 || linuxProcessIsEnding(pid);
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
