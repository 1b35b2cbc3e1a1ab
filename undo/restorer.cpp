#include "undo/restorer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/screen_layout.h"
#include "console/text.h"
#include "disk/disk.h"
#include "record/mix.h"
#include "undo/journal.h"
#include "undo/kept_runs.h"
#include "undo/stick_identity.h"
#include "undo/stick_in_use.h"

namespace {

constexpr int RestoreTries = 3;

std::vector<SavedRun> Saved;
// A guarded write went out since the first of them was kept: until then
// the stick holds what is kept, and nothing needs writing back.
bool WrittenSinceKept = false;
// Keeping in a batch: each range is appended, and one sync at the end
// makes them all durable, before anything is written. From BatchFirst on,
// Saved holds the batch.
bool Batching = false;
size_t BatchFirst = 0;

// One chunk moving between the stick and the journal. Its read-back goes
// into the same chunk and is compared by checksum: a second megabyte for
// it would be a fifth of the program's memory.
std::vector<uint8_t>& chunkBuffer() {
  static std::vector<uint8_t> buffer(size_t{ChunkSectors} * SectorSize);
  return buffer;
}

// What a restore has still to write back, from the chunk it is at: the
// sectors, and the lowest and the end of the highest. Count 0 outside a
// restore of several ranges.
struct StillOut {
  uint64_t Count = 0;
  uint64_t First = 0;
  uint64_t End = 0;
};
StillOut Remaining;

// The write-back going on: its runs from the chunk it is at, where the
// stick is asked back; none outside a write-back.
struct WriteBackAt {
  const std::vector<SavedRun>* Runs = nullptr;
  size_t Run = 0;
  uint64_t Done = 0;
  const LeftJournal* Left = nullptr;
};
WriteBackAt Current;

// A restore is seen to be busy: a line with a bar that fills as the
// sectors go back, so that no one pulls the stick meanwhile. Started anew
// under the lines of a prompt for the stick.
constexpr int PutBackGlyphs = 40;
struct PutBackLine {
  bool Begun = false;  // this restore has shown it
  bool Shown = false;  // on the screen now
  ProgressBar Bar{};
};
PutBackLine Busy;

void showPutBack(uint64_t done, uint64_t total, bool underBar) {
  if (!Busy.Shown) {
    // In a test step the cursor stands on the size line, its bar below:
    // the line goes under them, as a failure line does.
    if (underBar && !Busy.Begun) {
      printBlankLine();
      printBlankLine();
    }
    Busy.Begun = true;
    printText("    Sectoren worden teruggezet: ", false);
    Busy.Bar = startProgressBar(cursorRow(), cursorColumn(), 0, 0, true);
    Busy.Shown = true;
  }
  advanceProgressBar(Busy.Bar, static_cast<int>(done * PutBackGlyphs / total));
}

void endPutBackLine() {
  if (!Busy.Shown) return;
  Busy.Shown = false;
  printLineEnd();
  scrollMessageArea();
}

// What the run has out now: the write-back's runs from where it is, else
// what is kept, else what this run's journal holds (the full pass keeps
// there alone).
std::vector<OutSector> runOutSectors() {
  if (Current.Runs != nullptr)
    return outSectorsOf(*Current.Runs, Current.Run, Current.Done, Current.Left);
  if (!Saved.empty()) return outSectorsOf(Saved, 0, 0, nullptr);
  std::vector<SavedRun> runs;
  JournalEntry entry{};
  for (int64_t at = 0; journalNextEntry(&at, &entry);) {
    if (entry.Kind == EntryContent) runs.push_back({entry.First, entry.Count, entry.Offset, {}});
    if (entry.Kind == EntryFill) runs.push_back({entry.First, entry.Count, -1, {}, entry.Fill});
  }
  return outSectorsOf(runs, 0, 0, nullptr);
}

// The stick is gone, or another disk is in its place: nothing is written
// until the same stick is back. False when the user gives up.
bool askForStickBack(uint64_t lba, uint32_t count) {
  StillOut out = Remaining.Count != 0 ? Remaining : StillOut{count, lba, lba + count};
  endPutBackLine();
  printBlankLine();
  printMessageLine(
      "    De stick is niet meer te bereiken; er moeten nog sectoren hersteld worden.");
  Text sectors = out.Count == 1 ? " sector, " : " sectoren, ";
  printMessageLine(
      leftText("    Nog niet teruggezet: " + integerText(static_cast<int64_t>(out.Count)) +
                   sectors + integerText(static_cast<int64_t>(out.First)) + " tot " +
                   integerText(static_cast<int64_t>(out.End)) + ".",
               79));
  for (;;) {
    printMessageLine("    Plaats de stick terug en druk op een toets (Esc: niet herstellen).");
    if (waitForAnswer() == "\x1b") return false;
    DriveInUse inUse;
    // Back, and the same stick by its content too.
    if (claimRunStick(runOutSectors(), &inUse) == DriveFree) return true;
    Text problem = stickInUseText(inUse).PutBack;
    if (!problem.empty()) printMessageLine(problem);
  }
}

// One restoring write, tried tries times. A stick pulled out keeps what
// the test wrote unless it comes back: while asking is allowed, wait for
// it rather than give the sectors up; Escape clears keepAsking, so that
// the rest of the same restore does not ask again.
int writeRestoring(uint64_t lba, uint32_t count, const uint8_t* data, int tries, bool& keepAsking) {
  int status = StatusOk;
  do {
    for (int attempt = 0; attempt < tries; ++attempt) {
      status = writeSectors(State.DriveNumber, lba, count, data);
      if (status == StatusOk) break;
    }
  } while (status == StatusOpenFailed && keepAsking && (keepAsking = askForStickBack(lba, count)));
  return status;
}

// The content of chunk [done, done + n) of a kept run: in memory, in this
// run's journal, or in the journal left, when one is given. Null when the
// host cannot read it.
const uint8_t* keptChunk(const SavedRun& run, uint64_t done, uint32_t n, const LeftJournal* left) {
  uint8_t* chunk = chunkBuffer().data();
  if (run.Fill >= 0) {
    std::memset(chunk, run.Fill, size_t{n} * SectorSize);
    return chunk;
  }
  if (run.JournalOffset < 0) return &run.Data[done * SectorSize];
  int64_t offset = run.JournalOffset + static_cast<int64_t>(done * SectorSize);
  uint64_t bytes = uint64_t{n} * SectorSize;
  bool read = left == nullptr ? journalRead(offset, bytes, chunk)
                              : leftJournalRead(*left, offset, bytes, chunk);
  return read ? chunk : nullptr;
}

// [lba, lba + count) reads back with checksum sum.
bool readsBackAs(uint64_t lba, uint32_t count, uint64_t sum) {
  uint8_t* chunk = chunkBuffer().data();
  return readSectors(State.DriveNumber, lba, count, chunk) == StatusOk &&
         fnv1a(chunk, size_t{count} * SectorSize) == sum;
}

// The chunk was written back: read it and compare. One that reads back
// otherwise gets one more write; flash that keeps nothing there held
// nothing of the user's either, so the run goes on.
void checkWrittenBack(const SavedRun& run, uint64_t done, uint32_t n, const LeftJournal* left,
                      uint64_t sum) {
  uint64_t lba = run.First + done;
  if (readsBackAs(lba, n, sum)) return;
  // The read-back took the chunk's place: fetch it again.
  const uint8_t* data = keptChunk(run, done, n, left);
  if (data != nullptr) writeSectors(State.DriveNumber, lba, n, data);
}

// The one write-back loop, for what this run keeps and for a journal left
// behind: every chunk from where it is kept to the stick, then read back
// and checked. A step's own put-back (persist false) writes each chunk
// once; a restore tries a few times, asks for the stick when it has gone,
// and takes a chunk that cannot be written but still reads as kept as
// back. 0, or the status of the last chunk that did not go back; an
// unreadable chunk of a journal is an I/O error of the host.
int writeBack(const std::vector<SavedRun>& runs, const LeftJournal* left, bool persist) {
  int status = State.LastStatus;
  int result = StatusOk;
  bool keepAsking = persist;
  uint64_t total = 0;
  uint64_t moved = 0;
  for (const SavedRun& run : runs) total += run.Count;
  // A journal left behind, or what an interrupt leaves to put back, is
  // shown going back: the user waits for it. A step's own is the step's.
  bool shown = persist && (left != nullptr || InterruptSignal != 0);
  for (size_t r = 0; r < runs.size(); ++r) {
    const SavedRun& run = runs[r];
    for (uint64_t done = 0; done < run.Count; done += ChunkSectors) {
      uint32_t n = chunkLength(run.Count, done);
      uint64_t lba = run.First + done;
      Remaining = {run.Count - done, lba, lba + run.Count - done};
      Current = {&runs, r, done, left};
      for (size_t later = r + 1; later < runs.size(); ++later) {
        Remaining.Count += runs[later].Count;
        Remaining.First = std::min(Remaining.First, runs[later].First);
        Remaining.End = std::max(Remaining.End, runs[later].First + runs[later].Count);
      }
      if (shown) showPutBack(moved, total, left == nullptr);
      const uint8_t* data = keptChunk(run, done, n, left);
      uint64_t sum = data == nullptr ? 0 : fnv1a(data, size_t{n} * SectorSize);
      int written = data == nullptr
                        ? EIO
                        : writeRestoring(lba, n, data, persist ? RestoreTries : 1, keepAsking);
      if (written == StatusOk) {
        checkWrittenBack(run, done, n, left, sum);
      } else if (!(persist && data != nullptr && isTransferError(written) &&
                   readsBackAs(lba, n, sum))) {
        // A chunk that cannot be written but still reads as kept holds
        // what it held; any other is not back.
        result = written;
      }
      moved += n;
    }
  }
  if (shown && total > 0) showPutBack(total, total, left == nullptr);
  endPutBackLine();
  Busy.Begun = false;
  Remaining = StillOut{};
  Current = WriteBackAt{};
  State.LastStatus = status;
  return result;
}

// Kept in the journal and durable when the run has one, in memory only
// when it runs without (the user was told). False when the journal could
// not take it: the caller writes nothing there.
bool keep(uint64_t first, uint64_t count, const uint8_t* data, bool last) {
  if (journalIsOpen()) {
    int64_t offset = journalAppend(first, count, data);
    // Durable before the caller changes anything: the last chunk of a
    // range syncs them all, or the end of a batch.
    if (offset < 0 || (last && !Batching && !journalSync())) return false;
    Saved.push_back({first, count, offset, {}});
    return true;
  }
  Saved.push_back({first, count, -1, std::vector<uint8_t>(data, data + count * SectorSize)});
  return true;
}

// Keeps the sectors of [first, end) that nothing kept holds yet.
int keepWhatIsNotKept(uint64_t first, uint64_t end) {
  uint64_t at = first;
  while (at < end) {
    uint64_t next = end;  // where the next kept range starts
    bool held = false;
    for (const SavedRun& run : Saved) {
      if (run.First <= at && at < run.First + run.Count) {
        at = run.First + run.Count;
        held = true;
        break;
      }
      if (run.First > at) next = std::min(next, run.First);
    }
    if (held) continue;
    int status = keepSectors(at, next - at);
    if (status != StatusOk) return status;
    at = next;
  }
  return StatusOk;
}

void forgetKept() {
  Saved.clear();
  WrittenSinceKept = false;
  Batching = false;
}

}  // namespace

