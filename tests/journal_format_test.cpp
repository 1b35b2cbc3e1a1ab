// The journal's parser against damage: every single-byte flip of the
// header, of an entry and of content, every cut of the file, and headers
// forged with a good checksum. A journal is read whole, as torn at an
// entry boundary (its first ranges, each with its own content), as
// damaged, or as of a newer format; never with other ranges or other
// content, and only a whole one that holds nothing is removed.
#include "undo/journal_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "record/le_bytes.h"
#include "record/mix.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"

namespace {

constexpr size_t Block = 512;
constexpr size_t IdentityLengthAt = 32;
constexpr size_t IdentityAt = 40;
constexpr size_t VersionAt = 16;
constexpr size_t ChecksumAt = 504;

// Field separators and a long name: the fields must come back as they went.
const StickIdentity Stick{"/dev/disk/by-id/usb-Fake_Stick|Pro_4C53-0:0",
                          "Fake|Co",
                          "Stick|Pro",
                          "4C53",
                          1000000,
                          "00ff00ff00ff00ff",
                          0x5eed,
                          std::vector<uint64_t>(StickSampleCount, 0x1234)};

struct Range {
  uint64_t First;
  uint64_t Count;
};
const std::vector<Range> Ranges = {{999999, 1}, {2048, 3}, {500000, 2}};

std::vector<uint8_t> contentOf(const Range& range) {
  std::vector<uint8_t> bytes(range.Count * Block);
  for (size_t i = 0; i < bytes.size(); i += 8) putLe64(&bytes[i], mixBits(range.First * 4096 + i));
  return bytes;
}

// Where each entry block starts, and the end of the file: behind the
// header and the sample block.
std::vector<size_t> boundaries() {
  std::vector<size_t> at{2 * Block};
  for (const Range& range : Ranges) at.push_back(at.back() + Block + range.Count * Block);
  return at;
}

std::string journalPath() { return testStateDirectory() + "/meetvlag-1700000000-4242.journal"; }

void writeFile(const std::vector<uint8_t>& bytes) {
  removeJournals();
  std::ofstream(journalPath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  chmod(journalPath().c_str(), 0600);
}

// The journal as a run writes it.
std::vector<uint8_t> writtenJournal() {
  testStateDirectory();
  removeJournals();
  JournalProblem problem{};
  EXPECT_TRUE(openJournal(Stick, 1 << 20, &problem)) << journalProblemEnglish(problem);
  for (const Range& range : Ranges) {
    EXPECT_GE(journalAppend(range.First, range.Count, contentOf(range).data()), 0);
  }
  EXPECT_TRUE(journalSync());
  closeJournal();
  std::vector<LeftJournal> left = findLeftJournals();
  EXPECT_EQ(left.size(), 1u);
  if (left.empty()) return {};
  std::ifstream file(left[0].Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void reseal(std::vector<uint8_t>& bytes) {
  putLe64(&bytes[ChecksumAt], mixBits(fnv1a(bytes.data(), ChecksumAt)));
}

bool sameStick(const StickIdentity& a, const StickIdentity& b) {
  return a.Name == b.Name && a.Vendor == b.Vendor && a.Model == b.Model && a.Serial == b.Serial &&
         a.Sectors == b.Sectors && a.Fingerprint == b.Fingerprint && a.Salt == b.Salt &&
         a.Sample == b.Sample;
}

enum Reading { Damaged, Newer, Torn, Whole, Wrong };

const char* const ReadingNames[] = {"damaged", "newer", "torn", "whole", "WRONG"};

// What the next start makes of the file, and how many of its ranges it
// would write back.
Reading readBack(const std::vector<uint8_t>& bytes, size_t* rangesRead = nullptr) {
  writeFile(bytes);
  std::vector<LeftJournal> left = findLeftJournals();
  bool kept = access(journalPath().c_str(), F_OK) == 0;
  if (rangesRead != nullptr) *rangesRead = 0;
  if (left.empty()) return kept ? Wrong : Torn;  // removed: nothing outstanding
  if (left.size() != 1 || !kept) return Wrong;
  const LeftJournal& journal = left[0];
  if (journal.Condition == JournalDamaged) return journal.Ranges.empty() ? Damaged : Wrong;
  if (journal.Condition == JournalNewer) return journal.Ranges.empty() ? Newer : Wrong;
  if (journal.Ranges.empty() || journal.Ranges.size() > Ranges.size()) return Wrong;
  std::vector<size_t> at = boundaries();
  for (size_t i = 0; i < journal.Ranges.size(); ++i) {
    const JournalRange& range = journal.Ranges[i];
    std::vector<uint8_t> expected = contentOf(Ranges[i]);
    std::vector<uint8_t> content(expected.size());
    if (range.First != Ranges[i].First || range.Count != Ranges[i].Count ||
        range.Offset != static_cast<int64_t>(at[i] + Block) ||
        !leftJournalRead(journal, range.Offset, content.size(), content.data()) ||
        content != expected) {
      return Wrong;
    }
  }
  if (rangesRead != nullptr) *rangesRead = journal.Ranges.size();
  if (!sameStick(journal.Stick, Stick)) return Wrong;
  return journal.Ranges.size() == Ranges.size() ? Whole : Torn;
}

class JournalFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    written = writtenJournal();
    ASSERT_EQ(written.size(), boundaries().back());
  }
  void TearDown() override { removeJournals(); }
  std::vector<uint8_t> written;
};

}  // namespace

TEST_F(JournalFormat, aJournalAsWrittenIsReadWhole) {
  size_t ranges = 0;
  EXPECT_EQ(readBack(written, &ranges), Whole);
  EXPECT_EQ(ranges, Ranges.size());
}

TEST_F(JournalFormat, everyFlippedByteIsDamage) {
  std::vector<size_t> at = boundaries();
  struct Area {
    const char* Name;
    size_t From, To;
  } areas[] = {
      {"header", 0, Block},
      {"sample", Block, 2 * Block},
      {"first entry", at[0], at[0] + Block},
      {"first content", at[0] + Block, at[1]},
      {"last entry", at[2], at[2] + Block},
      {"last content", at[2] + Block, at[3]},
  };
  for (const Area& area : areas) {
    for (size_t offset = area.From; offset < area.To; ++offset) {
      for (int flip : {0x01, 0x80, 0xff}) {
        std::vector<uint8_t> bytes = written;
        bytes[offset] ^= static_cast<uint8_t>(flip);
        Reading reading = readBack(bytes);
        ASSERT_EQ(reading, Damaged)
            << area.Name << ", byte " << offset << " ^ " << flip << ": " << ReadingNames[reading];
      }
    }
  }
}

// Short of a whole header: damaged. Inside an entry block: the entries
// before it, as after a kill. Inside content: damaged.
TEST_F(JournalFormat, everyCutIsDamageOrEndsAtAnEntryBoundary) {
  std::vector<size_t> at = boundaries();
  size_t tornAtBoundary = 0;
  for (size_t length = 0; length < written.size(); ++length) {
    size_t entries = 0;
    while (entries + 1 < at.size() && at[entries + 1] <= length) ++entries;
    bool inEntryBlock = length >= Block && length < at[entries] + Block;
    std::vector<uint8_t> bytes(written.begin(),
                               written.begin() + static_cast<std::ptrdiff_t>(length));
    size_t ranges = 0;
    Reading reading = readBack(bytes, &ranges);
    if (!inEntryBlock) {
      ASSERT_EQ(reading, Damaged) << "cut at " << length << ": " << ReadingNames[reading];
      continue;
    }
    // A cut there looks like a kill before the entry's header was written.
    ASSERT_TRUE(reading == Damaged || (reading == Torn && ranges == entries))
        << "cut at " << length << ": " << ReadingNames[reading] << " with " << ranges;
    tornAtBoundary += reading == Torn;
  }
  RecordProperty("cuts read as torn at an entry boundary", std::to_string(tornAtBoundary));
}

TEST_F(JournalFormat, aLastEntryTornByAKillIsLeftOut) {
  // The content is written before its entry block: killed in between, the
  // block is still zeros and nothing of its range was changed on the stick.
  std::vector<size_t> at = boundaries();
  std::vector<uint8_t> bytes = written;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at[2]),
            bytes.begin() + static_cast<std::ptrdiff_t>(at[2] + Block), 0);
  size_t ranges = 0;
  EXPECT_EQ(readBack(bytes, &ranges), Torn);
  EXPECT_EQ(ranges, 2u);
}

