// The check of a trusted area [0, area) and the searches that lead to
// one. A fake stick may lose writes anywhere, show one sector's content at
// another, hide its losses behind a write cache, or refuse transfers past
// its real size; none of these may pass as good flash.
#pragma once

#include <cstdint>

#include "run/sector_probe.h"

enum AreaOutcome { AreaKept = 0, AreaAliased = 1, AreaLost = 2 };

struct AreaCheck {
  AreaOutcome Outcome;
  uint64_t Period;        // aliased: the gcd of the alias distances
  uint64_t LowestAlias;   // aliased: the lowest sector that showed another's tag
  uint64_t FirstLost;     // lost: the lowest sector seen not to keep its tag
  uint64_t CacheSectors;  // at most this many of the newest lost writes may read back
};

// Write caches in front of lost writes up to this size are overwhelmed
// before a sector is judged kept (256 MiB, or an eighth of the area when
// that is less).
constexpr uint64_t MaxCacheSectors = 524288;
constexpr uint64_t UnknownCache = ~uint64_t{0};
// The boot area is never a test sector.
constexpr uint64_t LowestProbe = 64;

// A test switch: only the top block and its samples, no probes spread
// over the area and no passes against a write cache.
extern bool TopBlockOnly;

// Forgets the transfer failures of an earlier run.
void resetAreaChecks();

bool isTransferError(int status);

// A transfer that failed with an I/O error, taken as a lost sector; the
// first is shown below the result.
void noteTransferError(const char* message, const char* code);
void showTransferErrors();

// The one five-transfer probe of the program (save, test write, read
// sector 0, read back, restore) at sector, with I/O errors taken as a
// sector that does not keep what is written; true when it gave back
// State.TestSector.
// buildsTestSector: the test sector is made from this sector's content.
bool sectorKeeps(uint64_t sector, const SequenceCodes& codes, bool buildsTestSector = false);

// Checks [0, area). cacheSectors: what is known of a write cache (0 none,
// UnknownCache); lostFrom: a sector known lost above the area, where the
// cache pass may rewrite (0: just below the top block). The bar is drawn
// at column 5 of barRow. Every sector written gets its content back.
AreaCheck verifyArea(uint64_t area, uint64_t cacheSectors, uint64_t lostFrom, int barRow);

// The lowest sector whose tag shows up period sectors higher, at or
// below lowestCopy.
uint64_t findRepeatStart(uint64_t lowestCopy, uint64_t period);

// The area that holds distinct sectors on a stick that repeats: the start
// of the repetition plus its period.
uint64_t distinctArea(const AreaCheck& check);

// The search below a lost sector behind a write cache of at most
// cacheSectors: many probes per round, one cache pass each. Gives the
// candidate area; the bar is drawn at column 5 of barRow.
uint64_t searchBehindCache(uint64_t lostAt, uint64_t cacheSectors, int barRow);
