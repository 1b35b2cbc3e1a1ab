// The terminal backend of the tests: scripted key bytes, no output, and
// the end of the process turned into an exception the harness catches.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "harness.h"
#include "record/run_state.h"
#include "record/steady_clock.h"
#include "run/engine_screen.h"
#include "run/run_driver.h"
#include "undo/journal.h"

std::deque<ScriptStep> Script;
void (*ScriptStepHook)(const ScriptStep& step) = nullptr;
std::vector<std::string> TitleLog;
std::vector<std::string> ProgressLog;

namespace {

struct ProgramEnded {
  int ExitCode;
  int Signal;
  int Gone;
};

struct ProgramStuck {};

int IdleReads = 0;
// The front step is the rest of one that did not fit in the last read.
bool Continuing = false;
// As on the real backend: no one answers, every key read is Escape.
bool Headless = false;

}  // namespace

uint64_t SessionProbeSeed = DefaultProbeSeed;

// The run has just been reset: its probes fall where the test wants them.
void terminalStart() { State.ProbeSeed = SessionProbeSeed; }
void terminalPresent() {}
void terminalSetHeadless(const char* progressPrefix) {
  (void)progressPrefix;
  Headless = true;
}
void terminalReportProgress(const std::string& line) { ProgressLog.push_back(line); }
void terminalShowTitle(const std::string& text) { TitleLog.push_back(text); }
void terminalRestoreTitle() { TitleLog.emplace_back(); }
// The script's keys are those pressed from now on: nothing to drop.
void terminalDiscardInput() {}

size_t terminalReadInput(uint8_t* buffer, size_t size, int timeoutMs) {
  (void)timeoutMs;
  if (Headless && size > 0) {
    buffer[0] = 0x1b;
    return 1;
  }
  while (!Script.empty() && Script.front().Action) {
    if (ScriptStepHook != nullptr) ScriptStepHook(Script.front());
    auto action = Script.front().Action;
    Script.pop_front();
    action();
  }
  if (Script.empty()) {
    // Give a pending Escape its quiet time, then stop the run.
    if (++IdleReads > 4) throw ProgramStuck{};
    return 0;
  }
  IdleReads = 0;
  if (ScriptStepHook != nullptr && !Continuing) ScriptStepHook(Script.front());
  std::string bytes = Script.front().Bytes;
  Script.pop_front();
  size_t n = bytes.size() < size ? bytes.size() : size;
  std::copy_n(bytes.data(), n, buffer);
  Continuing = n < bytes.size();
  if (Continuing) Script.push_front({bytes.substr(n), nullptr});
  return n;
}

void terminalEnd(int exitCode) { throw ProgramEnded{exitCode, 0, -1}; }

void terminalRelease(bool terminalGone) {
  throw ProgramEnded{-1, InterruptSignal, terminalGone ? 1 : 0};
}

bool KeepJournals = false;

void removeJournalsFrom(const std::string& directory) {
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return;
  while (const dirent* entry = readdir(handle)) {
    if (entry->d_name[0] != '.') unlink((directory + "/" + entry->d_name).c_str());
  }
  closedir(handle);
}

std::string testStateDirectory() {
  // Never destroyed: the exit handler registered below runs after the
  // destructors of statics whose initialization it interrupted.
  static const std::string& directory = *new std::string([] {
    // In memory: these tests look at what the journal holds, not at how
    // it survives a power cut, and a synced disk file costs milliseconds.
    char pattern[] = "/dev/shm/meetvlag-state-XXXXXX";
    char fallback[] = "/tmp/meetvlag-state-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) made = mkdtemp(fallback);
    // Never a shared directory: every file in it is removed between runs.
    if (made == nullptr) std::abort();
    std::string path = made;
    setenv("MEETVLAG_STATE_DIR", path.c_str(), 1);
    // Gone with the test process.
    std::atexit([] {
      removeJournalsFrom(testStateDirectory());
      rmdir(testStateDirectory().c_str());
    });
    return path;
  }());
  return directory;
}

void removeJournals() { removeJournalsFrom(testStateDirectory()); }

RunOutcome runSession(const std::vector<ScriptStep>& steps) { return runEntry(steps, runProgram); }

RunOutcome runEntry(const std::vector<ScriptStep>& steps, void (*entry)()) {
  // A session that never reached its end leaves its journal open.
  closeJournal();
  testStateDirectory();
  if (!KeepJournals) removeJournals();
  KeepJournals = false;
  Script.assign(steps.begin(), steps.end());
  TitleLog.clear();
  ProgressLog.clear();
  Headless = false;
  IdleReads = 0;
  Continuing = false;
  InterruptSignal = 0;
  resetConsole();
  // The simulated sticks take their time on the virtual clock: a run is
  // as fast, and measures the same speeds, under any load.
  SteadyClockVirtual = true;
  // Entries that call the engine without a run start still draw on the screen.
  useScreenReport();
  RunOutcome outcome;
  try {
    entry();
  } catch (const ProgramEnded& ended) {
    outcome.Ended = true;
    outcome.ExitCode = ended.ExitCode;
    outcome.Signal = ended.Signal;
    outcome.ReleasedGone = ended.Gone;
  } catch (const ProgramStuck&) {
    outcome.Stuck = true;
  }
  InterruptSignal = 0;
  SteadyClockVirtual = false;
  return outcome;
}
