// The repair: a new sector 0 whose one partition covers only the part of
// the stick the test found good.
#pragma once

#include <cstdint>

#include "record/run_state.h"

// The repair offer after a faulty verdict: two questions, then the new
// MBR. Gives the message the run ends with ("" for none).
Text offerRepair();

// A partition of at least one track fits inside the good area: without
// one there is nothing to offer.
bool repairFits();

// Sector 0 := the template with a partition that fits the good area and a
// signature of its own; the status of the write.
int writeSafeMbr();

// The partition size, in the disk's own sectors of logicalSectorBytes, for
// a good area of goodSectors 512-byte sectors (whole megabytes of it
// count), kept inside certainSectors when that is not 0.
uint64_t safePartitionSectors(uint64_t goodSectors, uint64_t certainSectors = 0,
                              uint32_t logicalSectorBytes = SectorSize);
