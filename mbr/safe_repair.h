#pragma once

#include <cstdint>
#include <string>

// The repair offer after a faulty verdict; ends the run.
[[noreturn]] void offerRepair();
// Sector 0 := the template with a partition that fits the good area.
void writeSafeMbr();
// The partition size in sectors for a good-megabyte text.
uint64_t safePartitionSectors(const std::string& goodMbText);
