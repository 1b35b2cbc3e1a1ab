// Tagged sectors: a sector that says, beyond doubt, which sector of this
// run wrote it. The salt (State.TagSalt) is drawn at the first tag of a run.
#pragma once

#include <cstdint>

constexpr uint64_t NoTag = ~uint64_t{0};
// The boot area is never a test sector.
constexpr uint64_t LowestProbe = 64;

void makeTag(uint8_t* sector, uint64_t number);

// 64 bits from the system's random source (the clock when it has none),
// never 0: the salt, and the seed of where a run's probes fall.
uint64_t freshBits();
// The sector number a tag of this run names, or NoTag.
uint64_t tagOf(const uint8_t* sector);
// The same for the run whose salt is given (a journal left behind).
uint64_t tagOfSalt(const uint8_t* sector, uint64_t salt);
// This run's salt, drawn now if it was not yet: the journal keeps it, so
// that the run's tags can be told on the stick after a kill.
uint64_t tagSalt();

// The probes' test sector is the sector's own content with this marker
// in it, from TestMarkerOffset on.
extern const char* const TestMarker;
constexpr int TestMarkerOffset = 256;
bool hasTestMarker(const uint8_t* sector);
