// Whole runs of the program's real entry on simulated drives, with the
// keyboard scripted, in this process.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "disk/sim_disk.h"

struct ScriptStep {
  std::string Bytes;             // what the keyboard sends, in one burst
  std::function<void()> Action;  // or something that happens meanwhile
};

struct RunOutcome {
  bool Ended = false;  // the process would have ended
  bool Stuck = false;  // it waited for a key the script did not have
  int ExitCode = -1;
  int Signal = 0;         // ended by this signal after an interrupt
  int ReleasedGone = -1;  // terminalRelease argument, when called
};

// Keys as the terminal sends them.
namespace keys {
inline const std::string Up = "\x1b[A";
inline const std::string Down = "\x1b[B";
inline const std::string Left = "\x1b[D";
inline const std::string Right = "\x1b[C";
inline const std::string F1 = "\x1bOP";
inline const std::string Enter = "\r";
inline const std::string Space = " ";
inline const std::string Escape = "\x1b";
}  // namespace keys

extern std::deque<ScriptStep> Script;
// Called as the scripted keyboard takes up each step, before its action
// runs or its bytes go out: the program is waiting for the keyboard there.
// Null unless a test sets it.
extern void (*ScriptStepHook)(const ScriptStep& step);

// Each session starts with an empty state directory of its own (the
// journals), unless KeepJournals is set for it.
RunOutcome runSession(const std::vector<ScriptStep>& steps);
// The same around another entry of the program (one that never returns).
RunOutcome runEntry(const std::vector<ScriptStep>& steps, void (*entry)());
extern bool KeepJournals;
// Where the spread probes of a session's area checks fall: the same in
// every session unless a test sets another seed (0: drawn, as in a real
// run). It holds until it is set again.
constexpr uint64_t DefaultProbeSeed = 0x5EED5EED5EED5EEDULL;
extern uint64_t SessionProbeSeed;
std::string testStateDirectory();
void removeJournals();
// Changes the header block of the journal file at path and gives it a
// checksum that matches again: a journal as another writer made it.
void rewriteJournalHeader(const std::string& path, const std::function<void(uint8_t*)>& change);

// The screen afterwards.
// Journals of the versions before the stick's sample block had neither
// it nor the tally: both go, and what follows moves up.
void dropSampleBlock(const std::string& path);
// Those of the version before the tally had the sample alone.
void dropTallyPage(const std::string& path);

std::string screenRow(int row);         // 80 bytes
int screenColour(int row, int column);  // attribute
int screenForeground(int row, int column);
std::string screenText();              // all rows, '\n' between
int findRow(const std::string& text);  // first row containing it, 0 if none

// Every sector of a drive, as a read would see it now, equals what it
// held before (sectors listed in except aside); gives the first that
// differs or ~0.
uint64_t firstChangedSector(const SimDrive& drive, const std::vector<uint64_t>& except = {});
// Sectors first.. of a user's data: not one repeated byte, which a
// fake's lost write reads as.
void putUserData(SimDrive& drive, uint64_t first, uint64_t count);
// The sectors first, first + 1, ... as a set.
std::set<uint64_t> sectorsFrom(uint64_t first, uint64_t count);
// What every sector of a drive reads now, to hold against it afterwards,
// and the sectors that read otherwise than that now.
std::vector<std::array<uint8_t, 512>> contentOf(const SimDrive& drive);
std::vector<uint64_t> changedSectors(const SimDrive& drive,
                                     const std::vector<std::array<uint8_t, 512>>& before);

constexpr uint64_t None = ~uint64_t{0};

std::vector<ScriptStep> keysOf(std::initializer_list<std::string> keys);
// The keys of a run that tests drive 1 and gives this answer (and the
// second, when there is one) at the repair.
std::vector<ScriptStep> testFirstStick(const std::string& repair = "n",
                                       const std::string& second = "");
// Sectors of a drive's reads (write false) or writes (write true).
std::vector<uint64_t> transfersOf(int drive, bool write);
// The sectors the single-sector probes tested: a saving read followed by
// a test write of the same sector.
std::vector<uint64_t> probedSectors(int drive);
// A candidate's size line with its question at column 49.
std::string sizeLine(const std::string& megabytes);
int countRows(const std::string& text);
// The text filled with blanks to a whole row.
std::string padded(const std::string& text);
int countGlyphs(int row, uint8_t glyph);

// A stick as people meet them: MBR with partition at 2048, the given
// sizes in sectors.
SimDrive soundStick(uint64_t sectors);
// A volume's boot sector (its 55 AA) at lba, as a file system leaves it.
void pokeVolumeStart(SimDrive& drive, uint64_t lba);
SimDrive limboStick(uint64_t reported, uint64_t real);

// The window titles the run set, in order; "" where it put the old back.
extern std::vector<std::string> TitleLog;
// Every progress line of the run (a headless run's -v shows them).
extern std::vector<std::string> ProgressLog;
