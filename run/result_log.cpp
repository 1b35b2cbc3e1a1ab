/*
 * Keeps a tab-separated log with one line per run. openResultLog takes the file; during a run
 * noteRunStart, noteDrive, noteVerdict and noteFailure collect the facts in Log and State, and
 * writeResultLog turns them into the line. Without an open log that last step does nothing.
 * pathIsOnDisk tells whether a path lies on a given disk, by comparing whole disks through sysfs.
 */
#include "run/result_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "console/screen_layout.h"
#include "disk/disk_backend.h"

namespace {

const char* const LogHeader =
    "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb\tverdict\trepaired\tseconds\n";

struct ResultLog {
  int Fd = -1;
  bool Written = false;
  // Wall time for the date in the line; Clock is monotonic, so a clock change during the run does
  // not distort the seconds.
  time_t Started = 0;
  std::chrono::steady_clock::time_point Clock;
};

ResultLog Log;

// A field of the log: no tabs or line ends inside, "-" for nothing.
Text field(const Text& text) {
  Text clean;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names: as a negative char they would count as
  // control characters.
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

// Continues after a short or interrupted write. Another error drops the rest silently, so a full
// disk does not stop the run.
void writeAllTo(int fd, const Text& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The whole disk a device number belongs to, as its major:minor.
Text wholeDiskOf(dev_t device) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
  // The link resolves to the device's sysfs directory, where a partition's lies inside its disk's:
  // for 8:1, .../sda/sda1 has a file "partition", so the path is cut to .../sda and its "dev"
  // gives 8:0. The result is empty when the device has no entry there.
  char* sys = realpath(link, nullptr);
  if (sys == nullptr) return {};
  Text path = sys;
  free(sys);
  struct stat partition {};
  if (stat((path + "/partition").c_str(), &partition) == 0) path = path.substr(0, path.rfind('/'));
  FILE* file = std::fopen((path + "/dev").c_str(), "re");
  if (file == nullptr) return {};
  char number[32] = {};
  Text result;
  if (std::fgets(number, sizeof number, file) != nullptr) result = number;
  std::fclose(file);
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

}  // namespace

const char* verdictName(int verdict) {
  switch (verdict) {
    case VerdictSound:
      return "sound";
    case VerdictFake:
      return "fake";
    case VerdictRepeating:
      return "repeating";
    case VerdictError:
      return "error";
    default:
      return "none";
  }
}

int openResultLog(const char* path, std::string* problem) {
  // A device node is refused before it is opened: a log line written into
  // a disk would be a lost sector.
  struct stat before {};
  if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
    *problem = "not a regular file";
    return ENODEV;
  }
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    int error = errno;
    *problem = std::strerror(error);
    return error;
  }
  struct stat opened {};
  // The path may have come to name something else since the stat above, so the opened file itself
  // is checked.
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return ENODEV;
  }
  // The previous log is closed only now, so a refused path leaves it in use.
  if (Log.Fd >= 0) close(Log.Fd);
  Log.Fd = fd;
  if (opened.st_size == 0) writeAllTo(fd, LogHeader);
  return 0;
}

void closeResultLog() {
  if (Log.Fd >= 0) close(Log.Fd);
  Log.Fd = -1;
}

// False also when it cannot be determined, so false is no proof that the path lies elsewhere.
bool pathIsOnDisk(const std::string& path, const std::string& diskNode) {
  struct stat file {};
  struct stat disk {};
  if (stat(diskNode.c_str(), &disk) != 0) return false;
  if (stat(path.c_str(), &file) != 0) {
    // A log that does not exist yet is judged by the directory it would be created in: "log.txt"
    // gives ".", "/log.txt" gives "/", "/mnt/log.txt" gives "/mnt".
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &file) != 0) return false;
  }
  if (!S_ISBLK(disk.st_mode)) return false;
  // Both sides are reduced to the whole disk, so a file on any partition of it matches. Two empty
  // results must not count as equal.
  Text logDisk = wholeDiskOf(file.st_dev);
  return !logDisk.empty() && logDisk == wholeDiskOf(disk.st_rdev);
}

void noteRunStart() {
  Log.Written = false;
  Log.Started = std::time(nullptr);
  Log.Clock = std::chrono::steady_clock::now();
}

Text driveModelText(int drive) {
  DriveFacts facts{};
  if (!platformDriveFacts(drive, &facts)) return {};
  Text model = facts.Vendor;
  if (!model.empty() && !facts.Model.empty()) model += ' ';
  return model + facts.Model;
}

void noteDrive(int drive) {
  DriveFacts facts{};
  // Cleared first, so a drive without facts does not keep the previous name; an empty name also
  // makes the log show "-" for the reported size.
  State.DriveName.clear();
  if (platformDriveFacts(drive, &facts)) {
    State.DriveName = facts.ById.empty() ? facts.Node : facts.ById;
  }
  State.DriveModel = driveModelText(drive);
}

void noteVerdict() {
  if (State.StickOkFlag) {
    State.Verdict = VerdictSound;
  } else {
    State.Verdict = State.RepeatSectors != 0 ? VerdictRepeating : VerdictFake;
  }
}

void noteFailure(const Text& message, const Text& code) {
  State.Failed = true;
  State.FailedWrite = message == WriteFailureText;
  // Copied because later transfers can change State.LastStatus.
  State.FailedStatus = State.LastStatus;
  State.FailedCode = code;
  State.Verdict = VerdictError;
}

Text megabyteText(uint64_t sectors) {
  uint64_t whole = sectors / SectorsPerMb;
  uint64_t rest = sectors % SectorsPerMb;
  char text[48];
  if (rest == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64, whole);
  } else {
    // The fraction is cut off, not rounded, and padded to three digits: a sixteenth of a megabyte,
    // 0.0625, becomes ".062".
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64, whole, rest * 1000 / SectorsPerMb);
  }
  return text;
}

void writeResultLog() {
  // At most one line per run, however many ways of ending it come here; noteRunStart allows the
  // next.
  if (Log.Fd < 0 || Log.Written) return;
  Log.Written = true;
  // A failure after the verdict (the repair's write) leaves the verdict.
  int verdict = State.Verdict;
  if (verdict == VerdictNone && State.Failed) verdict = VerdictError;
  bool tested = verdict == VerdictSound || verdict == VerdictFake || verdict == VerdictRepeating;
  uint64_t good = State.Verdict == VerdictSound ? State.SectorCount : State.GoodSectors;
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - Log.Clock)
          .count();
  // The fields follow the order of LogHeader, and the good size is given only with a verdict from
  // a completed test.
  Text line = isoTime(Log.Started) + '\t' + field(State.DriveName) + '\t' +
              field(State.DriveModel) + '\t' +
              (State.DriveName.empty() ? "-" : megabyteText(State.SectorCount)) + '\t' +
              (tested ? megabyteText(good) : "-") + '\t' + verdictName(verdict) + '\t' +
              (State.Repaired ? "yes" : "no") + '\t' + std::to_string(seconds) + '\n';
  // One write of one line: runs that share the log never mix their lines.
  writeAllTo(Log.Fd, line);
}
