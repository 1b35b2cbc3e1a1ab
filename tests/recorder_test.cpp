// The golden record: whole runs on simulated sticks, written down exactly
// (every screen the program waits on a key with, every transfer, how the
// run ended, what is left changed on each drive) and compared with
// tests/recorder/runs/NAME.txt, one file a run. Work that changes behaviour
// on purpose re-records with MEETVLAG_RECORD=1, and the diff shows the runs
// it changed and nothing else. tests/recorder/README.md reads the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_model.h"
#include "harness.h"

namespace {

const char* const GoldenPath = MEETVLAG_SOURCE_DIR "/tests/recorder/runs";
const char* const SectionMark = "=== run ";

// One row of the table below. The members are plain function pointers, so lambdas fit only without
// captures. recordRun calls SetUp after it has placed the system disk, which lets a row change or
// remove drive 0 too.
struct RecordedRun {
  const char* Name;
  void (*SetUp)();                    // the drives, after the system disk
  std::vector<ScriptStep> (*Keys)();  // the keyboard
  // Also the screen after each transfer that found it changed (the bars
  // as they grow), not only when the keyboard is read.
  bool EveryScreen = false;
};

// --- Writing a run down ----------------------------------------------------

std::string Record;
// Index of the first transfer in SimTrace that is not yet in Record; recordRun sets it back to 0
// for each run.
size_t TraceWritten = 0;
int StepNumber = 0;
// The screen as last written down.
ScreenModel Written;
// False until the first screen of a run is written, so that a screen kept from the run before is
// not taken for the current one.
bool HaveWritten = false;

// digits is a minimum: 0x1b with 2 gives "1b", and a larger value takes more. The buffer has room
// for the 16 digits of a full 64-bit value.
std::string hex(uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::string shownBytes(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    // char may be signed: without the cast, FF would be -1, fall under the test for control bytes
    // and print as a long row of f digits.
    auto byte = static_cast<uint8_t>(c);
    if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == 0x1b) {
      shown += "\\e";
    } else if (byte == '\\' || byte == '"') {
      // Quote and backslash are escaped because the heading puts the keys in quotes and uses
      // backslashes for the other escapes.
      shown += std::string("\\") + c;
    } else if (byte < 0x20 || byte > 0x7e) {
      shown += "\\x" + hex(byte, 2);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string shownTransfer(const SimTransfer& t) {
  return std::string(t.Write ? "W" : "R") + " d=" + std::to_string(t.Drive) +
         " lba=" + std::to_string(t.Lba) + " count=" + std::to_string(t.Count) +
         " st=" + std::to_string(t.Status);
}

// Empty where the next transfer starts right behind this one: a count of 8 with step 8 shows
// nothing, with step -8 it shows " step=-8".
std::string shownStep(const SimTransfer& t, int64_t step) {
  return step == static_cast<int64_t>(t.Count) ? "" : " step=" + std::to_string(step);
}

int64_t lbaStep(const SimTransfer& from, const SimTransfer& to) {
  // Each side is cast before the subtraction, so a walk down the disk gives a negative step and
  // not a huge unsigned one.
  return static_cast<int64_t>(to.Lba) - static_cast<int64_t>(from.Lba);
}

// How often the k transfers from first repeat, each one sector step
// further on than in the round before (at least once: 1).
size_t repeats(size_t first, size_t k, size_t end) {
  // Two full groups must fit, which also keeps the read of the second group below inside the
  // trace.
  if (first + 2 * k > end) return 1;
  size_t rounds = 1;
  for (;;) {
    size_t at = first + rounds * k;
    if (at + k > end) return rounds;
    for (size_t j = 0; j < k; ++j) {
      const SimTransfer& model = SimTrace[first + j];
      const SimTransfer& t = SimTrace[at + j];
      // Each position in the group has a step of its own, fixed by the first two rounds; round r
      // must then lie r steps from the first. For k = 2 and sectors 100, 900, 110, 905, 120, 910
      // the steps are 10 and 5, and the result is 3 rounds.
      int64_t step = lbaStep(model, SimTrace[first + k + j]);
      if (t.Drive != model.Drive || t.Write != model.Write || t.Count != model.Count ||
          t.Status != model.Status || lbaStep(model, t) != step * static_cast<int64_t>(rounds)) {
        return rounds;
      }
    }
    ++rounds;
  }
}

// Transfers not yet written down, with repetitions folded: "xN" is N
// transfers at lba, lba + step, ... (step the count unless shown), and
// "xN {" ... "}" a group of them repeated N times that way.
void writeTrace() {
  constexpr size_t LongestGroup = 6;
  size_t end = SimTrace.size();
  size_t i = TraceWritten;
  while (i < end) {
    // Two in a row fold only when they are neighbours: any two
    // transfers of a kind make a "pattern" of two.
    size_t bestK = 1;
    size_t bestRounds = repeats(i, 1, end);
    // Two rounds mean that transfer i + 1 exists, so it can be read here. Single sectors 10 and 11
    // become "x2"; 10 and 500 stay two lines.
    if (bestRounds == 2 && lbaStep(SimTrace[i], SimTrace[i + 1]) != SimTrace[i].Count) {
      bestRounds = 1;
    }
    for (size_t k = 2; k <= LongestGroup; ++k) {
      size_t rounds = repeats(i, k, end);
      // The group that covers the most transfers wins, and a tie keeps the shorter one: eight
      // sectors in a row are 8 rounds of one, and 4 rounds of two cover no more. A group needs
      // three rounds, since two rounds of the same kinds of transfer fit with whatever steps they
      // have.
      if (rounds > 2 && rounds * k > bestRounds * bestK) {
        bestK = k;
        bestRounds = rounds;
      }
    }
    if (bestRounds == 1) {
      Record += shownTransfer(SimTrace[i]) + "\n";
    } else if (bestK == 1) {
      Record += shownTransfer(SimTrace[i]) + " x" + std::to_string(bestRounds) +
                shownStep(SimTrace[i], lbaStep(SimTrace[i], SimTrace[i + 1])) + "\n";
    } else {
      Record += "x" + std::to_string(bestRounds) + " {\n";
      for (size_t j = 0; j < bestK; ++j) {
        const SimTransfer& t = SimTrace[i + j];
        // A group has at least three rounds, so its second one is there to take the step from.
        // Here the step is written out even when it equals the count.
        int64_t step = lbaStep(t, SimTrace[i + bestK + j]);
        Record += "  " + shownTransfer(t) + " step=" + std::to_string(step) + "\n";
      }
      Record += "}\n";
    }
    i += bestRounds * bestK;
  }
  // The next call starts after these, so a repetition is never folded across a screen or an
  // action: one that goes on past it appears as two entries.
  TraceWritten = end;
}

// A screen row as text: printable ASCII as it is, the two shade glyphs as
// their pictures, anything else as '?' listed exactly after the colours.
std::string shownRow(int row, std::string& oddBytes) {
  std::string text;
  for (int column = 1; column <= ScreenColumns; ++column) {
    int c = cellCharacter(row, column);
    if (c == 0xB0) {
      text += "\u2591";
    } else if (c == 0xB2) {
      text += "\u2593";
    } else if (c >= 0x20 && c <= 0x7e) {
      text += static_cast<char>(c);
    } else {
      text += '?';
      // A real question mark adds nothing to this list, which tells it from a replaced byte: C4 in
      // column 5 adds " 5=c4".
      oddBytes += " " + std::to_string(column) + "=" + hex(static_cast<uint64_t>(c), 2);
    }
  }
  return text;
}

// Colours of a row: attribute x cells, left to right.
std::string shownColours(int row) {
  // Run lengths of equal attributes: 30 cells of 07 followed by 50 of 1f read "07x30 1fx50". The
  // inner loop checks the column before it reads the cell, so it stops at the right edge.
  std::string shown;
  int column = 1;
  while (column <= ScreenColumns) {
    int colour = cellColour(row, column);
    int n = 1;
    while (column + n <= ScreenColumns && cellColour(row, column + n) == colour) ++n;
    shown += (shown.empty() ? "" : " ") + hex(static_cast<uint64_t>(colour), 2) + "x" +
             std::to_string(n);
    column += n;
  }
  return shown;
}

// The cursor counts as part of the screen: moving or hiding it alone makes two screens differ and
// gets a new one written in the runs with EveryScreen.
bool sameScreen(const ScreenModel& a, const ScreenModel& b) {
  return std::memcmp(a.Chars, b.Chars, sizeof a.Chars) == 0 &&
         std::memcmp(a.Attrs, b.Attrs, sizeof a.Attrs) == 0 && a.Row == b.Row &&
         a.Column == b.Column && a.CursorVisible == b.CursorVisible;
}

void writeScreen(const std::string& heading) {
  // The transfers come first, so that they stand in the record above the screen they led to.
  writeTrace();
  // The copy that writeChangedScreen compares with after later transfers.
  Written = Screen;
  HaveWritten = true;
  Record += heading + ", cursor " + std::to_string(cursorRow()) + "," +
            std::to_string(cursorColumn()) + (Screen.CursorVisible ? " shown" : " hidden") + "\n";
  for (int row = 1; row <= ScreenRows; ++row) {
    std::string oddBytes;
    std::string text = shownRow(row, oddBytes);
    // The bars around the text keep blanks at the end of a row visible in a diff.
    Record += (row < 10 ? "0" : "") + std::to_string(row) + "|" + text + "| " + shownColours(row) +
              (oddBytes.empty() ? "" : " bytes" + oddBytes) + "\n";
  }
}

void onScriptStep(const ScriptStep& step) {
  // Actions take a number too, so the numbers in the record match positions in the run's list of
  // steps.
  ++StepNumber;
  std::string heading = "step " + std::to_string(StepNumber);
  if (step.Action) {
    // The keys that follow it are taken at the same wait: their screen is
    // the one shown.
    writeTrace();
    Record += heading + " action\n";
    return;
  }
  writeScreen(heading + " keys \"" + shownBytes(step.Bytes) + "\"");
}

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication, which wraps at 64 bits
// by design. It puts a sector's content on one short line; a changed byte shows as another hash,
// not as its position.
uint64_t fnv(const uint8_t* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
  return hash;
}

// What a changed sector holds: one of this run's tags, by its number as
// an offset from the sector (their other bytes come from the run's random
// salt), or a hash of its bytes.
std::string shownContent(uint64_t physical, const std::array<uint8_t, 512>& sector) {
  static const char Magic[8] = {'M', 'v', 'l', 'g', 'T', 'a', 'g', '1'};
  if (std::equal(Magic, Magic + 8, sector.begin())) {
    uint64_t number = 0;
    // The number is stored with its low byte first in bytes 16 to 23, so the loop goes from the
    // top byte down. Bytes 40 42 0F and five zeros give 0F4240, which is 1000000.
    for (size_t i = 8; i-- > 0;) number = (number << 8) | sector[16 + i];
    // Relative to the sector it lies in: tag 500 found at sector 436 reads "tag sector+64".
    // Neighbours displaced by the same distance thus get the same text, and writeChangedSectors
    // can fold them. The larger number is put first because the subtraction is unsigned.
    return "tag sector" + std::string(number >= physical ? "+" : "-") +
           std::to_string(number >= physical ? number - physical : physical - number);
  }
  return "hash " + hex(fnv(sector.data(), sector.size()), 16);
}

// A repaired sector 0 has a disk signature drawn in the run: it is shown
// as nonzero (or not) and hashed as the stick's former one, so that the
// rest of the sector is still recorded byte for byte.
std::string shownSector0(std::array<uint8_t, 512> sector, const std::array<uint8_t, 512>& base) {
  // The signature takes bytes 440 to 443. The sector is passed by value, so the bytes patched in
  // below do not reach the simulated stick.
  const size_t at = 440;
  if (std::equal(sector.begin() + at, sector.begin() + at + 4, base.begin() + at)) {
    return shownContent(0, sector);
  }
  // Looked at before the bytes are replaced, since afterwards the drawn signature is gone.
  bool zero = std::all_of(sector.begin() + at, sector.begin() + at + 4,
                          [](uint8_t byte) { return byte == 0; });
  // With the drawn bytes left in, the hash would change from run to run and runIsAsRecorded would
  // fail on its first comparison.
  std::copy(base.begin() + at, base.begin() + at + 4, sector.begin() + at);
  return shownContent(0, sector) + (zero ? ", disk signature 0" : ", a disk signature of its own");
}

// Changed sectors in runs of neighbours with the same content line.
void writeChangedSectors() {
  for (int drive = 0; drive < 16; ++drive) {
    const SimDrive& stick = SimDrives[drive];
    if (!stick.Present) continue;
    std::vector<uint64_t> changed = simChangedSectors(stick);
    // The folding below looks only at the next entry, so neighbours must stand side by side.
    std::sort(changed.begin(), changed.end());
    Record += "changed d=" + std::to_string(drive) + ": " + std::to_string(changed.size()) + "\n";
    std::vector<std::string> shown;
    for (uint64_t physical : changed) {
      auto found = stick.Flash.find(physical);
      // A sector without an entry in Flash still has its base content.
      std::array<uint8_t, 512> now =
          found != stick.Flash.end() ? found->second : simBaseSector(stick, physical);
      shown.push_back(physical == 0 ? shownSector0(now, simBaseSector(stick, 0))
                                    : shownContent(physical, now));
    }
    size_t i = 0;
    while (i < changed.size()) {
      size_t n = 1;
      // Both the sector number and the text must go on: 300, 301 and 302 with the same text become
      // "300 x3" and that text, while a gap or another content starts a new line.
      while (i + n < changed.size() && changed[i + n] == changed[i] + n &&
             shown[i + n] == shown[i]) {
        ++n;
      }
      Record += "  " + std::to_string(changed[i]) + (n > 1 ? " x" + std::to_string(n) : "") + " " +
                shown[i] + "\n";
      i += n;
    }
  }
}

void writeChangedScreen() {
  // HaveWritten is asked first: at the start of a run, Written still holds a screen of the run
  // before.
  if (!HaveWritten || !sameScreen(Screen, Written)) writeScreen("screen changed");
}

std::string recordRun(const RecordedRun& run) {
  resetSimDrives();
  SimDrives[0] = soundStick(500000000);  // the system disk: readable
  run.SetUp();
  if (run.EveryScreen) {
    // Wrapped only after SetUp, because a row may have put its own hook there, as
    // interruptAtTransfer does.
    for (SimDrive& drive : SimDrives) {
      // The old hook is copied into the new one before the assignment replaces it; held by
      // reference, it would end up calling itself. It may be empty, so it is tested before the
      // call.
      drive.OnTransfer = [inner = drive.OnTransfer](const SimTransfer& t) {
        if (inner) inner(t);
        writeChangedScreen();
      };
    }
  }
  Record = std::string(SectionMark) + run.Name + "\n";
  // The writers above share these globals. They are reset here, before the hook is set and the
  // session starts, so that each record depends on its own run alone.
  TraceWritten = 0;
  StepNumber = 0;
  HaveWritten = false;
  ScriptStepHook = onScriptStep;
  RunOutcome outcome = runSession(run.Keys());
  // Taken out again, so that a session started by another test does not write into Record.
  ScriptStepHook = nullptr;
  // This also writes the transfers made after the last key, which no step has picked up.
  writeScreen("end");
  if (outcome.Stuck) {
    Record += "end: stuck waiting for a key\n";
  } else {
    Record += "end: ended exit=" + std::to_string(outcome.ExitCode) +
              " signal=" + std::to_string(outcome.Signal) +
              " released-gone=" + std::to_string(outcome.ReleasedGone) + "\n";
  }
  // Taken after the session, so it shows what the program left behind, not what it changed and put
  // back on the way.
  writeChangedSectors();
  std::string done;
  // The swap hands the text over without a copy and leaves Record empty.
  done.swap(Record);
  return done;
}

// --- The runs ----------------------------------------------------------------

void limbo() { SimDrives[1] = limboStick(1000000, 400000); }
void sound() { SimDrives[1] = soundStick(1000000); }

void failLimboAt(uint64_t transfer) {
  // The stick comes first: limbo() assigns the whole drive, so a failure set before it would be
  // lost. The same order holds for sound() and for the other faults in the table.
  limbo();
  SimDrives[1].FailAtTransfer = transfer;
}

void failSoundAt(uint64_t transfer) {
  sound();
  SimDrives[1].FailAtTransfer = transfer;
}

void interruptAtTransfer(uint64_t transfer) {
  // Sets the program's flag itself and raises no signal in the test process. The hook belongs to
  // the drive, so it has to be set after limbo() or sound() has assigned one.
  SimDrives[1].OnTransfer = [transfer](const SimTransfer&) {
    if (SimDrives[1].TransferCount == transfer) InterruptSignal = SIGTERM;
  };
}

// Pulled out, then either given up with Escape or put back and a key.
std::vector<ScriptStep> pulledKeys(bool putBack) {
  std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", keys::Space});
  // An action without keys: the stick is back by the time the following "k" is read at the same
  // wait.
  if (putBack) steps.push_back({"", [] { SimDrives[1].PulledAtTransfer = 0; }});
  for (int i = 0; i < 4; ++i) steps.push_back({putBack ? "k" : keys::Escape, nullptr});
  return steps;
}

// Bursts of keys and pieces of escape sequences, the same every time.
std::vector<ScriptStep> keyStorm() {
  // The NUL needs the form with a length, since a "\0" literal would become an empty string. The
  // pieces include a cut-off escape sequence and the two halves of a UTF-8 letter, C3 and A9,
  // which the bursts can put in any order.
  const std::string pieces[] = {"\x1b", "[",    "O",    "A",    "B",  "5~", "\x1b[1;5",
                                "j",    "J",    "n",    " ",    "\r", "\n", std::string(1, '\0'),
                                "\xff", "\xc3", "\xa9", "\x80", "~",  "x",  "\x7f"};
  unsigned state = 7;
  std::vector<ScriptStep> steps;
  for (int burst = 0; burst < 60; ++burst) {
    std::string bytes;
    // The limit is worked out anew on each pass from the state the body has just changed, so a
    // burst has one to five pieces. At first 7 % 5 = 2 allows three; the next state, 3429651764,
    // leaves 4 and allows five. Fixing the limit before the loop would change the recorded keys.
    for (int i = 0; i < 1 + static_cast<int>(state % 5); ++i) {
      state = state * 1103515245u + 12345u;
      // The piece is picked from the upper 16 bits, as the low bits of such a generator repeat
      // after short periods.
      bytes += pieces[(state >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    steps.push_back({bytes, nullptr});
  }
  return steps;
}

std::vector<ScriptStep> repairNo() { return testFirstStick("n"); }
std::vector<ScriptStep> repairYesNo() { return testFirstStick("j", "n"); }
std::vector<ScriptStep> repairYesYes() { return testFirstStick("j", "j"); }
std::vector<ScriptStep> soundKeys() { return keysOf({keys::Enter, "j", keys::Space, "x"}); }

// A name serves as file name and as test name: it must be unique and made of letters, digits and
// underscores, and a new one needs a new recording. The order of the rows does not matter. Rows
// that fail, pull or interrupt at a transfer number depend on how many transfers come before it,
// so a change that adds or drops some moves them to another place in the run.
const RecordedRun Runs[] = {
    // Before any stick.
    {"rights_missing",
     [] {
       SimDiskRights = false;
       SimDrives[0].OpenError = EACCES;
     },
     [] { return keysOf({"q"}); }},
    // With the rights, a system disk that cannot be opened, or none at
    // all, is no reason to stop.
    {"drive_zero_refused_with_rights", [] { SimDrives[0].OpenError = EPERM; },
     [] {
       return keysOf({keys::Enter, "x"});
     }},
    {"drive_zero_missing_with_rights", [] { SimDrives[0].Present = false; },
     [] {
       return keysOf({keys::Enter, "x"});
     }},
    {"drive_zero_unreadable", [] { SimDrives[0].FailingSectors.insert(0); },
     [] {
       return keysOf({keys::Enter, "x"});
     }},
    {"no_stick", [] {},
     [] {
       return keysOf({keys::Enter, "x"});
     }},
    {"bound_up_twice", [] { SimDrives[3] = soundStick(4000000); },
     [] {
       return keysOf({keys::Up, keys::Up, keys::Enter, "n", "x"});
     }},
    {"bound_up_to_the_floor", [] { SimDrives[3] = soundStick(4000000); },
     [] {
       return keysOf({keys::Up, keys::Up, keys::Up, keys::Up, keys::Up, keys::Up, keys::Up,
                      keys::Enter, "x"});
     }},
    {"bound_down_to_the_top", [] { SimDrives[2] = soundStick(209715200); },
     [] {
       return keysOf({keys::Down, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down,
                      keys::Enter, "n", "x"});
     }},
    {"bound_other_keys", [] { SimDrives[3] = soundStick(4000000); },
     [] {
       return keysOf({keys::Left, keys::F1, keys::Right, "a", "7", keys::Space, keys::Escape,
                      keys::Up, keys::Down, keys::Down, keys::Enter, "n", "x"});
     }},
    {"candidates_passed_over",
     [] {
       // The drives differ in one point each: 1 is large, 2 fails on sector 0, 5 gives no geometry
       // and 9 fails on sector 1, while 4 and 7 have no fault set. The keys refuse twice, with a
       // small and a capital letter.
       SimDrives[1] = soundStick(200000000);
       SimDrives[2] = soundStick(8000000);
       SimDrives[2].FailingSectors.insert(0);
       SimDrives[4] = soundStick(7812500);
       SimDrives[5] = soundStick(4000000);
       SimDrives[5].GeometryFails = true;
       SimDrives[7] = soundStick(31277056);
       SimDrives[9] = soundStick(3000000);
       SimDrives[9].FailingSectors.insert(1);
     },
     [] {
       return keysOf({keys::Enter, "n", "N", "x"});
     }},
    {"message_area_scrolls",
     [] {
       for (int drive = 1; drive <= 15; ++drive) {
         // Each stick has a size of its own, from 242049 sectors on drive 1 to 270721 on drive 15,
         // which helps to tell them apart in the record.
         SimDrives[drive] = soundStick(240001 + 2048 * static_cast<uint64_t>(drive));
       }
     },
     [] {
       std::vector<ScriptStep> steps = keysOf({keys::Enter});
       for (int drive = 1; drive <= 15; ++drive) steps.push_back({"n", nullptr});
       steps.push_back({"x", nullptr});
       return steps;
     }},
    {"two_candidates_first_refused",
     [] {
       SimDrives[2] = soundStick(4000000);
       SimDrives[3] = soundStick(3000000);
     },
     [] {
       return keysOf({keys::Enter, "n", "J", keys::Space, "x"});
     }},
    {"write_protected",
     [] {
       SimDrives[2] = soundStick(4000000);
       SimDrives[2].ReadOnly = true;
       SimDrives[3] = soundStick(5000000);
     },
     [] {
       return keysOf({keys::Enter, "x"});
     }},
    {"write_protected_at_the_replug",
     [] {
       SimDrives[1] = soundStick(4000000);
       SimDrives[1].Sector0 = simMbr(63, 1000000);
     },
     [] {
       std::vector<ScriptStep> steps = keysOf({keys::Enter});
       // The stick is still writable when Enter is read and turns read-only at the wait that takes
       // the "j". The second action lifts this before the "k".
       steps.push_back({"", [] { SimDrives[1].ReadOnly = true; }});
       steps.push_back({"j", nullptr});
       steps.push_back({"a", nullptr});
       steps.push_back({"", [] { SimDrives[1].ReadOnly = false; }});
       steps.push_back({"k", nullptr});
       steps.push_back({keys::Space, nullptr});
       steps.push_back({"x", nullptr});
       return steps;
     }},
    {"replug_keys_before_space", [] { SimDrives[1] = soundStick(4000000); },
     [] {
       return keysOf({keys::Enter, "j", "j", keys::Enter, keys::Up, "n", keys::Space, "x"});
     }},
    {"partition_left_hidden_earlier",
     [] {
       SimDrives[1] = soundStick(4000000);
       // The two starts given here, 1050624 and 2048, lie 1048576 (2^20) sectors apart.
       SimDrives[1].Sector0 = simMbr(1050624, 1000000);
       pokeVolumeStart(SimDrives[1], 2048);
     },
     soundKeys},
    {"partition_at_32_not_hidden",
     [] {
       SimDrives[1] = soundStick(4000000);
       SimDrives[1].Sector0 = simMbr(32, 1000000);
     },
     soundKeys},

    // Verdicts.
    {"sound", sound, soundKeys, true},
    {"sound_smallest", [] { SimDrives[1] = soundStick(300000); }, soundKeys},
    {"sound_32gb", [] { SimDrives[1] = soundStick(62521344); }, soundKeys, true},
    {"limbo_repair_n", limbo, repairNo},
    {"limbo_repair_jn", limbo, repairYesNo},
    {"limbo_repair_jj", limbo, repairYesYes, true},
    {"limbo_fill_ff",
     [] {
       limbo();
       SimDrives[1].LimboFill = 0xFF;
     },
     repairNo},
    {"limbo_32gb_holding_4gb", [] { SimDrives[1] = limboStick(62521344, 8388608); }, repairYesYes},
    {"limbo_repair_write_protected", limbo,
     [] {
       std::vector<ScriptStep> steps = testFirstStick("j", "j");
       // The action lands after the first four steps, so the stick is writable up to there. A
       // change to the steps testFirstStick returns moves this point.
       steps.insert(steps.begin() + 4, {"", [] { SimDrives[1].ReadOnly = true; }});
       return steps;
     }},
    {"mirrored_64_repair",
     [] {
       sound();
       SimDrives[1].RepeatStart = 600000;
       SimDrives[1].RepeatPeriod = 64;
     },
     repairYesYes, true},
    {"mirrored_8192_near_the_end_repair",
     [] {
       sound();
       // Only 50000 sectors follow this start, about six periods of 8192.
       SimDrives[1].RepeatStart = 950000;
       SimDrives[1].RepeatPeriod = 8192;
     },
     repairYesYes},
    {"mirrored_single_sector",
     [] {
       sound();
       SimDrives[1].RepeatStart = 500000;
       SimDrives[1].RepeatPeriod = 1;
     },
     repairNo},
    {"wrapped_repair",
     [] {
       sound();
       // The claimed 1000000 sectors are three periods of 262144 and 213568 sectors more, so the
       // claim does not end on a period.
       SimDrives[1].WrapSectors = 262144;
     },
     repairYesYes, true},
    {"cached_limbo",
     [] {
       limbo();
       SimDrives[1].WriteCacheSectors = 16;
     },
     repairNo},
    {"lost_middle",
     [] {
       sound();
       // The last sector, 999999, lies outside the lost range, so a look at the end of the stick
       // alone does not show this fault.
       SimDrives[1].LostRanges = {{300000, 900000}};
     },
     repairNo},
    {"io_errors_past_the_real_size",
     [] {
       limbo();
       // The same 400000 that limbo() gives as the real size: past it the stick reports errors,
       // where the plain limbo stick does not.
       SimDrives[1].ReadErrorsFrom = 400000;
       SimDrives[1].WriteErrorsFrom = 400000;
     },
     repairYesYes},
    {"limbo_claiming_4_tb", [] { SimDrives[1] = limboStick(7812500000, 400000); },
     [] {
       // 7812500000 sectors do not fit in 32 bits, so this run also covers sector numbers beyond
       // that limit.
       return keysOf({keys::Down, keys::Down, keys::Down, keys::Down, keys::Down, keys::Down,
                      keys::Down, "\r", "j", " ", "j", "j", "x"});
     }},
    {"cached_limbo_read_evicts",
     [] {
       limbo();
       SimDrives[1].WriteCacheSectors = 4096;
       SimDrives[1].ReadEvictsCache = true;
     },
     repairNo},
    {"writes_silently_lost",
     [] {
       sound();
       SimDrives[1].WritesSilentlyLost = true;
     },
     repairNo},

    // Failing sectors and transfers.
    {"failing_last_sector",
     [] {
       sound();
       // Sectors count from 0, so this is the last of the 1000000.
       SimDrives[1].FailingSectors.insert(999999);
     },
     repairNo},
    {"failing_sector_in_the_search",
     [] {
       limbo();
       // Half of the claimed size, and past the 400000 sectors the stick really holds.
       SimDrives[1].FailingSectors.insert(500000);
     },
     repairNo},
    // The limbo stick's transfers: 1 sector 0, 2-3 sector 1, 4-5 hiding,
    // 6-7 showing the partition again, 8-12 the last sector and 13 its
    // check, 14-120 the search, 121-556 the check of the area found
    // (121-189 saving the probes and the top block, 190-257 writing their
    // tags, 258-420 reading them and the samples back, 421-556 putting
    // them back, each read again), 557 the repair.
    {"fail_at_1", [] { failLimboAt(1); }, repairYesYes},
    {"fail_at_2", [] { failLimboAt(2); }, repairYesYes},
    {"fail_at_3", [] { failLimboAt(3); }, repairYesYes},
    {"fail_at_4", [] { failLimboAt(4); }, repairYesYes},
    {"fail_at_5", [] { failLimboAt(5); }, repairYesYes},
    {"fail_at_6", [] { failLimboAt(6); }, repairYesYes},
    {"fail_at_7", [] { failLimboAt(7); }, repairYesYes},
    {"fail_at_9", [] { failLimboAt(9); }, repairYesYes},
    {"fail_at_10", [] { failLimboAt(10); }, repairYesYes},
    {"fail_at_12", [] { failLimboAt(12); }, repairYesYes},
    {"fail_at_20", [] { failLimboAt(20); }, repairYesYes},
    {"fail_at_33", [] { failLimboAt(33); }, repairYesYes},
    {"fail_at_60", [] { failLimboAt(60); }, repairYesYes},
    {"fail_at_61_status_21",
     [] {
       failLimboAt(61);
       SimDrives[1].FailStatus = 21;
     },
     repairYesYes},
    // The sound stick's: 8-12 the last sector and 13 its check, 14-45 the
    // mirror walk, 46-304 saving the probes and the top block, 305-563
    // writing their tags, 564-567 reading the block back, 568-810 the
    // samples, 811-969 the cache pass, 970-1228 reading the block and the
    // probes again, 1229-1740 putting them back, each read again. The
    // limbo stick's: 378-628 the probes' tags, 629-633 the block's.
    {"fail_in_the_limbo_scan_write", [] { failLimboAt(634); }, repairYesYes},
    {"fail_in_the_probe_write", [] { failLimboAt(389); }, repairYesYes},
    {"fail_in_the_repair_write", [] { failLimboAt(1497); }, repairYesYes},
    {"fail_in_the_mirror_walk", [] { failSoundAt(30); }, repairNo},
    {"fail_in_the_scan_save_read", [] { failSoundAt(301); }, repairNo},
    {"fail_in_the_scan_write", [] { failSoundAt(560); }, repairNo},
    {"fail_in_the_scan_read_back", [] { failSoundAt(565); }, repairNo},
    {"fail_in_the_area_check", [] { failSoundAt(622); }, repairNo},
    {"fail_in_the_cache_pass_read", [] { failSoundAt(811); }, repairNo},
    {"fail_in_the_cache_pass_write", [] { failSoundAt(812); }, repairNo},
    {"fail_in_the_probe_read_back", [] { failSoundAt(1258); }, repairNo},
    {"fail_in_the_scan_restore", [] { failSoundAt(2109); }, repairNo},
    {"write_protected_status_at_5",
     [] {
       failLimboAt(5);
       SimDrives[1].FailStatus = 19;
     },
     repairYesYes},

    // Pulled out.
    {"pulled_in_the_probe_given_up",
     [] {
       limbo();
       // The same transfer as in the next row, so that the two runs differ in the keys that answer
       // the pull.
       SimDrives[1].PulledAtTransfer = 12;
     },
     [] { return pulledKeys(false); }},
    {"pulled_in_the_probe_put_back",
     [] {
       limbo();
       SimDrives[1].PulledAtTransfer = 12;
     },
     [] { return pulledKeys(true); }},
    {"pulled_in_the_scan_given_up",
     [] {
       sound();
       SimDrives[1].PulledAtTransfer = 560;
     },
     [] { return pulledKeys(false); }},
    {"pulled_in_the_scan_put_back",
     [] {
       sound();
       SimDrives[1].PulledAtTransfer = 560;
     },
     [] { return pulledKeys(true); }},
    {"pulled_in_the_scan_restore_put_back",
     [] {
       sound();
       SimDrives[1].PulledAtTransfer = 1737;
     },
     [] { return pulledKeys(true); }},

    // Interrupts and keys typed ahead.
    {"interrupt_at_the_replug", limbo,
     [] {
       std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", "q"});
       // No key follows, so the signal has to end the run: if it went unnoticed, the program would
       // wait for a key that never comes.
       steps.push_back({"", [] { InterruptSignal = SIGINT; }});
       return steps;
     }},
    {"hangup_at_the_replug", limbo,
     [] {
       std::vector<ScriptStep> steps = keysOf({keys::Enter, "j", "q"});
       steps.push_back({"", [] { InterruptSignal = SIGHUP; }});
       return steps;
     }},
    {"interrupt_in_the_bisection",
     [] {
       limbo();
       interruptAtTransfer(30);
     },
     repairYesYes},
    {"interrupt_in_the_top_block_scan",
     [] {
       sound();
       interruptAtTransfer(560);
     },
     repairNo},
    {"interrupt_in_the_cache_pass",
     [] {
       sound();
       interruptAtTransfer(822);
     },
     repairNo},
    {"interrupt_in_the_mirror_walk",
     [] {
       sound();
       interruptAtTransfer(30);
     },
     repairNo},
    {"typed_ahead_limbo", limbo,
     [] {
       // One step with all the keys: they arrive together at the first wait, long before most of
       // the prompts they answer.
       return std::vector<ScriptStep>{{"\rj nx", nullptr}};
     }},
    {"typed_ahead_sound", sound,
     [] {
       return std::vector<ScriptStep>{{"\rj x", nullptr}};
     }},
    {"key_storm", limbo, keyStorm},
    {"stuck_at_the_verdict", limbo,
     [] {
       // The keys stop before the verdict is answered, which covers the ending where recordRun
       // writes that the run is stuck.
       return keysOf({keys::Enter, "j", keys::Space});
     }},
};

// GoogleTest finds this by the type's namespace and prints the name with a failing row. Without
// it, it would dump the bytes of the struct, function addresses included.
void PrintTo(const RecordedRun& run, std::ostream* out) { *out << run.Name; }

// --- The golden file ---------------------------------------------------------

// Each run's record, by the run's name: the files of the record's folder.
std::map<std::string, std::string> readGolden() {
  std::map<std::string, std::string> runs;
  std::error_code error;
  // With the error code, a folder that is not there gives an empty map and no exception, and the
  // tests then fail with the hint to record.
  for (const auto& entry : std::filesystem::directory_iterator(GoldenPath, error)) {
    // Other files in the folder are passed over, so they do not count as runs.
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    runs[entry.path().stem().string()] = text.str();
  }
  return runs;
}

std::string goldenFile(const std::string& name) {
  return std::string(GoldenPath) + "/" + name + ".txt";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The first line where they differ, with a few lines before it.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::vector<std::string> want = linesOf(expected);
  std::vector<std::string> got = linesOf(actual);
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  std::string heading = "(before the first screen)";
  for (size_t i = 0; i < at && i < want.size(); ++i) {
    // The last such line before the difference is kept: it names the step or screen that the
    // differing line belongs to.
    if (want[i].rfind("step ", 0) == 0 || want[i].rfind("screen ", 0) == 0 ||
        want[i].rfind("end", 0) == 0) {
      heading = want[i];
    }
  }
  std::string shown = "first difference at line " + std::to_string(at + 1) + " of the run, under " +
                      heading + ":\n";
  for (size_t i = at >= 4 ? at - 4 : 0; i < at; ++i) shown += "   " + want[i] + "\n";
  // Where one text is the beginning of the other, at equals its number of lines, and the marker
  // stands in for the line it lacks.
  shown += " - " + (at < want.size() ? want[at] : std::string("(end of the record)")) + "\n";
  shown += " + " + (at < got.size() ? got[at] : std::string("(end of the record)")) + "\n";
  for (size_t i = at + 1; i < at + 3 && i < got.size(); ++i) shown += " + " + got[i] + "\n";
  return shown;
}

bool recording() {
  const char* value = std::getenv("MEETVLAG_RECORD");
  // Just "1" turns recording on; with "0" or an empty value the runs are compared as usual.
  return value != nullptr && std::string(value) == "1";
}

class Recorded : public ::testing::TestWithParam<RecordedRun> {};

}  // namespace

TEST_P(Recorded, runIsAsRecorded) {
  // While recording, the files are rewritten by goldenRecordHoldsExactlyTheseRuns, so a comparison
  // here would depend on which test comes first.
  if (recording()) GTEST_SKIP() << "recording";
  const RecordedRun& run = GetParam();
  std::string first = recordRun(run);
  std::string second = recordRun(run);
  // Two runs in a row must agree before the golden file is asked: a value drawn at random or state
  // left by the first run shows up here, and not as a change of behaviour.
  ASSERT_EQ(first, second) << run.Name << " differs between two runs in a row\n"
                           << firstDifference(first, second);
  std::map<std::string, std::string> golden = readGolden();
  auto found = golden.find(run.Name);
  ASSERT_NE(found, golden.end()) << run.Name << " is not in " << GoldenPath
                                 << "; record with MEETVLAG_RECORD=1";
  // Compared as a plain truth value, because EXPECT_EQ would print both records in full;
  // firstDifference shows the few lines that matter.
  EXPECT_TRUE(found->second == first)
      << run.Name << " differs from " << GoldenPath << "\n"
      << firstDifference(found->second, first)
      << "(MEETVLAG_RECORD=1 rewrites the record when the change is meant)";
}

TEST(recorder, goldenRecordHoldsExactlyTheseRuns) {
  if (recording()) {
    std::filesystem::create_directories(GoldenPath);
    // The old files go first, so that a run renamed or dropped from the table leaves none behind.
    for (const auto& section : readGolden()) std::filesystem::remove(goldenFile(section.first));
    for (const RecordedRun& run : Runs) {
      std::ofstream out(goldenFile(run.Name), std::ios::trunc);
      out << recordRun(run);
      // Stops at the first file that cannot be written. The old files are gone by then, so the
      // recording has to be repeated.
      ASSERT_TRUE(out.good()) << goldenFile(run.Name);
    }
    return;
  }
  std::map<std::string, std::string> golden = readGolden();
  std::vector<std::string> names;
  for (const RecordedRun& run : Runs) names.emplace_back(run.Name);
  // The map yields its names in sorted order, so the table's names are sorted to match. A name
  // used twice in the table also fails here, since a folder can hold it only once.
  std::sort(names.begin(), names.end());
  std::vector<std::string> recorded;
  recorded.reserve(golden.size());
  for (const auto& section : golden) recorded.push_back(section.first);
  EXPECT_EQ(recorded, names) << "runs in " << GoldenPath
                             << " and in the table differ; record with MEETVLAG_RECORD=1";
}

INSTANTIATE_TEST_SUITE_P(recorder, Recorded, ::testing::ValuesIn(Runs),
                         [](const ::testing::TestParamInfo<RecordedRun>& param) {
                           // The row's name replaces the default index in the test's name, so a
                           // filter can pick a single run, as in
                           // recorder/Recorded.runIsAsRecorded/key_storm.
                           return std::string(param.param.Name);
                         });
