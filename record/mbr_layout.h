// Where the fields of a master boot record lie in sector 0. Every floor
// that reads or writes one names them from here.
#pragma once

#include <cstdint>

// The boot code runs up to the partition table; the table's four entries
// of 16 bytes follow, then the signature.
constexpr int MbrTableOffset = 446;
constexpr int MbrEntryBytes = 16;
constexpr int MbrEntryCount = 4;

// The fields of an entry, from its start. Start and size are little-endian
// 32-bit sector numbers.
constexpr int MbrEntryBootFlagOffset = 0;
constexpr int MbrEntryTypeOffset = 4;
constexpr int MbrEntryStartOffset = 8;
constexpr int MbrEntrySizeOffset = 12;

// The disk signature (the disk identifier), little-endian 32 bits in
// front of the table; 0 means none.
constexpr int MbrDiskSignatureOffset = 440;

// The first entry's start and size in the sector.
constexpr int MbrPartitionStartOffset = MbrTableOffset + MbrEntryStartOffset;
constexpr int MbrPartitionSizeOffset = MbrTableOffset + MbrEntrySizeOffset;

// Bytes 510 and 511: 0x55 0xAA.
constexpr int MbrSignatureOffset = 510;
constexpr uint8_t MbrSignature[2] = {0x55, 0xAA};

// The hiding around the re-plug moves a start of 63 or 2048 by one byte to
// 4159 or 1050624.
constexpr uint32_t hiddenFormOf(uint32_t start) {
  return start == 63 ? 4159 : start == 2048 ? 1050624 : 0;
}
// The start a hidden one came from; 0 for any other start.
constexpr uint32_t visibleFormOf(uint32_t start) {
  return start == 4159 ? 63 : start == 1050624 ? 2048 : 0;
}
