// The phases of a run, in the order the driver calls them.
#pragma once

#include <cstdint>

void chooseSizeLimit();
void findStick();
bool probeLastSector();
void searchGoodCapacity();
void detectMirroring();
bool matchesTestSector(const uint8_t* sector);

constexpr uint64_t MinStickSectors = 240000;
constexpr uint64_t SectorsPerGb = 2097152;
extern const char* const TestMarker;