// Headers with a good checksum that this version did not write.
TEST_F(JournalFormat, forgedHeadersAreNeverTakenForAStick) {
  struct Case {
    const char* Name;
    void (*Forge)(std::vector<uint8_t>&);
    Reading Expected;
  } cases[] = {
      {"a newer version", [](std::vector<uint8_t>& b) { putLe64(&b[VersionAt], 5); }, Newer},
      {"the largest version", [](std::vector<uint8_t>& b) { putLe64(&b[VersionAt], ~uint64_t{0}); },
       Newer},
      {"a newer version that holds nothing yet",
       [](std::vector<uint8_t>& b) {
         b.resize(Block);
         putLe64(&b[VersionAt], 5);
       },
       Newer},
      {"version 0", [](std::vector<uint8_t>& b) { putLe64(&b[VersionAt], 0); }, Damaged},
      {"identity longer than the header",
       [](std::vector<uint8_t>& b) { putLe64(&b[IdentityLengthAt], ChecksumAt - IdentityAt + 1); },
       Damaged},
      {"identity cut inside a field",
       [](std::vector<uint8_t>& b) {
         putLe64(&b[IdentityLengthAt], getLe64(&b[IdentityLengthAt]) - 1);
       },
       Damaged},
      {"an unknown field", [](std::vector<uint8_t>& b) { b[IdentityAt] = 9; }, Damaged},
      {"a field twice", [](std::vector<uint8_t>& b) { b[IdentityAt] = 2; }, Damaged},
      {"no fields at all", [](std::vector<uint8_t>& b) { putLe64(&b[IdentityLengthAt], 0); },
       Damaged},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = written;
    c.Forge(bytes);
    reseal(bytes);
    Reading reading = readBack(bytes);
    EXPECT_EQ(reading, c.Expected) << c.Name << ": " << ReadingNames[reading];
  }
}

