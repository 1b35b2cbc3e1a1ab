#include "outcome/result_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "outcome/speed_report.h"
#include "outcome/verdict.h"
#include "record/run_state.h"
#include "record/steady_clock.h"
#include "record/write_all.h"

namespace {

const char* const LogHeader =
    "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb\tverdict\trepaired\tseconds\ttest"
    "\tbad_ranges\tspeed_mbps\n";

int LogFd = -1;

// A field of the log: no tabs or line ends inside, "-" for nothing.
Text field(const Text& text) {
  Text clean;
  for (char c : text) clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return clean.empty() ? "-" : clean;
}

Text isoTime(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "-";
  // +0100 becomes +01:00, as ISO 8601 writes it with the other fields.
  Text stamp = text;
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

void writeAllTo(int fd, const Text& text) {
  size_t done = 0;
  writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), -1, &done);
}

}  // namespace

bool sharedStickyFolderOf(const char* path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int openResultLog(const char* path, std::string* problem) {
  // A device node is refused before it is opened: a log line written into
  // a disk would be a lost sector.
  struct stat before {};
  if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
    *problem = "not a regular file";
    return ENODEV;
  }
  // In a directory where others may plant files (such as /tmp) a link is
  // never followed: it could point root at any file.
  int follow = sharedStickyFolderOf(path) ? O_NOFOLLOW : 0;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | follow, 0644);
  if (fd < 0) {
    int error = errno;
    *problem = error == ELOOP && follow != 0 ? "a symbolic link in a shared directory"
                                             : std::strerror(error);
    return error;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return ENODEV;
  }
  if (LogFd >= 0) close(LogFd);
  LogFd = fd;
  if (opened.st_size == 0) writeAllTo(fd, LogHeader);
  return 0;
}

void closeResultLog() {
  if (LogFd >= 0) close(LogFd);
  LogFd = -1;
}

int64_t runNanoseconds() {
  int64_t own = steadyNanoseconds() - State.StartedSteadyNs - State.PromptWaitNs;
  return own < 0 ? 0 : own;
}

Text megabyteText(uint64_t sectors) {
  uint64_t whole = sectors / SectorsPerMb;
  uint64_t rest = sectors % SectorsPerMb;
  char text[48];
  if (rest == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64, whole);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, whole, rest * 1000 / SectorsPerMb);
  }
  return text;
}

Text roughSizeText(uint64_t sectors) {
  if (sectors < SectorsPerMb) return std::to_string((sectors + 1) / 2) + " kB";
  return std::to_string((sectors + SectorsPerMb / 2) / SectorsPerMb) + " MB";
}

void writeResultLog() {
  if (LogFd < 0 || State.Logged) return;
  State.Logged = true;
  // A failure after the verdict (the repair's write) leaves the verdict.
  int verdict = State.Verdict.Kind;
  if (verdict == VerdictNone && State.Failed) verdict = VerdictError;
  bool tested = verdict == VerdictSound || verdict == VerdictFake || verdict == VerdictRepeating ||
                verdict == VerdictDamaged;
  uint64_t good = State.Verdict.GoodSectors;
  int64_t seconds = runNanoseconds() / 1000000000;
  Text line = isoTime(static_cast<time_t>(State.StartedAt)) + '\t' + field(State.DriveName) + '\t' +
              field(State.DriveModel) + '\t' +
              (State.DriveName.empty() ? "-" : megabyteText(State.SectorCount)) + '\t' +
              (tested ? megabyteText(good) : "-") + '\t' + verdictName(verdict) + '\t' +
              (State.Repaired ? "yes" : "no") + '\t' + std::to_string(seconds) + '\t' +
              (State.FullPass ? "full" : "quick") + '\t';
  line += badRangesField();
  // Added later, so last: older readers still find every field they knew.
  line += '\t';
  line += speedLogField();
  line += '\n';
  // One write of one line: runs that share the log never mix their lines.
  writeAllTo(LogFd, line);
}
