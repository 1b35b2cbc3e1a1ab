// The command line: what the program is asked to do, read with
// getopt_long before the terminal is touched.
#pragma once

#include <string>

#include "record/run_state.h"

// The largest write cache the quick test overwhelms: 512 MiB unless asked.
constexpr int DefaultCacheMb = 512;
constexpr int LargestCacheMb = 65536;

enum ProgramMode {
  ModeInteractive = 0,
  ModeHelp,
  ModeVersion,
  ModeList,
  ModeCheck,
  ModeHistory,
  ModeStation
};

struct CommandLine {
  int Mode;
  std::string CheckDevice;
  std::string LogPath;
  // --speed-map: the picture of the full pass's speeds; "" none.
  std::string SpeedMapPath;
  bool Verbose;
  bool Json;  // --json: the result as JSON
  bool All;   // --all: --list shows every drive number, also without a drive
  bool Full;  // --full: the pass over every sector after the quick test
  int MaxGb;
  // --max-gb was given: --check keeps to the bound only then.
  bool MaxGbGiven;
  // The largest write cache the test overwhelms, in MiB.
  int CacheMb;
  // --progress-fd: the check's phases as JSON lines there; -1 none.
  int ProgressFd;
  // --db: the record of finished tests; "" the default one.
  std::string DbPath;
  bool Csv;           // --history --csv
  bool Unmount;       // --station --unmount: a mounted stick is unmounted first
  int Jobs;           // --station --jobs: tests at once, 0 no cap
  bool RestoreFirst;  // --check --restore-first: its own left journal back first
  // Why the command line was refused.
  std::string Error;
};

// 0, or ExitUsage with the reason in line->Error.
int parseCommandLine(int argc, char* const argv[], CommandLine* line);

const char* usageText();
// The GNU form: name and version, copyright, licence, warranty.
std::string versionText(const char* program);
