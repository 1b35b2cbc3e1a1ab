/*
 * Runs the program from start to exit code. The command line is parsed first; help, version, list,
 * station and history then answer and return at once. The interactive test and --check go on to
 * the lower half, which hands their settings over in global variables before either starts. That
 * order matters, as runCheck does not return.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "cli/drive_list.h"
#include "console/progress_stream.h"
#include "engine/full_pass/full_pass.h"
#include "engine/verify_area.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "outcome/speed_map.h"
#include "outcome/standard_output.h"
#include "run/run_driver.h"
#include "station/history.h"
#include "station/station.h"
#include "station/test_record.h"

namespace {

// A closed standard descriptor would be the number the next open gets: a
// result line could land in a stick. /dev/null takes its place, opened so
// that a write to standard output or error still fails as it would have.
void keepStandardDescriptors() {
  // Goes upwards because open gives the lowest free number: with the lower ones filled, it
  // normally lands on fd itself and needs no dup2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

int printed(const std::string& text) {
  writeOut(text);
  return outputWritten() ? 0 : ExitWriteError;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before anything that opens a file.
  keepStandardDescriptors();
  CommandLine line;
  if (parseCommandLine(argc, argv, &line) != 0) {
    // The reason can quote an argument as typed, so it is escaped before it reaches the terminal.
    std::fprintf(stderr, "meetvlag: %s\nTry 'meetvlag --help' for more information.\n",
                 escapedName(line.Error).c_str());
    return ExitUsage;
  }
  switch (line.Mode) {
    case ModeHelp:
      return printed(usageText());
    case ModeVersion:
      return printed(versionText("meetvlag"));
    case ModeList:
      return listDrives(line.MaxGb, line.Json, line.All);
    case ModeStation: {
      StationOptions options;
      options.Full = line.Full;
      options.CacheMb = line.CacheMb;
      options.Unmount = line.Unmount;
      options.Jobs = line.Jobs;
      options.DbPath = line.DbPath;
      options.Json = line.Json;
      return runStation(options);
    }
    case ModeHistory:
      // The parse refuses --json with --csv, so at most one of them is set here.
      return printHistory(line.DbPath.empty() ? defaultTestRecordPath() : line.DbPath,
                          line.Json  ? HistoryJson
                          : line.Csv ? HistoryCsv
                                     : HistoryLines);
    default:
      break;
  }
  if (line.ProgressFd >= 0) openProgressStream(line.ProgressFd);
  // The cast comes first so that the product is computed in 64 bits.
  LargestCacheSectors = static_cast<uint64_t>(line.CacheMb) * SectorsPerMb;
  FullPassAsked = line.Full;
  SpeedMapPath = line.SpeedMapPath;
  // Opened before the test, so a record that cannot be opened ends the run while no disk has been
  // touched.
  if (line.Mode == ModeCheck && !line.DbPath.empty()) {
    std::string problem;
    if (openTestRecord(line.DbPath, &problem) != 0) {
      std::fprintf(stderr, "meetvlag: cannot record to %s: %s\n", line.DbPath.c_str(),
                   problem.c_str());
      return ExitUsage;
    }
    setResultRecorder(recordCheckResult);
  }
  if (line.Mode == ModeCheck) runCheck(line);
  // Only the interactive test gets here; runCheck was given the whole line, log path included.
  if (!line.LogPath.empty()) {
    std::string problem;
    if (openResultLog(line.LogPath.c_str(), &problem) != 0) {
      std::fprintf(stderr, "meetvlag: cannot log to %s: %s\n", escapedName(line.LogPath).c_str(),
                   problem.c_str());
      return ExitUsage;
    }
  }
  runProgram();
}
