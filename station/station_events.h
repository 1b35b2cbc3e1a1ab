// The station's state, its clock and what it says: a JSON line per
// event, or its table drawn again on a terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "station/station.h"
#include "station/station_state.h"

constexpr int64_t Second = 1000000000;

struct Station {
  StationOptions Options;
  bool Table = false;
  bool Stopping = false;
  int Signals = -1;
  int64_t NextScanNs = 0;
  std::string EventNames;  // disks named by events since the last look
  std::vector<Slot> Slots;
  std::vector<pid_t> Children;  // every test started, for the journals they left
  std::vector<Slot> Finished;   // every test that ended, as its row was then
  int Scroll = 0;
};

// The one station of this process.
extern Station S;

int64_t now();

// The start of an event's line: its name, the stick's node and its port.
std::string eventHead(const char* event, const Slot& slot);
void redraw();
// One JSON line per event without a terminal (or with --json); the table
// is drawn again instead on a terminal.
void say(const std::string& line);
void saySimple(const char* event, const Slot& slot);
