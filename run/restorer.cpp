#include "run/restorer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/interrupt.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "run/journal.h"
#include "run/run_end.h"
#include "run/top_block_scan.h"

namespace {

constexpr int RestoreTries = 3;
constexpr uint32_t ChunkSectors = 2048;  // 1 MiB transfers

// A range kept for writing back: in the journal when there is one (only
// its place is kept here), otherwise in memory.
struct SavedRun {
  uint64_t First;
  uint64_t Count;
  int64_t JournalOffset;  // -1: in Data
  std::vector<uint8_t> Data;
};

std::vector<SavedRun> Saved;

// One chunk moving between the stick and the journal, and its read-back.
std::vector<uint8_t>& chunkBuffer() {
  static std::vector<uint8_t> buffer(size_t{ChunkSectors} * SectorSize);
  return buffer;
}

std::vector<uint8_t>& checkBuffer() {
  static std::vector<uint8_t> buffer(size_t{ChunkSectors} * SectorSize);
  return buffer;
}

uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(count - done < ChunkSectors ? count - done : ChunkSectors);
}

// The stick is gone, or another disk is in its place: nothing is written
// until the same stick is back. False when the user gives up.
bool askForStickBack(uint64_t lba, uint32_t count) {
  printBlankLine();
  printMessageLine(
      "    De stick is niet meer te bereiken; er moeten nog sectoren hersteld worden.");
  printMessageLine("    Nog niet teruggezet: sector " + integerText(static_cast<int64_t>(lba)) +
                   " tot " + integerText(static_cast<int64_t>(lba + count)) + ".");
  for (;;) {
    printMessageLine("    Plaats de stick terug en druk op een toets (Esc: niet herstellen).");
    if (waitForAnswer() == "\x1b") return false;
    Text detail;
    int use = platformClaimDrive(State.DriveNumber, &detail);
    if (use == DriveFree) return true;
    if (use == DriveDifferent || use == DriveResized) {
      printMessageLine("    Dat is een andere stick; daar wordt niets op geschreven.");
    } else if (use != DriveGone) {
      printMessageLine("    De stick is in gebruik; maak hem vrij.");
    }
  }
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
  } while (status == StatusOpenFailed && keepAsking && (keepAsking = askForStickBack(lba, count)));
  return status;
}

// The content was written back: read it and compare. A sector that reads
// back otherwise gets one more write; flash that keeps nothing there held
// nothing of the user's either, so the run goes on.
void checkWrittenBack(uint64_t lba, uint32_t count, const uint8_t* data) {
  uint8_t* check = checkBuffer().data();
  size_t bytes = size_t{count} * SectorSize;
  if (readSectors(State.DriveNumber, lba, count, check) != StatusOk ||
      std::memcmp(check, data, bytes) != 0) {
    writeSectors(State.DriveNumber, lba, count, data);
  }
}

// The content of chunk [done, done + n) of a kept run.
const uint8_t* keptChunk(const SavedRun& run, uint64_t done, uint32_t n) {
  if (run.JournalOffset < 0) return &run.Data[done * SectorSize];
  uint8_t* chunk = chunkBuffer().data();
  int64_t offset = run.JournalOffset + static_cast<int64_t>(done * SectorSize);
  return journalRead(offset, uint64_t{n} * SectorSize, chunk) ? chunk : nullptr;
}

// The journal could not take more: what it holds of this step comes
// into memory and the run goes on without it.
void leaveJournal() {
  for (SavedRun& run : Saved) {
    if (run.JournalOffset < 0) continue;
    run.Data.resize(run.Count * SectorSize);
    if (!journalRead(run.JournalOffset, run.Count * SectorSize, run.Data.data())) return;
    run.JournalOffset = -1;
  }
  journalClear();
  closeJournal();
}

void keep(uint64_t first, uint64_t count, const uint8_t* data, bool last) {
  if (journalIsOpen()) {
    int64_t offset = journalAppend(first, count, data);
    // Durable before the caller changes anything: the last chunk of a
    // range syncs them all.
    if (offset >= 0 && (!last || journalSync())) {
      Saved.push_back({first, count, offset, {}});
      return;
    }
    leaveJournal();
  }
  Saved.push_back({first, count, -1, std::vector<uint8_t>(data, data + count * SectorSize)});
}

