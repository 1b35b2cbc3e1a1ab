// The command line: what the program is asked to do, read with
// getopt_long before the terminal is touched.
#pragma once

#include <string>

enum ProgramMode { ModeInteractive = 0, ModeHelp, ModeVersion, ModeList, ModeCheck };

// Exit codes of the modes a script uses.
constexpr int ExitSound = 0;
constexpr int ExitFake = 1;
constexpr int ExitUsage = 2;
constexpr int ExitUnavailable = 3;
constexpr int ExitIoFailure = 4;

constexpr int DefaultMaxGb = 32;
constexpr int LargestMaxGb = 4096;

struct CommandLine {
  int Mode;
  std::string CheckDevice;
  std::string LogPath;
  bool Verbose;
  int MaxGb;
  // Why the command line was refused.
  std::string Error;
};

// 0, or ExitUsage with the reason in line->Error.
int parseCommandLine(int argc, char* const argv[], CommandLine* line);

const char* usageText();
const char* versionText();
