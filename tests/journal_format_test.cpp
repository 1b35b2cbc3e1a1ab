// The journal's parser against damage: every single-byte flip of the
// header, of an entry and of content, every cut of the file under each
// kind of tally, and headers forged with a good checksum. A journal is
// read whole, as torn at an entry boundary (its first ranges, each with
// its own content), as cut short of its tally (the same), as damaged, or
// as of a newer format; never with other ranges or other content, and
// only a whole one that holds nothing is removed.
#include "undo/journal_format.h"

#include <dirent.h>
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

constexpr size_t Head = JournalHeadBytes;

// Where each entry block starts, and the end of the file: behind the
// header, the sample block and the tally's page.
std::vector<size_t> boundaries() {
  std::vector<size_t> at{Head};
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

// The bytes of this run's own journal, as they are now.
std::vector<uint8_t> ownJournal() {
  std::string directory = testStateDirectory();
  DIR* handle = opendir(directory.c_str());
  std::string name;
  while (const dirent* entry = readdir(handle)) {
    if (std::string(entry->d_name).find(".journal") != std::string::npos) name = entry->d_name;
  }
  closedir(handle);
  std::ifstream file(directory + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void setTally(std::vector<uint8_t>& bytes, size_t end) {
  formatJournalTally(static_cast<int64_t>(end), &bytes[JournalTallyAt]);
}

// The file as a version before this one wrote it: without the tally's
// page, and without the sample block before version 4.
std::vector<uint8_t> olderVersion(std::vector<uint8_t> bytes, uint64_t version);
size_t olderHead(uint64_t version) { return (version >= 4 ? 2 : 1) * Block; }

void reseal(std::vector<uint8_t>& bytes) {
  putLe64(&bytes[ChecksumAt], mixBits(fnv1a(bytes.data(), ChecksumAt)));
}

bool sameStick(const StickIdentity& a, const StickIdentity& b) {
  return a.Name == b.Name && a.Vendor == b.Vendor && a.Model == b.Model && a.Serial == b.Serial &&
         a.Sectors == b.Sectors && a.Fingerprint == b.Fingerprint && a.Salt == b.Salt &&
         a.Sample == b.Sample;
}

enum Reading { Damaged, Newer, Torn, Whole, Cut, Partly, Wrong };

const char* const ReadingNames[] = {"damaged", "newer", "torn", "whole", "cut", "partly", "WRONG"};

// What the next start makes of a file.
struct Read {
  Reading How = Wrong;
  std::vector<size_t> Back;  // which of Ranges it writes back, in order
  JournalDamage Damage;
};

std::string describe(const Read& read) {
  std::string text = ReadingNames[read.How];
  text += ", back:";
  for (size_t i : read.Back) text += " " + std::to_string(i);
  text += ", lost:";
  for (const JournalSpan& span : read.Damage.Sectors) {
    text += " " + std::to_string(span.First) + "+" + std::to_string(span.Count);
  }
  text += ", entries " + std::to_string(read.Damage.Entries);
  if (read.Damage.Unnamed) text += ", unnamed";
  if (read.Damage.Sample) text += ", sample";
  if (read.Damage.Tally) text += ", tally";
  return text;
}

// Every range it writes back must be one of Ranges, in their order, with
// its own content; head: where the file's version has its entries.
Read readJournalBack(const std::vector<uint8_t>& bytes, size_t head = Head) {
  writeFile(bytes);
  Read read;
  std::vector<LeftJournal> left = findLeftJournals();
  bool kept = access(journalPath().c_str(), F_OK) == 0;
  if (left.empty()) {
    read.How = kept ? Wrong : Torn;  // removed: nothing outstanding
    return read;
  }
  if (left.size() != 1 || !kept) return read;
  const LeftJournal& journal = left[0];
  read.Damage = journal.Damage;
  bool nothing = journal.Ranges.empty() && !journalDamaged(journal.Damage);
  if (journal.Condition == JournalDamaged || journal.Condition == JournalNewer) {
    if (nothing) read.How = journal.Condition == JournalDamaged ? Damaged : Newer;
    return read;
  }
  std::vector<size_t> at = boundaries();
  for (size_t& boundary : at) boundary -= Head - head;
  size_t next = 0;
  for (const JournalRange& range : journal.Ranges) {
    while (next < Ranges.size() && Ranges[next].First != range.First) ++next;
    if (next == Ranges.size()) return read;
    std::vector<uint8_t> expected = contentOf(Ranges[next]);
    std::vector<uint8_t> content(expected.size());
    if (range.Count != Ranges[next].Count ||
        range.Offset != static_cast<int64_t>(at[next] + Block) ||
        !leftJournalRead(journal, range.Offset, content.size(), content.data()) ||
        content != expected) {
      return read;
    }
    read.Back.push_back(next++);
  }
  // Before the sample block, a journal kept neither the salt nor the
  // sample; with it damaged, it keeps neither either.
  StickIdentity stick = Stick;
  if (head < 2 * Block || journal.Damage.Sample) {
    stick.Salt = 0;
    stick.Sample.clear();
  }
  if (!sameStick(journal.Stick, stick)) return read;
  if (journal.Condition == JournalCut) {
    read.How = Cut;
  } else if (journal.Condition == JournalPartlyDamaged) {
    read.How = journalDamaged(journal.Damage) ? Partly : Wrong;
  } else if (journal.Condition == JournalWhole && !journalDamaged(journal.Damage)) {
    read.How = journal.Ranges.size() == Ranges.size() ? Whole : Torn;
  }
  return read;
}

// The reading alone, for a file that is whole up to where it stops: the
// ranges it writes back are the first ones.
Reading readBack(const std::vector<uint8_t>& bytes, size_t* rangesRead = nullptr,
                 size_t head = Head) {
  Read read = readJournalBack(bytes, head);
  if (rangesRead != nullptr) *rangesRead = read.Back.size();
  for (size_t i = 0; i < read.Back.size(); ++i) {
    if (read.Back[i] != i) return Wrong;
  }
  return read.How;
}

std::vector<uint8_t> olderVersion(std::vector<uint8_t> bytes, uint64_t version) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(olderHead(version)),
              bytes.begin() + static_cast<std::ptrdiff_t>(Head));
  putLe64(&bytes[VersionAt], version);
  reseal(bytes);
  return bytes;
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

// One flipped byte loses only what it hits. In an entry's content: that
// range, named. In an entry's block: that range, which the block can no
// longer name; the next whole block is found behind it. In the sample:
// the stick is told by its header alone; in the tally: a cut cannot be
// told. Every range whose checksum holds comes back either way; only a
// damaged header, which names the stick, leaves nothing to write back.
TEST_F(JournalFormat, aFlippedByteLosesOnlyWhatItHits) {
  std::vector<size_t> at = boundaries();
  const std::vector<size_t> all{0, 1, 2};
  struct Area {
    const char* Name;
    size_t From, To;
    Reading How;
    std::vector<size_t> Back;
    std::vector<JournalSpan> Lost;
    bool Unnamed, Sample, Tally;
  } areas[] = {
      {"header", 0, Block, Damaged, {}, {}, false, false, false},
      {"sample", Block, 2 * Block, Partly, all, {}, false, true, false},
      {"tally", JournalTallyAt, JournalTallyAt + Block, Partly, all, {}, false, false, true},
      {"first entry", at[0], at[0] + Block, Partly, {1, 2}, {}, true, false, false},
      {"first content", at[0] + Block, at[1], Partly, {1, 2}, {{999999, 1}}, false, false, false},
      {"middle entry", at[1], at[1] + Block, Partly, {0, 2}, {}, true, false, false},
      {"middle content", at[1] + Block, at[2], Partly, {0, 2}, {{2048, 3}}, false, false, false},
      {"last entry", at[2], at[2] + Block, Partly, {0, 1}, {}, true, false, false},
      {"last content", at[2] + Block, at[3], Partly, {0, 1}, {{500000, 2}}, false, false, false},
  };
  for (const Area& area : areas) {
    size_t entries = area.Unnamed || !area.Lost.empty() ? 1 : 0;
    for (size_t offset = area.From; offset < area.To; ++offset) {
      for (int flip : {0x01, 0x80, 0xff}) {
        std::vector<uint8_t> bytes = written;
        bytes[offset] ^= static_cast<uint8_t>(flip);
        Read read = readJournalBack(bytes);
        std::string lost;
        for (const JournalSpan& span : read.Damage.Sectors) lost += std::to_string(span.First);
        std::string expectedLost;
        for (const JournalSpan& span : area.Lost) expectedLost += std::to_string(span.First);
        bool count = read.Damage.Sectors.size() == area.Lost.size() &&
                     (area.Lost.empty() || read.Damage.Sectors[0].Count == area.Lost[0].Count);
        bool right = read.How == area.How && read.Back == area.Back && lost == expectedLost &&
                     count && read.Damage.Entries == entries &&
                     read.Damage.Unnamed == area.Unnamed && read.Damage.Sample == area.Sample &&
                     read.Damage.Tally == area.Tally;
        ASSERT_TRUE(right) << area.Name << ", byte " << offset << " ^ " << flip << ": "
                           << describe(read);
      }
    }
  }
}

// Short of its header: damaged. Short of the head, or of where the tally
// says the file was durable: cut, with the entries before the cut. Up to
// or beyond it, as after a kill: inside an entry block the entries before
// it, inside content those too, with that entry damaged. Under a torn
// tally the same, but damaged in part: whether it was cut cannot be told.
TEST_F(JournalFormat, everyCutIsToldByTheTally) {
  std::vector<size_t> at = boundaries();
  struct Tally {
    const char* Name;
    size_t End;
    bool Torn;
  } tallies[] = {
      {"as written", at.back(), false},
      // Its write after the last sync lost in a power cut.
      {"of the sync before", at[1], false},
      {"of the head", Head, false},
      {"torn", at.back(), true},
  };
  for (const Tally& tally : tallies) {
    std::vector<uint8_t> base = written;
    setTally(base, tally.End);
    if (tally.Torn) base[JournalTallyAt + 200] ^= 0x20;
    for (size_t length = 0; length <= written.size(); ++length) {
      size_t entries = 0;
      while (entries + 1 < at.size() && at[entries + 1] <= length) ++entries;
      Reading expected = Damaged;
      bool inContent = entries < Ranges.size() && length >= at[entries] + Block;
      if (length < Block) {
        expected = Damaged;
      } else if (length < Head) {
        expected = Cut;
        entries = 0;
      } else if (!tally.Torn && tally.End > at[entries]) {
        expected = Cut;
      } else if (tally.Torn || inContent) {
        expected = Partly;
      } else {
        expected = entries == Ranges.size() ? Whole : Torn;
      }
      std::vector<uint8_t> bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(length));
      size_t ranges = 0;
      Reading reading = readBack(bytes, &ranges);
      ASSERT_EQ(reading, expected)
          << tally.Name << ", cut at " << length << ": " << ReadingNames[reading];
      if (reading != Damaged) {
        ASSERT_EQ(ranges, entries) << tally.Name << ", cut at " << length;
      }
      if (reading == Partly && inContent) {
        Read read = readJournalBack(bytes);
        ASSERT_EQ(read.Damage.Sectors.size(), 1u) << tally.Name << ", cut at " << length;
        EXPECT_EQ(read.Damage.Sectors[0].First, Ranges[entries].First);
        EXPECT_EQ(read.Damage.Sectors[0].Count, Ranges[entries].Count);
      }
    }
  }
}

TEST_F(JournalFormat, aLastEntryTornByAKillIsLeftOut) {
  // The content is written before its entry block: killed in between, the
  // block is still zeros and nothing of its range was changed on the stick.
  // The tally is still the last sync's then; had it counted the block,
  // the file lost what was durable.
  std::vector<size_t> at = boundaries();
  for (size_t tally : {at[2], at[3]}) {
    std::vector<uint8_t> bytes = written;
    setTally(bytes, tally);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at[2]),
              bytes.begin() + static_cast<std::ptrdiff_t>(at[2] + Block), 0);
    size_t ranges = 0;
    EXPECT_EQ(readBack(bytes, &ranges), tally == at[2] ? Torn : Cut) << tally;
    EXPECT_EQ(ranges, 2u);
  }
}

