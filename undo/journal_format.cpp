#include "undo/journal_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "record/le_bytes.h"
#include "record/mix.h"
#include "undo/journal_identity.h"

namespace {

// The file: a header block, the sample block, the tally's page, then per
// range an entry block and the range's content or a fill block, with
// release blocks between them. Blocks are one sector; words are
// little-endian. Every version
// keeps the magic, the version and the header's checksum where they are:
// by them a journal of a newer format is told from a damaged one.
constexpr int64_t BlockBytes = JournalBlockBytes;
constexpr char HeaderMagic[8] = {'M', 'V', 'L', 'G', 'J', 'R', 'N', 'L'};
constexpr char EntryMagic[8] = {'M', 'V', 'L', 'G', 'E', 'N', 'T', 'R'};
constexpr char FillMagic[8] = {'M', 'V', 'L', 'G', 'F', 'I', 'L', 'L'};
constexpr char ReleaseMagic[8] = {'M', 'V', 'L', 'G', 'R', 'E', 'L', 'S'};
constexpr char SampleMagic[8] = {'M', 'V', 'L', 'G', 'S', 'M', 'P', 'L'};
constexpr char TallyMagic[8] = {'M', 'V', 'L', 'G', 'T', 'A', 'L', 'Y'};
// 1: the identity as one text, its fields joined by '|'; 2: its fields
// each on their own; 3: fills and releases besides the entries; 4: the
// sample block behind the header; 5: the tally, and the entries behind
// its page.
constexpr uint64_t JournalVersion = 5;
constexpr uint64_t SampleVersion = 4;
constexpr uint64_t ReleasesVersion = 3;
constexpr uint64_t FieldsIdentityVersion = 2;
constexpr uint64_t JoinedIdentityVersion = 1;

// The header block.
constexpr size_t HeaderMagicAt = 0;
constexpr size_t HeaderSectorsAt = 8;  // the stick's size
constexpr size_t HeaderVersionAt = 16;
constexpr size_t HeaderCreatedAt = 24;  // seconds since 1970
constexpr size_t HeaderIdentityLengthAt = 32;
constexpr size_t HeaderIdentityAt = 40;  // the identity's fields, up to the checksum

// An entry block, in front of its content.
constexpr size_t EntryMagicAt = 0;
constexpr size_t EntryFirstAt = 8;        // the range's first sector
constexpr size_t EntryCountAt = 16;       // its sectors, never 0
constexpr size_t EntryContentSumAt = 24;  // of the content, seeded with the first sector

// A fill block: first and count as in an entry, then the byte.
constexpr size_t FillByteAt = 24;

// The sample block: the run's salt, how many hashes, the hashes.
constexpr size_t SampleSaltAt = 8;
constexpr size_t SampleCountAt = 16;
constexpr size_t SampleHashesAt = 24;

// The tally block: the offset up to which the file was on stable storage
// when it was written, a block boundary.
constexpr size_t TallyEndAt = 8;

// A release block: how many spans, then each as first and count.
constexpr size_t ReleaseCountAt = 8;
constexpr size_t ReleaseSpansAt = 16;

// Every kind of block ends in a checksum of the bytes in front of it.
constexpr size_t ChecksumAt = 504;
static_assert(ReleaseSpansAt + 16 * SpansPerRelease <= ChecksumAt);
static_assert(SampleHashesAt + 8 * StickSampleCount <= ChecksumAt);
constexpr size_t MaxIdentity = ChecksumAt - HeaderIdentityAt;

static_assert(2 * IdentityFields + MaxStickNameBytes + 4 * MaxStickWordBytes <= MaxIdentity);
static_assert(MaxStickNameBytes <= 255 && MaxStickWordBytes <= 255);

// Content is read back for its checksum a chunk at a time.
constexpr uint64_t ChunkBytes = 1024 * 1024;

// FNV-1a, finished with the mixing step so that a torn block of zeros
// never passes for a checksum of zeros.
uint64_t checksum(const uint8_t* data, uint64_t bytes, uint64_t seed) {
  return mixBits(fnv1a(data, bytes, FnvOffsetBasis ^ seed));
}

bool parseHeader(const uint8_t* header, LeftJournal* journal) {
  uint64_t version = getLe64(header + HeaderVersionAt);
  uint64_t length = getLe64(header + HeaderIdentityLengthAt);
  if (length > MaxIdentity) return false;
  journal->Stick.Sectors = getLe64(header + HeaderSectorsAt);
  const uint8_t* identity = header + HeaderIdentityAt;
  if (version == JoinedIdentityVersion) {
    return parseJoinedIdentity(Text(reinterpret_cast<const char*>(identity), length),
                               &journal->Stick);
  }
  return (version == FieldsIdentityVersion || version == ReleasesVersion ||
          version == SampleVersion || version == JournalVersion) &&
         parseIdentity(identity, length, &journal->Stick);
}

bool blockWhole(const uint8_t* block) {
  return getLe64(block + ChecksumAt) == checksum(block, ChecksumAt, 0);
}

bool parseSample(const uint8_t* block, StickIdentity* stick) {
  if (std::memcmp(block, SampleMagic, sizeof SampleMagic) != 0 || !blockWhole(block)) return false;
  uint64_t count = getLe64(block + SampleCountAt);
  if (count == 0 || count > StickSampleCount) return false;
  stick->Salt = getLe64(block + SampleSaltAt);
  stick->Sample.clear();
  for (uint64_t i = 0; i < count; ++i)
    stick->Sample.push_back(getLe64(block + SampleHashesAt + 8 * i));
  return true;
}

// How far the tally says the file was durable; 0 when the block is torn,
// unreadable or says what no journal could, and today's rules hold.
int64_t tallyEnd(const uint8_t* block) {
  if (std::memcmp(block, TallyMagic, sizeof TallyMagic) != 0 || !blockWhole(block)) return 0;
  uint64_t end = getLe64(block + TallyEndAt);
  bool boundary = end >= static_cast<uint64_t>(JournalHeadBytes) && end % BlockBytes == 0 &&
                  end <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return boundary ? static_cast<int64_t>(end) : 0;
}

// An entry whose content lies in the file behind it.
struct ContentEntry {
  uint64_t First;
  uint64_t Count;
  int64_t Offset;
  uint64_t Sum;
};

bool contentWhole(int fd, const ContentEntry& entry, std::vector<uint8_t>& chunk) {
  uint64_t bytes = entry.Count * SectorSize;
  uint64_t sum = entry.First;
  for (uint64_t done = 0; done < bytes; done += ChunkBytes) {
    uint64_t n = std::min(ChunkBytes, bytes - done);
    if (!readFileAt(fd, chunk.data(), n, entry.Offset + static_cast<int64_t>(done))) return false;
    sum = checksum(chunk.data(), n, sum);
  }
  return sum == entry.Sum;
}

// A block read back, whole and saying what a journal of the stick could.
bool blockTrusted(const uint8_t* block, int64_t at, uint64_t sectors, JournalEntry* entry) {
  if (!describeJournalBlock(block, at, entry) || !blockWhole(block)) return false;
  if (entry->Kind == EntryRelease) return getLe64(block + ReleaseCountAt) <= SpansPerRelease;
  return entry->Count != 0 && entry->First < sectors && entry->Count <= sectors - entry->First;
}

bool allZeros(const uint8_t* block) {
  return std::all_of(block, block + BlockBytes, [](uint8_t b) { return b == 0; });
}

// What the blocks after the head hold.
struct Blocks {
  JournalPieces Pieces;
  std::vector<ContentEntry> Contents;
  size_t Fills = 0;
  size_t Unnamed = 0;  // damaged blocks that name nothing to trust
  int64_t End = 0;     // where the blocks read whole end
  bool Cut = false;    // an entry's content runs past the end of the file
};

// The blocks after the head, up to a last one torn by a kill. A damaged
// block cannot say where the next one starts: the blocks behind it are
// looked at one by one until one is whole again. Content that runs past
// the end of the file is a cut when the tally says it was durable, else
// its entry is damaged.
void readBlocks(int fd, int64_t first, int64_t size, int64_t tally, uint64_t sectors,
                Blocks* blocks) {
  bool lost = false;  // inside what a damaged block held
  int64_t at = first;
  blocks->End = at;
  while (at + BlockBytes <= size) {
    uint8_t block[BlockBytes];
    JournalEntry entry{};
    if (!readFileAt(fd, block, BlockBytes, at)) {
      ++blocks->Unnamed;
      return;
    }
    if (!blockTrusted(block, at, sectors, &entry)) {
      // A torn last entry was never synced, and no sector was changed
      // after it: its header, written last, is still all zeros. Anything
      // else is damage.
      bool zeros = allZeros(block);
      if (zeros && !lost) return;
      if (!zeros && !lost) ++blocks->Unnamed;
      lost = true;
      at += BlockBytes;
      blocks->End = at;
      continue;
    }
    lost = false;
    int64_t blockAt = at;
    at += BlockBytes;
    if (entry.Kind == EntryRelease) {
      uint64_t spans = getLe64(block + ReleaseCountAt);
      for (uint64_t i = 0; i < spans; ++i) {
        const uint8_t* span = block + ReleaseSpansAt + 16 * i;
        releasePieces(blocks->Pieces, getLe64(span), getLe64(span + 8));
      }
    } else if (entry.Kind == EntryFill) {
      holdPieces(blocks->Pieces, entry.First, entry.Count,
                 {entry.Count, -1, entry.Fill, blocks->Fills++, false});
    } else {
      bool beyond = entry.Count > static_cast<uint64_t>(size - at) / SectorSize;
      if (beyond && tally > blockAt) {
        blocks->End = blockAt;
        blocks->Cut = true;
        return;
      }
      blocks->Contents.push_back({entry.First, entry.Count, at, entry.ContentSum});
      holdPieces(blocks->Pieces, entry.First, entry.Count,
                 {entry.Count, at, 0, blocks->Contents.size() - 1, beyond});
      if (beyond) {
        blocks->End = blockAt;
        return;
      }
      at += static_cast<int64_t>(entry.Count * SectorSize);
    }
    blocks->End = at;
  }
}

// Only content still to put back must be whole: released content may
// have given its space on the host back. The pieces of content that is
// not are damaged; gives how many entries have damaged pieces.
size_t checkContent(int fd, Blocks* blocks) {
  std::vector<int> whole(blocks->Contents.size(), -1);
  std::vector<uint8_t> chunk(ChunkBytes);
  std::vector<bool> counted(blocks->Contents.size(), false);
  size_t damaged = 0;
  for (auto& [first, piece] : blocks->Pieces) {
    if (piece.Offset < 0) continue;
    if (whole[piece.Entry] < 0) {
      whole[piece.Entry] = !piece.Damaged && contentWhole(fd, blocks->Contents[piece.Entry], chunk);
    }
    if (whole[piece.Entry] == 0) piece.Damaged = true;
    if (piece.Damaged && !counted[piece.Entry]) {
      counted[piece.Entry] = true;
      ++damaged;
    }
  }
  return damaged;
}

int readJournal(int fd, LeftJournal* journal) {
  uint8_t header[BlockBytes];
  if (!readFileAt(fd, header, BlockBytes, 0) ||
      std::memcmp(header + HeaderMagicAt, HeaderMagic, sizeof HeaderMagic) != 0 ||
      getLe64(header + ChecksumAt) != checksum(header, ChecksumAt, 0)) {
    return JournalDamaged;
  }
  uint64_t version = getLe64(header + HeaderVersionAt);
  if (version > JournalVersion) return JournalNewer;
  journal->Created = getLe64(header + HeaderCreatedAt);
  struct stat info {};
  if (!parseHeader(header, journal) || fstat(fd, &info) != 0) return JournalDamaged;
  JournalDamage& damage = journal->Damage;
  int64_t entriesAt = BlockBytes;
  int64_t tally = 0;
  if (version >= SampleVersion) {
    // Without its sample the stick is told as a journal before the sample
    // was: by its header alone.
    uint8_t sample[BlockBytes];
    if (!readFileAt(fd, sample, BlockBytes, BlockBytes) || !parseSample(sample, &journal->Stick)) {
      damage.Sample = true;
      journal->Stick.Salt = 0;
      journal->Stick.Sample.clear();
    }
    entriesAt = 2 * BlockBytes;
  }
  if (version == JournalVersion) {
    // The head was durable before the file got its name: one shorter
    // than that lost its tail.
    if (info.st_size < JournalHeadBytes) return JournalCut;
    uint8_t block[BlockBytes];
    if (readFileAt(fd, block, BlockBytes, JournalTallyAt)) tally = tallyEnd(block);
    damage.Tally = tally == 0;
    entriesAt = JournalHeadBytes;
  }
  Blocks blocks;
  readBlocks(fd, entriesAt, info.st_size, tally, journal->Stick.Sectors, &blocks);
  damage.Entries = checkContent(fd, &blocks) + blocks.Unnamed;
  damage.Unnamed = blocks.Unnamed > 0;
  damage.Sectors = damagedPieces(blocks.Pieces);
  journal->Ranges = piecesToPutBack(blocks.Pieces);
  // More whole than the tally says is a tally whose write was lost: the
  // entries carry their own checksums.
  if (blocks.Cut || tally > blocks.End) return JournalCut;
  return journalDamaged(damage) ? JournalPartlyDamaged : JournalWhole;
}

}  // namespace

