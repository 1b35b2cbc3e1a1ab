// The undo journal's file format: a header block that names the stick,
// its sample, a tally of how far the file was made durable, then per
// range an entry block and the range's content, or a fill block for a
// range that was all one byte; and release blocks for what is back.
// Written by undo/journal.cpp; read back here, where anything that is not
// whole is told from a last entry torn by a kill, a file that lost its
// tail from one that holds all it was given, and a damaged block loses
// only what it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "record/run_state.h"
#include "undo/journal_pieces.h"
#include "undo/stick_identity.h"

constexpr int64_t JournalBlockBytes = SectorSize;
// The tally has a page of the host's file system to itself: rewritten
// after every sync, a torn write of it tears nothing else.
constexpr int64_t JournalTallyAt = 4096;
// A new journal's header, its sample block and its tally's page; the
// entries follow.
constexpr int64_t JournalHeadBytes = 2 * JournalTallyAt;

// The header block of a new journal for the stick.
void formatJournalHeader(const StickIdentity& stick, uint64_t created, uint8_t* block);
// The block behind it: the run's salt and the stick's sample.
void formatJournalSample(const StickIdentity& stick, uint8_t* block);
// The entry block in front of count sectors of content saved from first.
void formatJournalEntry(uint64_t first, uint64_t count, const uint8_t* content, uint8_t* block);

// The tally: the file up to end is on stable storage.
void formatJournalTally(int64_t end, uint8_t* block);

// A range whose every byte was fill before the run: its block alone.
void formatJournalFill(uint64_t first, uint64_t count, uint8_t fill, uint8_t* block);

constexpr size_t SpansPerRelease = 30;
// A block that releases up to SpansPerRelease spans: sectors that have
// their content back again.
void formatJournalRelease(const JournalSpan* spans, size_t count, uint8_t* block);

// What one block of a journal is, read at offset at.
enum JournalEntryKind { EntryContent = 0, EntryFill = 1, EntryRelease = 2 };
struct JournalEntry {
  int Kind;
  uint64_t First;  // of a content or fill entry
  uint64_t Count;
  uint8_t Fill;
  int64_t Offset;       // of the content behind it
  uint64_t ContentSum;  // of the content as it was kept
};
// False for anything but the block of an entry or a release.
bool describeJournalBlock(const uint8_t* block, int64_t at, JournalEntry* entry);
// The checksum a content entry keeps, for content read back (at most 1 MiB).
uint64_t journalContentSum(uint64_t first, const uint8_t* data, uint64_t bytes);

enum JournalCondition {
  JournalWhole = 0,  // its ranges can be written back
  // its header is damaged or unreadable: which stick it is of is not
  // known. Never written back, never removed, and no stick is tested
  // while it lies there.
  JournalDamaged = 1,
  JournalNewer = 2,  // of a newer format: never written back, never removed
  // whole, but in a directory others may write to: never written back, and
  // its stick is not tested
  JournalUnsafe = 3,
  // its tally says more was made durable than it holds whole: the tail is
  // lost. Its ranges before the cut can be written back, but sectors kept
  // after it may still be out.
  JournalCut = 4,
  // an entry, the sample or the tally is damaged (Damage says which): the
  // ranges whose checksums hold can be written back, the damaged ones not.
  JournalPartlyDamaged = 5,
};

// What of a journal with a known header is damaged.
struct JournalDamage {
  // Entries whose block or content does not match its checksum, and that
  // still held sectors to put back.
  size_t Entries = 0;
  // Their sectors, where the entry's block names them.
  std::vector<JournalSpan> Sectors;
  // Some of them are blocks that name nothing that can be trusted.
  bool Unnamed = false;
  // The sample block: the stick is told by its header alone.
  bool Sample = false;
  // The tally: whether the file lost a tail cannot be told.
  bool Tally = false;
};
bool journalDamaged(const JournalDamage& damage);

struct LeftJournal {
  Text Path;
  StickIdentity Stick;
  int Condition;
  // only of a whole, a cut or a partly damaged journal
  std::vector<JournalRange> Ranges;
  uint64_t Created = 0;  // by its header, seconds since 1970
  JournalDamage Damage;
};

// Reads the journal open at fd into *journal: its stick and its ranges, up
// to a last entry that a kill tore; past a damaged block, from the next
// whole one on. Gives its Condition, also left in it.
int parseJournal(int fd, LeftJournal* journal);

// pread until all bytes are in; false on an error or the end of the file.
bool readFileAt(int fd, uint8_t* data, uint64_t bytes, int64_t offset);
