// The station on a terminal: a live table, one row of two lines per port,
// on the program's 80 x 25 screen (only changed cells are sent), its
// labels in Dutch. More ports than fit scroll with the arrow keys.
#pragma once

#include <string>
#include <vector>

#include "station/station_state.h"

// The row a slot shows, in Dutch: what it does or came to.
std::string slotStatusText(const Slot& slot);
// Its progress: "45% 12,3 MB/s nog 1:02", or "".
std::string slotProgressText(const Slot& slot);

struct StationCounts {
  int Tested = 0;  // a verdict
  int Sound = 0;
  int Fake = 0;
  int Damaged = 0;
  int Refused = 0;
};
// The verdicts of the tests that ended; the sticks refused and not tested since.
StationCounts countSlots(const std::vector<Slot>& slots, const std::vector<Slot>& finished);

// The terminal taken (keys one at a time), the screen cleared.
void startStationTable();
// slots: the rows; finished: every test that ended, for the counts.
void drawStationTable(const std::vector<Slot>& slots, const std::vector<Slot>& finished, int scroll,
                      bool stopping);
// The terminal given back as it was.
void endStationTable();

constexpr int StationKeyUp = 1000;
constexpr int StationKeyDown = 1001;
// The keys typed so far: a character, or StationKeyUp / StationKeyDown.
std::vector<int> readStationKeys();

// After the table: the counts, every test that ended with its verdict and
// time, and the sticks still refused, as lines in Dutch.
std::string summaryText(const std::vector<Slot>& slots, const std::vector<Slot>& finished);
