// The top block of an area: tagged whole by the check of the area, so
// that wrap-around of any period and large repeating blocks show up.
#pragma once

#include <cstdint>

// Sectors in the top block for an area of this size.
uint64_t topBlockSectors(uint64_t area);