void formatJournalHeader(const StickIdentity& stick, uint64_t created, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block + HeaderMagicAt, HeaderMagic, sizeof HeaderMagic);
  putLe64(block + HeaderSectorsAt, stick.Sectors);
  putLe64(block + HeaderVersionAt, JournalVersion);
  putLe64(block + HeaderCreatedAt, created);
  putLe64(block + HeaderIdentityLengthAt, putIdentity(stick, block + HeaderIdentityAt));
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

void formatJournalSample(const StickIdentity& stick, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block, SampleMagic, sizeof SampleMagic);
  putLe64(block + SampleSaltAt, stick.Salt);
  size_t count = std::min(stick.Sample.size(), StickSampleCount);
  putLe64(block + SampleCountAt, count);
  for (size_t i = 0; i < count; ++i) putLe64(block + SampleHashesAt + 8 * i, stick.Sample[i]);
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

void formatJournalEntry(uint64_t first, uint64_t count, const uint8_t* content, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block + EntryMagicAt, EntryMagic, sizeof EntryMagic);
  putLe64(block + EntryFirstAt, first);
  putLe64(block + EntryCountAt, count);
  putLe64(block + EntryContentSumAt, checksum(content, count * SectorSize, first));
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

void formatJournalTally(int64_t end, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block, TallyMagic, sizeof TallyMagic);
  putLe64(block + TallyEndAt, static_cast<uint64_t>(end));
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

