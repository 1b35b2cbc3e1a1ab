/*
 * Runs runCheck on a command line filled in directly, without the parser, and returns the run's
 * outcome with what it printed. checkEntry takes no arguments, so check and checkFull hand it
 * their settings through one shared variable, which they must fill before runCaught starts the
 * run. The text helpers pick the captured output apart.
 */
#include "check_run.h"

#include <sstream>

#include "cli/check_mode.h"
#include "cli/command_line.h"

namespace {

CommandLine CheckLine;

void checkEntry() { runCheck(CheckLine); }

}  // namespace

// The length test comes first, so shape[i] is in range: "9+" fits "7-" but not "7".
bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool fits = shape[i] == '9'   ? text[i] >= '0' && text[i] <= '9'
                : shape[i] == '+' ? text[i] == '+' || text[i] == '-'
                                  : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty text needs its own test, since a search for a non-digit finds none there either.
bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

namespace {

CheckOutcome runCaught() {
  CheckOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.Run = runEntry({}, checkEntry);
  outcome.Out = testing::internal::GetCapturedStdout();
  outcome.Err = testing::internal::GetCapturedStderr();
  return outcome;
}

}  // namespace

CheckOutcome check(const std::string& device, int maxGb, bool verbose) {
  // Starts from defaults, so Full or Json from an earlier checkFull does not carry over.
  CheckLine = CommandLine{};
  CheckLine.Mode = ModeCheck;
  CheckLine.CheckDevice = device;
  CheckLine.MaxGb = maxGb == 0 ? DefaultMaxGb : maxGb;
  CheckLine.MaxGbGiven = maxGb != 0;
  CheckLine.Verbose = verbose;
  return runCaught();
}

CheckOutcome checkFull(const std::string& device, bool json) {
  CheckLine = CommandLine{};
  CheckLine.Mode = ModeCheck;
  CheckLine.CheckDevice = device;
  CheckLine.MaxGb = DefaultMaxGb;
  CheckLine.Full = true;
  CheckLine.Json = json;
  return runCaught();
}
