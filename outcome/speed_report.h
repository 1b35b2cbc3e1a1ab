// What the full pass measured of the stick's speed (State.Speeds), as the
// result line, the JSON, the log, the screen and the picture give it:
// MB/s of 10^6 bytes a second. The SD speed class is only what the lowest
// write speed would meet, measured through the host, not by the SD
// Association's method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/text_type.h"

// A stretch's speeds; 0 where it was not measured.
double stretchWriteMbps(int stretch);
double stretchReadMbps(int stretch);

// Stretches slower than half the median, in writing or reading, joined
// when they touch.
struct SlowRegion {
  uint64_t FirstSector;
  uint64_t Sectors;
  double WriteMbps;
  double ReadMbps;
};

struct SpeedSummary {
  bool Measured;              // some stretch was written and read in measurable time
  double SustainedWriteMbps;  // the lowest stretch
  double MedianWriteMbps;
  double MedianReadMbps;
  std::vector<SlowRegion> Slow;
  // The highest of each family the sustained write speed meets, "" for none.
  Text SpeedClass;  // Class 2, 4, 6, 10
  Text UhsClass;    // U1, U3
  Text VideoClass;  // V6 ... V90
};

SpeedSummary speedSummary();

// The classes met, "Class 10, U1, V10", or "none".
Text speedClassText(const SpeedSummary& summary);
// A speed as the result line gives it: one decimal below 10 ("9.8"),
// whole from there ("21").
Text mbpsText(double mbps);
// The result line's words: "write 9.8 MB/s (lowest 4.1), read 21 MB/s";
// "" when nothing was measured.
Text speedWords();
// The log's field: sustained, median write, median read ("4.1/9.8/21"),
// or "-".
Text speedLogField();
// The JSON of the speeds: per stretch, the slow regions, the class; null
// when nothing was measured.
std::string speedJson();
extern const char* const SpeedClassNote;
