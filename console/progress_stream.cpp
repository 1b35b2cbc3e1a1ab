#include "console/progress_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "record/write_all.h"

namespace {

int StreamFd = -1;
void (*Recorder)(const std::string&) = nullptr;

// One write per line, so that a reader never sees half of one.
void writeLine(const std::string& line) {
  if (StreamFd < 0) return;
  std::string text = line + "\n";
  size_t done = 0;
  // A reader that has gone takes no more; its SIGPIPE ends the test.
  if (writeAll(StreamFd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), -1, &done) !=
      0) {
    StreamFd = -1;
  }
}

}  // namespace

void openProgressStream(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  StreamFd = fd;
}

void streamPhase(const char* phase, int percent, double mbPerSecond, int64_t secondsLeft) {
  if (StreamFd < 0) return;
  char rate[32] = "null";
  if (mbPerSecond >= 0) std::snprintf(rate, sizeof rate, "%.1f", mbPerSecond);
  std::string left = secondsLeft >= 0 ? std::to_string(secondsLeft) : "null";
  // The phase names are the program's own, plain ASCII without quotes.
  writeLine(std::string("{\"event\":\"phase\",\"phase\":\"") + phase + "\",\"percent\":" +
            std::to_string(percent) + ",\"mb_per_s\":" + rate + ",\"seconds_left\":" + left + "}");
}

void streamEvent(const char* event) { writeLine(std::string("{\"event\":\"") + event + "\"}"); }

void setResultRecorder(void (*recorder)(const std::string& resultJson)) { Recorder = recorder; }

void streamResult(const std::string& resultJson) {
  std::string line = jsonOnOneLine(resultJson);
  if (line.size() > 1 && line[0] == '{') {
    writeLine("{\"event\":\"result\"," + line.substr(1));
  }
  if (Recorder != nullptr) Recorder(resultJson);
}

std::string jsonOnOneLine(const std::string& json) {
  std::string line;
  bool afterBreak = false;
  for (char c : json) {
    if (c == '\n') {
      afterBreak = true;
      continue;
    }
    if (afterBreak && c == ' ') continue;
    afterBreak = false;
    line += c;
  }
  return line;
}
