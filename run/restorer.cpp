#include "run/restorer.h"

#include <vector>

#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "disk/disk.h"
#include "run/run_end.h"

namespace {

constexpr int RestoreTries = 3;
constexpr uint32_t ChunkSectors = 2048;  // 1 MiB transfers

struct SavedRun {
  uint64_t First;
  uint64_t Count;
  std::vector<uint8_t> Data;
};

std::vector<SavedRun> Saved;

uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(count - done < ChunkSectors ? count - done : ChunkSectors);
}

bool askForStickBack() {
  printBlankLine();
  printMessageLine(
      "    De stick is niet meer te bereiken; er moeten nog sectoren hersteld worden.");
  printMessageLine("    Plaats de stick terug en druk op een toets (Esc: niet herstellen).");
  return waitForAnswer() != "\x1b";
}

// One restoring write, tried a few times. A stick pulled out keeps what
// the test wrote unless it comes back: while asking is allowed, wait for
// it rather than give the sectors up; Escape clears keepAsking, so that
// the rest of the same restore does not ask again.
int writeRestoring(uint64_t lba, uint32_t count, const uint8_t* data, bool& keepAsking) {
  int status = StatusOk;
  do {
    for (int attempt = 0; attempt < RestoreTries; ++attempt) {
      status = writeSectors(State.DriveNumber, lba, count, data);
      if (status == StatusOk) break;
    }
  } while (status == StatusOpenFailed && keepAsking && (keepAsking = askForStickBack()));
  return status;
}

int writeBackAll() {
  bool keepAsking = true;
  int status = State.LastStatus;
  int result = StatusOk;
  for (const SavedRun& run : Saved) {
    for (uint64_t done = 0; done < run.Count; done += ChunkSectors) {
      int written = writeRestoring(run.First + done, chunkLength(run.Count, done),
                                   &run.Data[done * SectorSize], keepAsking);
      if (written != StatusOk) result = written;
    }
  }
  Saved.clear();
  State.LastStatus = status;
  return result;
}

}  // namespace

int saveSectors(uint64_t first, uint64_t count) {
  SavedRun run{first, count, std::vector<uint8_t>(count * SectorSize)};
  for (uint64_t done = 0; done < count; done += ChunkSectors) {
    int status = readSectors(State.DriveNumber, first + done, chunkLength(count, done),
                             &run.Data[done * SectorSize]);
    if (status != StatusOk) return status;
  }
  Saved.push_back(std::move(run));
  return StatusOk;
}

void keepSectors(uint64_t first, uint64_t count, const uint8_t* data) {
  Saved.push_back({first, count, std::vector<uint8_t>(data, data + count * SectorSize)});
}

bool hasSaved() { return !Saved.empty(); }

void forgetSaved() { Saved.clear(); }

int restoreSaved() { return writeBackAll(); }

void failAfterRestore(const char* message, const char* code) {
  restoreSaved();
  failRun(message, code);
}

void restoreOrFail(const char* code) {
  int status = restoreSaved();
  if (status != StatusOk) {
    State.LastStatus = status;
    failRun(WriteFailureText, code);
  }
  handlePendingInterrupt();
}
