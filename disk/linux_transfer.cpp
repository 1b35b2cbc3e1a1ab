// Sector transfers and geometry of the Linux device layer: one open per
// call, O_DIRECT, an aligned bounce buffer, and errno mapped onto the
// status contract (see disk/linux_disk.h).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disk/disk_backend.h"
#include "disk/linux_disk.h"
#include "record/run_state.h"

namespace {

constexpr uint64_t SectorBytes = LinuxSectorBytes;
constexpr int StatusShort = 1000;
constexpr int StatusTransferNxio = 1006;
constexpr int StatusTransferNodev = 1019;
constexpr uint64_t ChunkBytes = 1024 * 1024;
constexpr uint64_t MaxBlockBytes = ChunkBytes;
constexpr size_t HugePageBytes = 2 * 1024 * 1024;

struct OpenDrive {
  int Fd = -1;
  bool ReadOnly = false;
  bool Regular = false;
  bool Direct = false;
};

int openWithFallback(const char* path, int mode, OpenDrive* opened) {
  const int fd = open(path, mode | O_DIRECT | O_CLOEXEC);
  if (fd >= 0) {
    opened->Direct = true;
    return fd;
  }
  if (errno != EINVAL) return -1;
  struct stat node {};
  if (stat(path, &node) != 0 || !S_ISREG(node.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return open(path, mode | O_CLOEXEC);
}

// Opens the drive for one transfer: StatusOk with opened->Fd set, 6, or
// the refusal of a write (the system disk, another disk than the one
// claimed), which is checked before the drive is opened for writing and
// again on what was opened.
int openDrive(int drive, bool write, OpenDrive* opened) {
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  if (path.empty()) return StatusOpenFailed;
  struct stat node {};
  if (write && stat(path.c_str(), &node) == 0) {
    const int refusal = linuxWriteRefusal(drive, node, -1);
    if (refusal != StatusOk) return refusal;
  }
  opened->Fd = openWithFallback(path.c_str(), write ? O_RDWR : O_RDONLY, opened);
  if (opened->Fd < 0 && write && errno == EROFS) {
    opened->ReadOnly = true;
    opened->Fd = openWithFallback(path.c_str(), O_RDONLY, opened);
  }
  if (opened->Fd < 0) return StatusOpenFailed;
  int status = linuxIsExpectedNode(opened->Fd, dev) ? StatusOk : StatusOpenFailed;
  if (status == StatusOk && write) {
    status = fstat(opened->Fd, &node) == 0 ? linuxWriteRefusal(drive, node, opened->Fd)
                                           : StatusOpenFailed;
  }
  if (status != StatusOk) {
    close(opened->Fd);
    opened->Fd = -1;
  }
  return status;
}

int errnoStatus(int error) {
  if (error == ENXIO) return StatusTransferNxio;
  if (error == ENODEV) return StatusTransferNodev;
  return error == 0 ? StatusShort : error;
}

// An image on a file system that accepted O_DIRECT at open may still
// refuse its alignment (a 4096-byte file system block): go on buffered.
bool dropDirect(OpenDrive* opened) {
  if (!opened->Regular || !opened->Direct) return false;
  const int flags = fcntl(opened->Fd, F_GETFL);
  if (flags < 0 || fcntl(opened->Fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  opened->Direct = false;
  return true;
}

int readFull(OpenDrive* opened, uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved =
        pread(opened->Fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect(opened)) continue;
      return errnoStatus(errno);
    }
    if (moved == 0) return StatusShort;
    done += static_cast<uint64_t>(moved);
  }
  return StatusOk;
}

int writeFull(OpenDrive* opened, const uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved =
        pwrite(opened->Fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect(opened)) continue;
      if (errno == EROFS || errno == EPERM) return StatusWriteProtected;
      return errnoStatus(errno);
    }
    if (moved == 0) return StatusShort;
    done += static_cast<uint64_t>(moved);
  }
  return StatusOk;
}

// The device's logical block: the unit O_DIRECT transfers must be
// aligned to. 0 when it cannot be used.
uint64_t logicalBlockBytes(const OpenDrive& opened, const struct stat& node) {
  if (!S_ISBLK(node.st_mode)) return SectorBytes;
  int blockBytes = 0;
  if (ioctl(opened.Fd, BLKSSZGET, &blockBytes) != 0 || blockBytes <= 0) return SectorBytes;
  const auto block = static_cast<uint64_t>(blockBytes);
  if (block <= SectorBytes) return SectorBytes;
  if (block > MaxBlockBytes || (block & (block - 1)) != 0) return 0;
  return block;
}

// Moves [start, end) of the drive, in chunks of whole logical blocks
// through the aligned buffer.
int moveBytes(OpenDrive* opened, uint64_t block, uint64_t start, uint64_t end, uint8_t* data,
              bool write, uint8_t* buffer) {
  const uint64_t alignedStart = start / block * block;
  const uint64_t alignedEnd = (end + block - 1) / block * block;
  for (uint64_t pos = alignedStart; pos < alignedEnd;) {
    const uint64_t length = std::min(ChunkBytes, alignedEnd - pos);
    const uint64_t low = std::max(pos, start);
    const uint64_t high = std::min(pos + length, end);
    int status = StatusOk;
    if (!write) {
      status = readFull(opened, buffer, length, pos);
      if (status != StatusOk) return status;
      std::memcpy(data + (low - start), buffer + (low - pos), high - low);
    } else {
      // Blocks only partly covered keep the rest of their content.
      const bool partialHead = low > pos;
      const bool partialTail = high < pos + length;
      if (partialHead) status = readFull(opened, buffer, block, pos);
      if (status == StatusOk && partialTail && !(partialHead && length == block)) {
        status = readFull(opened, buffer + length - block, block, pos + length - block);
      }
      if (status != StatusOk) return status;
      std::memcpy(buffer + (low - pos), data + (low - start), high - low);
      status = writeFull(opened, buffer, length, pos);
      if (status != StatusOk) return status;
    }
    pos += length;
  }
  return StatusOk;
}

// One aligned buffer for every transfer of the process, on one huge page
// where the system gives one: a fresh buffer's scattered pages make the
// block layer split a 1 MiB request in two.
uint8_t* transferBuffer() {
  static uint8_t* buffer = [] {
    void* memory = nullptr;
    if (posix_memalign(&memory, HugePageBytes, ChunkBytes) != 0)
      return static_cast<uint8_t*>(nullptr);
    madvise(memory, ChunkBytes, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(memory);
  }();
  return buffer;
}

int transferOpened(OpenDrive* opened, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  if (write && opened->ReadOnly) return StatusWriteProtected;
  if (count == 0) return StatusOk;
  if (data == nullptr) return EINVAL;
  struct stat node {};
  if (fstat(opened->Fd, &node) != 0) return errnoStatus(errno);
  opened->Regular = S_ISREG(node.st_mode);
  const uint64_t block = logicalBlockBytes(*opened, node);
  if (block == 0) return EINVAL;
  const uint64_t bytes = uint64_t{count} * SectorBytes;
  constexpr auto MaxOffset = static_cast<uint64_t>(INT64_MAX);
  if (lba > (MaxOffset - bytes - MaxBlockBytes) / SectorBytes) return EINVAL;
  const uint64_t start = lba * SectorBytes;
  const uint64_t end = start + bytes;
  // An image must not grow: past its end it fails as a device would.
  if (write && opened->Regular && end > static_cast<uint64_t>(node.st_size)) return ENOSPC;

  uint8_t* buffer = transferBuffer();
  if (buffer == nullptr) return ENOMEM;
  return moveBytes(opened, block, start, end, data, write, buffer);
}

}  // namespace

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
  OpenDrive opened;
  int status = openDrive(drive, write, &opened);
  if (status == StatusOk) {
    status = transferOpened(&opened, lba, count, data, write);
    close(opened.Fd);
  }
  if (status != StatusOk && !write && data != nullptr) {
    std::memset(data, 0, uint64_t{count} * SectorBytes);
  }
  return status;
}

