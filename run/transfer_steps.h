// Helpers shared by the capacity tests: each test sector gets its former
// content back before anything else happens, even when a step fails.
#pragma once

#include <cstdint>

struct SequenceCodes {
  const char* SaveRead;
  const char* TestWrite;
  const char* SectorZeroRead;
  const char* ReadBack;
  const char* RestoreWrite;
};

// The five transfers at sector p: save, test write, read sector 0, read
// back, restore. A failure ends the run after the sector was put back.
void probeSector(uint64_t sector, const SequenceCodes& codes);

// Writes SavedSector back to the sector, retrying a failed write a few
// times; gives the status of the last try. LastStatus is left as it was.
int restoreSavedSector(uint64_t sector);

// A restoring write of count sectors from data, tried a few times. When
// the stick is gone (status 6) the user is asked to put it back, until it
// goes through or the user gives up with Escape, which clears keepAsking
// so that later restores of the same step do not ask again. Gives the
// status of the last try; LastStatus is that of the write.
int writeRestoring(uint64_t lba, uint32_t count, const uint8_t* data, bool& keepAsking);

// Reports the failure of the transfer just made (its status is in
// LastStatus), after putting the saved content back where asked.
[[noreturn]] void failAfterRestore(const char* message, const char* code, bool restore,
                                   uint64_t sector);
