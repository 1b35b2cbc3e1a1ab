// Sector transfers through an open descriptor: O_DIRECT, an aligned bounce
// buffer, and errno mapped onto the status contract (see
// linux_disk/linux_disk.h).
#include "linux_disk/transfer.h"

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

#include "disk/disk_backend.h"
#include "record/run_state.h"
#include "record/write_all.h"

namespace {

constexpr uint64_t SectorBytes = LinuxSectorBytes;
constexpr uint64_t ChunkBytes = 1024 * 1024;
constexpr uint64_t MaxBlockBytes = ChunkBytes;
constexpr size_t HugePageBytes = 2 * 1024 * 1024;

// An opened drive while one transfer moves through it.
struct Moving {
  int Fd = -1;
  bool Regular = false;  // an image file, not a block device
  bool Direct = false;
  uint64_t Written = 0;
};

int errnoStatus(int error) {
  if (error == ENXIO) return StatusTransferNxio;
  if (error == ENODEV) return StatusTransferNodev;
  return error == 0 ? StatusShortTransfer : error;
}

// An image on a file system that accepted O_DIRECT at open may still
// refuse its alignment (a 4096-byte file system block): go on buffered.
bool dropDirect(Moving* opened) {
  if (!opened->Regular || !opened->Direct) return false;
  const int flags = fcntl(opened->Fd, F_GETFL);
  if (flags < 0 || fcntl(opened->Fd, F_SETFL, flags & ~O_DIRECT) != 0) return false;
  opened->Direct = false;
  return true;
}

int readFull(Moving* opened, uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    const ssize_t moved =
        pread(opened->Fd, buffer + done, bytes - done, static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL && dropDirect(opened)) continue;
      return errnoStatus(errno);
    }
    if (moved == 0) return StatusShortTransfer;
    done += static_cast<uint64_t>(moved);
  }
  return StatusOk;
}

int writeFull(Moving* opened, const uint8_t* buffer, uint64_t bytes, uint64_t offset) {
  size_t done = 0;
  for (;;) {
    const int failed = writeAll(opened->Fd, buffer, bytes, static_cast<int64_t>(offset), &done);
    if (failed == 0) return StatusOk;
    if (failed == WriteTookNothing) return StatusShortTransfer;
    if (failed == EINVAL && dropDirect(opened)) continue;
    if (failed == EROFS || failed == EPERM) return StatusWriteProtected;
    return errnoStatus(failed);
  }
}

// The device's logical block: the unit O_DIRECT transfers must be
// aligned to. 0 when it cannot be used.
uint64_t logicalBlockBytes(const Moving& opened, const struct stat& node) {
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
int moveBytes(Moving* opened, uint64_t block, uint64_t start, uint64_t end, uint8_t* data,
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
      opened->Written += length;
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

int transferOpened(Moving* opened, uint64_t lba, uint32_t count, uint8_t* data, bool write) {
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
  // A write that reaches past the end writes nothing at all, as the
  // kernel would for the part past it; and an image must not grow.
  if (write) {
    uint64_t size = static_cast<uint64_t>(node.st_size);
    if (!opened->Regular && ioctl(opened->Fd, BLKGETSIZE64, &size) != 0) return errnoStatus(errno);
    if (end > size) return ENOSPC;
  }

  uint8_t* buffer = transferBuffer();
  if (buffer == nullptr) return ENOMEM;
  return moveBytes(opened, block, start, end, data, write, buffer);
}

}  // namespace

int linuxOpenDirect(const char* path, int mode, LinuxOpened* opened) {
  opened->Direct = false;
  opened->Fd = open(path, mode | O_DIRECT | O_CLOEXEC);
  if (opened->Fd >= 0) {
    opened->Direct = true;
    return opened->Fd;
  }
  if (errno != EINVAL) return -1;
  struct stat node {};
  if (stat(path, &node) != 0 || !S_ISREG(node.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  opened->Fd = open(path, mode | O_CLOEXEC);
  return opened->Fd;
}

bool linuxOpenForTransfer(const char* path, bool write, LinuxOpened* opened) {
  opened->ReadOnly = false;
  if (linuxOpenDirect(path, write ? O_RDWR : O_RDONLY, opened) >= 0) return true;
  if (!write || errno != EROFS) return false;
  opened->ReadOnly = true;
  return linuxOpenDirect(path, O_RDONLY, opened) >= 0;
}

int linuxTransferOpened(LinuxOpened* opened, uint64_t lba, uint32_t count, uint8_t* data,
                        bool write) {
  int status = StatusWriteProtected;
  if (!write || !opened->ReadOnly) {
    Moving moving;
    moving.Fd = opened->Fd;
    moving.Direct = opened->Direct;
    status = transferOpened(&moving, lba, count, data, write);
    opened->Direct = moving.Direct;
    opened->WrittenBytes += moving.Written;
  }
  if (status != StatusOk && !write && data != nullptr) {
    std::memset(data, 0, uint64_t{count} * SectorBytes);
  }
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
