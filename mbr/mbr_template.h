// The master boot record the repair writes: a boot loader of our own and
// one active FAT32 partition at sector 63, as 32 lines of 16 hex bytes.
#pragma once

#include <cstdint>

constexpr int MbrTemplateLineCount = 32;
extern const char* const MbrTemplateLines[MbrTemplateLineCount];

// The first partition entry's fields, little-endian 32-bit.
constexpr int MbrPartitionStartOffset = 454;
constexpr int MbrPartitionSizeOffset = 458;

inline uint32_t getLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void putLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// State.TransferBuffer := the template sector (sector count 0 in entry 1).
void loadMbrTemplate();
