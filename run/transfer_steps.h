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

// A restoring write found the stick gone: asks the user to put it back.
// False when the user gives up (Escape).
bool askForStickBack();

// Reports the failure of the transfer just made (its status is in
// LastStatus), after putting the saved content back where asked.
[[noreturn]] void failAfterRestore(const char* message, const char* code, bool restore,
                                   uint64_t sector);
