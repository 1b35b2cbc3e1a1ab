// What a platform's device layer provides. The program links exactly one
// backend: the Linux layer (disk/linux_disk.h, which tells how it keeps
// these promises) on Linux, disk/sim_disk.cpp in the tests and the demo.
//
// Porting guide:
// - Drives are whole disks addressed by the numbers 0..15.
// - platformTransfer moves count 512-byte sectors starting at lba. It
//   opens the drive, transfers and closes it in the one call, and answers
//   with the status contract of disk.h: 0 when every byte moved; 6 when the
//   drive could not be opened, for whatever reason; 19 when a write was
//   refused because the medium is read-only (such a medium still opens and
//   reads); any other non-zero number for every other failure, a short
//   transfer included. No other failure may come out as 6 or 19.
// - platformSectorCount gives the drive's exact size in 512-byte sectors;
//   false when the drive cannot be queried.
#pragma once

#include <cstdint>

int platformTransfer(int drive, uint64_t lba, uint32_t count, uint8_t* data, bool write);
bool platformSectorCount(int drive, uint64_t* sectors);
