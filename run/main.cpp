/*
 * Parses the command line and picks one way to go. Help, version and the drive list answer and
 * return at once; a check goes to runCheck before a log is opened. The result log, when asked for,
 * must open before runProgram starts, else the exit code is ExitUsage.
 */
#include <cstdio>
#include <string>

#include "run/check_mode.h"
#include "run/command_line.h"
#include "run/drive_list.h"
#include "run/result_log.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
  CommandLine line;
  if (parseCommandLine(argc, argv, &line) != 0) {
    std::fprintf(stderr, "meetvlag: %s\n%s", line.Error.c_str(), usageText());
    return ExitUsage;
  }
  switch (line.Mode) {
    case ModeHelp:
      std::fputs(usageText(), stdout);
      return 0;
    case ModeVersion:
      std::fputs(versionText(), stdout);
      return 0;
    case ModeList:
      return listDrives(line.MaxGb);
    default:
      break;
  }
  if (line.Mode == ModeCheck) runCheck(line);
  if (!line.LogPath.empty()) {
    std::string problem;
    if (openResultLog(line.LogPath.c_str(), &problem) != 0) {
      std::fprintf(stderr, "meetvlag: cannot log to %s: %s\n", line.LogPath.c_str(),
                   problem.c_str());
      return ExitUsage;
    }
  }
  runProgram();
}