uint8_t* lentChunkBuffer() { return chunkBuffer().data(); }

uint32_t chunkLength(uint64_t count, uint64_t done) {
  return static_cast<uint32_t>(std::min<uint64_t>(count - done, ChunkSectors));
}

int keepSectors(uint64_t first, uint64_t count, uint8_t* copy) {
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
    if (!keep(first + done, n, chunk, done + n == count)) {
      Saved.resize(kept);
      State.LastStatus = StatusNotKept;
      return StatusNotKept;
    }
    if (copy != nullptr) std::memcpy(copy + done * SectorSize, chunk, size_t{n} * SectorSize);
  }
  return StatusOk;
}

void beginKeepBatch() {
  Batching = true;
  BatchFirst = Saved.size();
}

int endKeepBatch() {
  if (!Batching) return StatusOk;
  Batching = false;
  if (!journalIsOpen() || Saved.size() == BatchFirst || journalSync()) return StatusOk;
  // Not durable: not kept, so nothing of it may be written.
  Saved.resize(BatchFirst);
  State.LastStatus = StatusNotKept;
  return StatusNotKept;
}

int guardedWrite(uint64_t first, uint32_t count, const uint8_t* data) {
  // A batch is durable before the first write.
  int status = endKeepBatch();
  if (status == StatusOk) status = keepWhatIsNotKept(first, first + count);
  if (status != StatusOk) return status;
  // A write that fails may still have changed something.
  WrittenSinceKept = true;
  return writeSectors(State.DriveNumber, first, count, data);
}