// The identity as one text, its fields joined by '|', as the first
// version of the format kept it.
TEST_F(JournalFormat, aJournalOfTheFirstVersionIsStillRead) {
  auto firstVersion = [this](const std::string& joined) {
    std::vector<uint8_t> bytes = written;
    bytes.erase(bytes.begin() + Block, bytes.begin() + 2 * Block);
    std::fill(bytes.begin() + IdentityAt, bytes.begin() + Block, 0);
    putLe64(&bytes[VersionAt], 1);
    putLe64(&bytes[IdentityLengthAt], joined.size());
    std::memcpy(&bytes[IdentityAt], joined.data(), joined.size());
    reseal(bytes);
    return bytes;
  };
  StickIdentity plain = Stick;
  plain.Salt = 0;
  plain.Sample.clear();
  plain.Name = "/dev/disk/by-id/usb-Fake_Stick_4C53-0:0";
  plain.Vendor = "Fake";
  plain.Model = "Stick";
  writeFile(firstVersion(plain.Name + "|Fake|Stick|4C53|1000000|00ff00ff00ff00ff"));
  std::vector<LeftJournal> left = findLeftJournals();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Condition, JournalWhole);
  EXPECT_TRUE(sameStick(left[0].Stick, plain));
  EXPECT_EQ(left[0].Ranges.size(), Ranges.size());
  // A text that does not split into its six fields, or whose size is not
  // the header's, names no stick.
  for (const char* joined : {"/dev/sdb|Fake|Stick|Pro|4C53|1000000|00ff00ff00ff00ff",
                             "/dev/sdb|Fake|Stick|4C53|999999|00ff00ff00ff00ff"}) {
    EXPECT_EQ(readBack(firstVersion(joined)), Damaged) << joined;
  }
}
