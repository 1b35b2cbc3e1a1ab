// --station: every stick tested as it is plugged in, many at once, each
// by a --check child of this same program, with a row on the screen (or a
// JSON line per event) and a row in the record of tests. It runs until
// Ctrl+C, SIGTERM or "q"; then every test puts back its current step and
// ends, and a summary follows.
#pragma once

#include <string>

struct StationOptions {
  bool Full = false;
  int CacheMb = 256;
  bool Unmount = false;
  int Jobs = 0;        // tests at once, 0 no cap
  std::string DbPath;  // "" the default record
  bool Json = false;   // JSON lines also on a terminal
};

// The exit code: 0, 4 when a test could not put back every sector (its
// journal stays), 2 when the record cannot be opened.
int runStation(const StationOptions& options);