int rewriteSectors(uint64_t first, uint32_t count, const uint8_t* data) {
  bool neverAsk = false;
  return writeRestoring(first, count, data, RestoreTries, neverAsk);
}

int putBack() {
  int status = writeBack(Saved, nullptr, false);
  if (status != StatusOk) return status;
  forgetKept();
  if (journalIsOpen()) journalClear();
  return StatusOk;
}

int restoreSaved() {
  int result = WrittenSinceKept ? writeBack(Saved, nullptr, true) : StatusOk;
  forgetKept();
  // What did not go back stays in the journal for the next start.
  if (result == StatusOk && journalIsOpen()) journalClear();
  return result;
}

bool startStickJournal(uint64_t room, JournalProblem* problem) {
  // Recorded before anything is changed on it, whether there is a journal
  // or not: every later prompt checks the stick against it.
  recordRunStick(State.DriveNumber);
  return openJournal(runStick(), room, problem);
}

bool journalSectors(uint64_t first, uint64_t count, const uint8_t* data) {
  return !journalIsOpen() || (journalAppend(first, count, data) >= 0 && journalSync());
}

void releaseJournal() {
  if (journalIsOpen()) journalClear();
}

namespace {

std::vector<SavedRun> runsOfJournal(const LeftJournal& journal) {
  std::vector<SavedRun> runs;
  for (const JournalRange& range : journal.Ranges) {
    runs.push_back(
        {range.First, range.Count, range.Offset, {}, range.Offset < 0 ? range.Fill : -1});
  }
  return runs;
}

}  // namespace

int restoreLeftJournal(const LeftJournal& journal) {
  return writeBack(runsOfJournal(journal), &journal, true);
}

std::vector<OutSector> leftJournalOutSectors(const LeftJournal& journal) {
  return outSectorsOf(runsOfJournal(journal), 0, 0, &journal);
}

int putBackSectors(uint64_t first, uint32_t count, const uint8_t* data, bool* keepAsking) {
  return writeRestoring(first, count, data, RestoreTries, *keepAsking);
}

void forgetSaved() {
  forgetKept();
  forgetRunStick();
}
