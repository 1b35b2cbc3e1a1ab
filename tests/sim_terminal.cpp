// The terminal backend of the tests: scripted key bytes, no output, and
// the end of the process turned into an exception the harness catches.
#include <cstring>
#include <stdexcept>

#include "console/console.h"
#include "console/interrupt.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/run_driver.h"

std::deque<ScriptStep> Script;
void (*ScriptStepHook)(const ScriptStep& step) = nullptr;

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

}  // namespace

void terminalStart() {}
void terminalPresent() {}

size_t terminalReadInput(uint8_t* buffer, size_t size, int timeoutMs) {
  (void)timeoutMs;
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
  std::memcpy(buffer, bytes.data(), n);
  Continuing = n < bytes.size();
  if (Continuing) Script.push_front({bytes.substr(n), nullptr});
  return n;
}

void terminalEnd(int exitCode) { throw ProgramEnded{exitCode, 0, -1}; }

void terminalRelease(bool terminalGone) {
  throw ProgramEnded{-1, InterruptSignal, terminalGone ? 1 : 0};
}

RunOutcome runSession(const std::vector<ScriptStep>& steps) {
  Script.assign(steps.begin(), steps.end());
  IdleReads = 0;
  Continuing = false;
  InterruptSignal = 0;
  resetConsole();
  RunOutcome outcome;
  try {
    runProgram();
  } catch (const ProgramEnded& ended) {
    outcome.Ended = true;
    outcome.ExitCode = ended.ExitCode;
    outcome.Signal = ended.Signal;
    outcome.ReleasedGone = ended.Gone;
  } catch (const ProgramStuck&) {
    outcome.Stuck = true;
  }
  InterruptSignal = 0;
  return outcome;
}
