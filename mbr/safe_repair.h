#pragma once

#include <cstdint>
#include <string>

// The repair offer after a faulty verdict; ends the run.
[[noreturn]] void offerRepair();
// Sector 0 := the template with a partition that fits the good area.
void writeSafeMbr();
// The partition size in sectors for a good-megabyte text, kept inside
// certainSectors when that is not 0.
uint64_t safePartitionSectors(const std::string& goodMbText, uint64_t certainSectors = 0);
