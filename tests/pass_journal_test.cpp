// The journal of a full pass: blank ranges kept by their fill byte, and
// releases of what is back. Cut after any record, it is read as the
// records up to the cut say, and as cut short where its tally counted
// more; a flipped byte in a fill or a release is damage, never written
// back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/full_pass/full_pass.h"
#include "harness.h"
#include "record/le_bytes.h"
#include "undo/journal.h"

namespace {

constexpr uint64_t Claim = 300000;

struct Killed {};

std::vector<uint8_t> readWhole(const std::string& path) {
  std::vector<uint8_t> data;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return data;
  uint8_t buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    data.insert(data.end(), buffer, buffer + n);
  close(fd);
  return data;
}

void writeWhole(const std::string& path, const std::vector<uint8_t>& data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), size), static_cast<ssize_t>(size));
  close(fd);
}

// What the records of the file up to cut leave to put back, per sector:
// -2 nothing, -1 - fill for a fill, else the file offset of its content.
// Where two records hold a sector, the first saved what was there before.
std::vector<int64_t> expected(const std::vector<uint8_t>& file, size_t cut) {
  std::vector<int64_t> held(Claim, -2 - 256);
  for (size_t at = JournalHeadBytes; at + 512 <= cut;) {
    const uint8_t* block = &file[at];
    uint64_t first = getLe64(block + 8);
    uint64_t count = getLe64(block + 16);
    at += 512;
    if (std::memcmp(block, "MVLGENTR", 8) == 0) {
      for (uint64_t i = 0; i < count; ++i) {
        if (held[first + i] == -2 - 256) held[first + i] = static_cast<int64_t>(at + i * 512);
      }
      at += count * 512;
    } else if (std::memcmp(block, "MVLGFILL", 8) == 0) {
      for (uint64_t i = 0; i < count; ++i) {
        if (held[first + i] == -2 - 256) held[first + i] = -1 - block[24];
      }
    } else if (std::memcmp(block, "MVLGRELS", 8) == 0) {
      for (uint64_t span = 0; span < first; ++span) {
        uint64_t from = getLe64(block + 16 + 16 * span);
        uint64_t n = getLe64(block + 24 + 16 * span);
        for (uint64_t i = 0; i < n; ++i) held[from + i] = -2 - 256;
      }
    } else {
      break;
    }
  }
  return held;
}

std::vector<int64_t> parsed(const LeftJournal& journal, bool* fillsFirst) {
  std::vector<int64_t> held(Claim, -2 - 256);
  bool content = false;
  *fillsFirst = true;
  for (const JournalRange& range : journal.Ranges) {
    content = content || range.Offset >= 0;
    if (content && range.Offset < 0) *fillsFirst = false;
    for (uint64_t i = 0; i < range.Count; ++i) {
      held[range.First + i] =
          range.Offset < 0 ? -1 - range.Fill : range.Offset + static_cast<int64_t>(i * 512);
    }
  }
  return held;
}

// The journal of a full pass killed with windows behind it and in flight.
std::string killedPassJournal() {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);
  SimDrive& stick = SimDrives[1] = soundStick(Claim);
  stick.BaseFill = 0;
  for (uint64_t s = 40000; s < 46000; ++s) stick.Flash[s] = simBaseSector(SimDrives[0], s);
  uint64_t tagWrites = 0;
  stick.OnTransfer = [&](const SimTransfer& t) {
    if (t.Write && t.Lba >= 64 && t.Count > 1 && ++tagWrites == 140) throw Killed{};
  };
  FullPassAsked = true;
  try {
    runSession(testFirstStick("n"));
  } catch (const Killed&) {
  }
  FullPassAsked = false;
  stick.OnTransfer = nullptr;
  closeJournal();
  std::vector<LeftJournal> left = findLeftJournals();
  return left.size() == 1 ? left[0].Path : "";
}

}  // namespace

TEST(PassJournal, cutAfterAnyRecordItHoldsWhatItsRecordsSay) {
  std::string path = killedPassJournal();
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> whole = readWhole(path);
  ASSERT_GT(whole.size(), 4096u);
  // The block boundaries: in front of every record, and after content.
  std::vector<size_t> cuts;
  bool sawFill = false;
  bool sawRelease = false;
  for (size_t at = JournalHeadBytes; at + 512 <= whole.size();) {
    cuts.push_back(at);
    const uint8_t* block = &whole[at];
    sawFill = sawFill || std::memcmp(block, "MVLGFILL", 8) == 0;
    sawRelease = sawRelease || std::memcmp(block, "MVLGRELS", 8) == 0;
    at += 512;
    if (std::memcmp(block, "MVLGENTR", 8) == 0) at += getLe64(block + 16) * 512;
  }
  cuts.push_back(whole.size());
  ASSERT_TRUE(sawFill && sawRelease);
  // Up to the last sync, the run changed what the records hold.
  uint64_t tally = getLe64(&whole[JournalTallyAt + 8]);
  ASSERT_GT(tally, static_cast<uint64_t>(JournalHeadBytes));
  ASSERT_LE(tally, whole.size());
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    writeWhole(path, whole, cut);
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(left[0].Condition, cut < tally ? JournalCut : JournalWhole);
    bool fillsFirst = false;
    EXPECT_EQ(parsed(left[0], &fillsFirst), expected(whole, cut));
    EXPECT_TRUE(fillsFirst);
  }
  removeJournals();
}

// The block can no longer say what it held: damage that names no sectors.
TEST(PassJournal, aFlippedByteInAFillOrAReleaseIsDamage) {
  std::string path = killedPassJournal();
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> whole = readWhole(path);
  size_t fill = 0;
  size_t release = 0;
  for (size_t at = JournalHeadBytes; at + 512 <= whole.size();) {
    const uint8_t* block = &whole[at];
    if (fill == 0 && std::memcmp(block, "MVLGFILL", 8) == 0) fill = at;
    if (release == 0 && std::memcmp(block, "MVLGRELS", 8) == 0) release = at;
    at += 512;
    if (std::memcmp(block, "MVLGENTR", 8) == 0) at += getLe64(block + 16) * 512;
  }
  ASSERT_NE(fill, 0u);
  ASSERT_NE(release, 0u);
  for (size_t at : {fill + 8, fill + 24, release + 8, release + 20, release + 300}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> flipped = whole;
    flipped[at] ^= 0x10;
    writeWhole(path, flipped, flipped.size());
    std::vector<LeftJournal> left = findLeftJournals();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Condition, JournalPartlyDamaged);
    EXPECT_TRUE(left[0].Damage.Unnamed);
    EXPECT_GE(left[0].Damage.Entries, 1u);
  }
  removeJournals();
}
