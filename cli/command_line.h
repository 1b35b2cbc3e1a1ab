// The command line: what the program is asked to do, read with
// getopt_long before the terminal is touched.
#pragma once

#include <string>

#include "record/run_state.h"

// The largest write cache the quick test overwhelms: 256 MiB unless asked.
constexpr int DefaultCacheMb = 256;
constexpr int LargestCacheMb = 65536;

enum ProgramMode { ModeInteractive = 0, ModeHelp, ModeVersion, ModeList, ModeCheck };

struct CommandLine {
  int Mode;
  std::string CheckDevice;
  std::string LogPath;
  bool Verbose;
  bool Json;  // --json: the result as JSON
  bool All;   // --all: --list shows every drive number, also without a drive
  bool Full;  // --full: the pass over every sector after the quick test
  int MaxGb;
  // --max-gb was given: --check keeps to the bound only then.
  bool MaxGbGiven;
  // The largest write cache the test overwhelms, in MiB.
  int CacheMb;
  // Why the command line was refused.
  std::string Error;
};

// 0, or ExitUsage with the reason in line->Error.
int parseCommandLine(int argc, char* const argv[], CommandLine* line);

const char* usageText();
// The GNU form: name and version, copyright, licence, warranty.
std::string versionText(const char* program);