// Each call's writes reach the file in the order it makes them; a power
// cut keeps some first ones of the last call. At no point is a journal
// cut, nor are the ranges of a sync lost.
TEST_F(JournalFormat, aPowerCutDuringAnAppendOrAClearIsNeverACut) {
  std::vector<size_t> at = boundaries();
  removeJournals();
  JournalProblem problem{};
  ASSERT_TRUE(openJournal(Stick, 1 << 20, &problem)) << journalProblemEnglish(problem);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_GE(journalAppend(Ranges[i].First, Ranges[i].Count, contentOf(Ranges[i]).data()), 0);
  }
  ASSERT_TRUE(journalSync());
  std::vector<uint8_t> synced = ownJournal();
  ASSERT_GE(journalAppend(Ranges[2].First, Ranges[2].Count, contentOf(Ranges[2]).data()), 0);
  std::vector<uint8_t> appended = ownJournal();
  ASSERT_TRUE(journalSync());
  std::vector<uint8_t> tallied = ownJournal();
  ASSERT_TRUE(journalClear());
  std::vector<uint8_t> cleared = ownJournal();
  closeJournal();
  ASSERT_EQ(cleared.size(), Head);
  // The content without its entry block: written first.
  std::vector<uint8_t> contentOnly = appended;
  std::fill(contentOnly.begin() + static_cast<std::ptrdiff_t>(at[2]),
            contentOnly.begin() + static_cast<std::ptrdiff_t>(at[2] + Block), 0);
  // The clear's tally without its truncation.
  std::vector<uint8_t> talliedBack = tallied;
  std::copy(cleared.begin() + JournalTallyAt, cleared.begin() + JournalTallyAt + Block,
            talliedBack.begin() + JournalTallyAt);
  struct Written {
    const char* Name;
    const std::vector<uint8_t>* Bytes;
    Reading Expected;
    size_t Ranges;
  } states[] = {
      {"synced", &synced, Torn, 2},
      {"the append's content", &contentOnly, Torn, 2},
      {"the append's entry block", &appended, Whole, 3},
      {"its sync and the tally after it", &tallied, Whole, 3},
      // Its ranges are back by then: written again, they change nothing.
      {"the clear's tally", &talliedBack, Whole, 3},
      // Nothing outstanding: removed.
      {"the clear's truncation", &cleared, Torn, 0},
  };
  for (const Written& state : states) {
    size_t ranges = 0;
    Reading reading = readBack(*state.Bytes, &ranges);
    EXPECT_EQ(reading, state.Expected) << state.Name << ": " << ReadingNames[reading];
    EXPECT_EQ(ranges, state.Ranges) << state.Name;
  }
}