int linuxOpenDirect(const char* path, int mode, bool* direct) {
  OpenDrive opened;
  const int fd = openWithFallback(path, mode, &opened);
  *direct = opened.Direct;
  return fd;
}

int linuxReadOpened(int fd, bool direct, uint64_t lba, uint32_t count, uint8_t* data) {
  OpenDrive opened;
  opened.Fd = fd;
  opened.ReadOnly = true;
  opened.Direct = direct;
  const int status = transferOpened(&opened, lba, count, data, false);
  if (status != StatusOk && data != nullptr) std::memset(data, 0, uint64_t{count} * SectorBytes);
  return status;
}

bool linuxMeasureOpened(int fd, uint64_t* bytes, uint32_t* logicalBytes) {
  struct stat node {};
  if (fstat(fd, &node) != 0) return false;
  if (S_ISREG(node.st_mode)) {
    *bytes = static_cast<uint64_t>(node.st_size);
    *logicalBytes = static_cast<uint32_t>(SectorBytes);
    return true;
  }
  int block = 0;
  if (!S_ISBLK(node.st_mode) || ioctl(fd, BLKGETSIZE64, bytes) != 0 ||
      ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0) {
    return false;
  }
  *logicalBytes = static_cast<uint32_t>(block);
  return true;
}

int linuxErrnoStatus(int error) { return errnoStatus(error); }

bool platformSectorCount(int drive, uint64_t* sectors) {
  if (sectors == nullptr) return false;
  std::string dev;
  const std::string path = linuxPathForCall(drive, &dev);
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat node {};
  uint64_t bytes = 0;
  bool known = false;
  if (linuxIsExpectedNode(fd, dev) && fstat(fd, &node) == 0) {
    if (S_ISBLK(node.st_mode)) {
      known = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    } else if (S_ISREG(node.st_mode)) {
      bytes = static_cast<uint64_t>(node.st_size);
      known = true;
    }
  }
  close(fd);
  if (!known) return false;
  *sectors = bytes / SectorBytes;
  return true;
}