void formatJournalFill(uint64_t first, uint64_t count, uint8_t fill, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block + EntryMagicAt, FillMagic, sizeof FillMagic);
  putLe64(block + EntryFirstAt, first);
  putLe64(block + EntryCountAt, count);
  putLe64(block + FillByteAt, fill);
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

void formatJournalRelease(const JournalSpan* spans, size_t count, uint8_t* block) {
  std::fill(block, block + BlockBytes, 0);
  std::memcpy(block + EntryMagicAt, ReleaseMagic, sizeof ReleaseMagic);
  putLe64(block + ReleaseCountAt, count);
  for (size_t i = 0; i < count && i < SpansPerRelease; ++i) {
    putLe64(block + ReleaseSpansAt + 16 * i, spans[i].First);
    putLe64(block + ReleaseSpansAt + 16 * i + 8, spans[i].Count);
  }
  putLe64(block + ChecksumAt, checksum(block, ChecksumAt, 0));
}

bool describeJournalBlock(const uint8_t* block, int64_t at, JournalEntry* entry) {
  *entry = JournalEntry{
      EntryContent,    getLe64(block + EntryFirstAt),     getLe64(block + EntryCountAt), 0,
      at + BlockBytes, getLe64(block + EntryContentSumAt)};
  if (std::memcmp(block + EntryMagicAt, EntryMagic, sizeof EntryMagic) == 0) return true;
  entry->Offset = -1;
  entry->ContentSum = 0;
  if (std::memcmp(block + EntryMagicAt, FillMagic, sizeof FillMagic) == 0) {
    entry->Kind = EntryFill;
    entry->Fill = block[FillByteAt];
    return true;
  }
  entry->Kind = EntryRelease;
  entry->First = entry->Count = 0;
  return std::memcmp(block + EntryMagicAt, ReleaseMagic, sizeof ReleaseMagic) == 0;
}

uint64_t journalContentSum(uint64_t first, const uint8_t* data, uint64_t bytes) {
  return checksum(data, bytes, first);
}

bool journalDamaged(const JournalDamage& damage) {
  return damage.Entries > 0 || damage.Sample || damage.Tally;
}

int parseJournal(int fd, LeftJournal* journal) {
  journal->Ranges.clear();
  journal->Damage = JournalDamage{};
  journal->Condition = readJournal(fd, journal);
  if (journal->Condition == JournalDamaged || journal->Condition == JournalNewer) {
    journal->Ranges.clear();
    journal->Damage = JournalDamage{};
  }
  return journal->Condition;
}

bool readFileAt(int fd, uint8_t* data, uint64_t bytes, int64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t n = pread(fd, data + done, bytes - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}