// Headers with a good checksum that this version did not write.
TEST_F(JournalFormat, forgedHeadersAreNeverTakenForAStick) {
  struct Case {
    const char* Name;
    void (*Forge)(std::vector<uint8_t>&);
    Reading Expected;
  } cases[] = {
      {"a newer version", [](std::vector<uint8_t>& b) { putLe64(&b[VersionAt], 6); }, Newer},
      {"the largest version", [](std::vector<uint8_t>& b) { putLe64(&b[VersionAt], ~uint64_t{0}); },
       Newer},
      {"a newer version that holds nothing yet",
       [](std::vector<uint8_t>& b) {
         b.resize(Block);
         putLe64(&b[VersionAt], 6);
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
    std::vector<uint8_t> bytes = olderVersion(written, 1);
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

// Without a tally, as before it came: whole, torn at an entry boundary
// as after a kill; cut inside content, that entry is damaged and the ones
// before it come back. A file cut at an entry boundary cannot be told
// from a torn one there.
TEST_F(JournalFormat, journalsOfTheVersionsBeforeTheTallyAreReadAsBefore) {
  std::vector<size_t> at = boundaries();
  for (uint64_t version : {2u, 3u, 4u}) {
    std::vector<uint8_t> old = olderVersion(written, version);
    size_t head = olderHead(version);
    struct Cut {
      size_t Length;
      Reading Expected;
      size_t Ranges;
    } cuts[] = {
        {old.size(), Whole, 3},
        {at[2] - Head + head, Torn, 2},
        {at[2] - Head + head + 100, Torn, 2},
        {at[2] - Head + head + Block + 100, Partly, 2},
        {head, Torn, 0},
    };
    for (const Cut& cut : cuts) {
      std::vector<uint8_t> bytes(old.begin(),
                                 old.begin() + static_cast<std::ptrdiff_t>(cut.Length));
      size_t ranges = 0;
      Reading reading = readBack(bytes, &ranges, head);
      EXPECT_EQ(reading, cut.Expected)
          << "version " << version << ", cut at " << cut.Length << ": " << ReadingNames[reading];
      EXPECT_EQ(ranges, cut.Ranges) << "version " << version << ", cut at " << cut.Length;
    }
  }
}