int writeBackAll() {
  int status = State.LastStatus;
  int result = StatusOk;
  bool keepAsking = true;
  for (const SavedRun& run : Saved) {
    for (uint64_t done = 0; done < run.Count; done += ChunkSectors) {
      uint32_t n = chunkLength(run.Count, done);
      const uint8_t* data = keptChunk(run, done, n);
      int written = data == nullptr ? StatusOpenFailed
                                    : writeRestoring(run.First + done, n, data, keepAsking);
      if (written == StatusOk) {
        checkWrittenBack(run.First + done, n, data);
      } else {
        result = written;
      }
    }
  }
  Saved.clear();
  // What did not go back stays in the journal for the next start.
  if (result == StatusOk && journalIsOpen()) journalClear();
  State.LastStatus = status;
  return result;
}

}  // namespace

int saveSectors(uint64_t first, uint64_t count) {
  uint8_t* chunk = chunkBuffer().data();
  size_t kept = Saved.size();
  for (uint64_t done = 0; done < count; done += ChunkSectors) {
    uint32_t n = chunkLength(count, done);
    int status = readSectors(State.DriveNumber, first + done, n, chunk);
    if (status != StatusOk) {
      // Nothing of a range that could not be read is kept.
      Saved.resize(kept);
      return status;
    }
    keep(first + done, n, chunk, done + n == count);
  }
  return StatusOk;
}

void keepSectors(uint64_t first, uint64_t count, const uint8_t* data) {
  keep(first, count, data, true);
}

bool hasSaved() { return !Saved.empty(); }

bool startStickJournal(Text* reason) {
  uint64_t room = 2 * topBlockSectors(State.SectorCount) * SectorSize;
  Text identity = driveIdentity(State.DriveNumber) + "|" + State.StickFingerprint;
  return openJournal(identity, State.SectorCount, room, reason);
}

void journalSectors(uint64_t first, uint64_t count, const uint8_t* data) {
  if (journalIsOpen() && (journalAppend(first, count, data) < 0 || !journalSync())) {
    leaveJournal();
  }
}

void releaseJournal() {
  if (journalIsOpen()) journalClear();
}

int restoreLeftJournal(const LeftJournal& journal) {
  int result = StatusOk;
  bool keepAsking = true;
  uint8_t* chunk = chunkBuffer().data();
  for (const JournalRange& range : journal.Ranges) {
    for (uint64_t done = 0; done < range.Count; done += ChunkSectors) {
      uint32_t n = chunkLength(range.Count, done);
      int64_t offset = range.Offset + static_cast<int64_t>(done * SectorSize);
      if (!leftJournalRead(journal, offset, uint64_t{n} * SectorSize, chunk)) return EIO;
      int written = writeRestoring(range.First + done, n, chunk, keepAsking);
      if (written != StatusOk) {
        result = written;
        continue;
      }
      checkWrittenBack(range.First + done, n, chunk);
    }
  }
  return result;
}

void settleSaved() {
  for (const SavedRun& run : Saved) {
    for (uint64_t done = 0; done < run.Count; done += ChunkSectors) {
      uint32_t n = chunkLength(run.Count, done);
      const uint8_t* data = keptChunk(run, done, n);
      if (data != nullptr) checkWrittenBack(run.First + done, n, data);
    }
  }
  Saved.clear();
  if (journalIsOpen()) journalClear();
}

void forgetSaved() { Saved.clear(); }

int restoreSaved() { return writeBackAll(); }

namespace {

// Said after the failure line when a restore did not go through.
[[noreturn]] void failNotRestored(const char* message, const char* code) {
  reportTransferError(message, code);
  printMessageLine(journalIsOpen()
                       ? "    Niet alles is teruggezet; de volgende start biedt het herstel aan."
                       : "    Niet alles is teruggezet.");
  endRun();
}

}  // namespace

void failAfterRestore(const char* message, const char* code) {
  if (restoreSaved() != StatusOk) failNotRestored(message, code);
  failRun(message, code);
}

void restoreOrFail(const char* code) {
  int status = restoreSaved();
  if (status != StatusOk) {
    State.LastStatus = status;
    failNotRestored(WriteFailureText, code);
  }
  handlePendingInterrupt();
}
