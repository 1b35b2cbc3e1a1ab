// Moving sectors through an open descriptor: O_DIRECT where the file allows
// it, whole logical blocks through an aligned buffer, and errno mapped onto
// the status contract. The floor of the Linux layer: it knows no drive
// numbers and no disks, only what is open.
#pragma once

#include <cstdint>

constexpr uint64_t LinuxSectorBytes = 512;

// A drive opened for one transfer, or for a claim.
struct LinuxOpened {
  int Fd = -1;
  bool ReadOnly = false;  // opened O_RDONLY after O_RDWR met EROFS: writes give 19
  bool Direct = false;    // O_DIRECT is in effect
  // Bytes handed to the device by writes, whole logical blocks, also those
  // of a write that failed: what the disk's own count may show of ours.
  uint64_t WrittenBytes = 0;
};

// Opens path with mode, with O_DIRECT where the file allows it. The
// descriptor (also in opened->Fd), or -1 with errno.
int linuxOpenDirect(const char* path, int mode, LinuxOpened* opened);

// Opens path for one transfer: O_RDONLY for reads, O_RDWR for writes, and
// O_RDONLY again for a write to a medium that refuses O_RDWR with EROFS.
// False with errno when it cannot be opened.
bool linuxOpenForTransfer(const char* path, bool write, LinuxOpened* opened);

// Moves count 512-byte sectors from lba through an opened drive; a
// transfer status. After a failed read, data is zeroed.
int linuxTransferOpened(LinuxOpened* opened, uint64_t lba, uint32_t count, uint8_t* data,
                        bool write);

// Size in bytes and logical block of an open drive, block device or image;
// false when unknown.
bool linuxMeasureOpened(int fd, uint64_t* bytes, uint32_t* logicalBytes);

// The errno of a failed call as a transfer status (never 6 or 19).
int linuxErrnoStatus(int error);
