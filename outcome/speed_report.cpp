/*
 * Turns the sectors and nanoseconds counted per stretch of the full pass into MB/s, a summary, and
 * the texts for the picture, the log and the JSON. speedSummary is the centre: it reads State
 * afresh on each call, and the text functions build on its result. A speed of 0 means "not
 * measured" throughout, and Measured tells whether the summary holds anything at all.
 */
#include "outcome/speed_report.h"

#include <algorithm>
#include <cstdio>

#include "outcome/json_text.h"
#include "record/run_state.h"

const char* const SpeedClassNote = "measured through the host, not by the SD Association's method";

namespace {

// Bytes per nanosecond times 1000 is MB/s, with 10^6 bytes to the MB: 1,000,000 bytes in
// 50,000,000 ns is 20. Without sectors or time it gives 0, which also avoids a division by zero.
double mbps(uint64_t sectors, int64_t ns) {
  if (sectors == 0 || ns <= 0) return 0;
  return static_cast<double>(sectors) * SectorSize * 1000.0 / static_cast<double>(ns);
}

// Takes a copy, as it sorts. An even count gives the mean of the middle two: 10, 20, 30, 40 gives
// 25.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The highest mark of a family that speed meets, "" for none.
struct ClassMark {
  double Mbps;
  const char* Name;
};

// The last mark met wins, so the tables must stay in rising order. 12 MB/s gives "Class 10", "U1"
// and "V10".
template <size_t N>
Text highestMet(double speed, const ClassMark (&marks)[N]) {
  Text met;
  for (const ClassMark& mark : marks) {
    if (speed >= mark.Mbps) met = mark.Name;
  }
  return met;
}

constexpr ClassMark SpeedMarks[] = {
    {2, "Class 2"}, {4, "Class 4"}, {6, "Class 6"}, {10, "Class 10"}};
constexpr ClassMark UhsMarks[] = {{10, "U1"}, {30, "U3"}};
constexpr ClassMark VideoMarks[] = {{6, "V6"}, {10, "V10"}, {30, "V30"}, {60, "V60"}, {90, "V90"}};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

std::string byteNumber(uint64_t sectors) { return std::to_string(sectors * SectorSize); }

// A stretch's or region's speeds, with where it lies.
JsonObject stretchObject(uint64_t first, uint64_t sectors, double write, double read) {
  JsonObject object;
  jsonAdd(object, "first_byte", byteNumber(first));
  jsonAdd(object, "bytes", byteNumber(sectors));
  // A missing measurement becomes null, so that a reader does not take it for a speed of zero.
  jsonAdd(object, "write_mbps", write > 0 ? number(write) : "null");
  jsonAdd(object, "read_mbps", read > 0 ? number(read) : "null");
  return object;
}

uint64_t stretchFirst(int i) {
  return State.Speeds.First + static_cast<uint64_t>(i) * State.Speeds.StretchSectors;
}

// The last stretch is cut off at the end of the area and may be shorter than the others.
uint64_t stretchSectors(int i) {
  return std::min(State.Speeds.End, stretchFirst(i) + State.Speeds.StretchSectors) -
         stretchFirst(i);
}

}  // namespace

double stretchWriteMbps(int stretch) {
  const SpeedStretch& s = State.Speeds.Stretches[stretch];
  return mbps(s.WrittenSectors, s.WriteNs);
}

double stretchReadMbps(int stretch) {
  const SpeedStretch& s = State.Speeds.Stretches[stretch];
  return mbps(s.ReadSectors, s.ReadNs);
}

SpeedSummary speedSummary() {
  SpeedSummary summary{};
  // Only a pass that went over its area says what the stick does there.
  if (State.PassResult != PassKept && State.PassResult != PassLost) return summary;
  std::vector<double> writes;
  std::vector<double> reads;
  for (int i = 0; i < State.Speeds.Count; ++i) {
    // Unmeasured stretches are left out, or their 0 would become the lowest speed and pull down
    // the medians.
    if (stretchWriteMbps(i) > 0) writes.push_back(stretchWriteMbps(i));
    if (stretchReadMbps(i) > 0) reads.push_back(stretchReadMbps(i));
  }
  // Both directions are needed; with one missing the summary stays unmeasured.
  if (writes.empty() || reads.empty()) return summary;
  summary.Measured = true;
  // The slowest stretch, not an average, decides the classes further down.
  summary.SustainedWriteMbps = *std::min_element(writes.begin(), writes.end());
  summary.MedianWriteMbps = median(writes);
  summary.MedianReadMbps = median(reads);
  // The region being extended, null between regions. It points into summary.Slow, where a
  // push_back may move the elements, so it is set anew right after each one.
  SlowRegion* open = nullptr;
  SpeedStretch joined{};
  for (int i = 0; i < State.Speeds.Count; ++i) {
    double write = stretchWriteMbps(i);
    double read = stretchReadMbps(i);
    // Slow means under half the median in either direction: with a median of 20 MB/s, 8 is slow
    // and exactly 10 is not.
    bool slow = (write > 0 && write < summary.MedianWriteMbps / 2) ||
                (read > 0 && read < summary.MedianReadMbps / 2);
    if (!slow) {
      open = nullptr;
      continue;
    }
    const SpeedStretch& s = State.Speeds.Stretches[i];
    if (open == nullptr) {
      summary.Slow.push_back(SlowRegion{stretchFirst(i), 0, 0, 0});
      open = &summary.Slow.back();
      joined = SpeedStretch{};
    }
    open->Sectors += stretchSectors(i);
    joined.WrittenSectors += s.WrittenSectors;
    joined.WriteNs += s.WriteNs;
    joined.ReadSectors += s.ReadSectors;
    joined.ReadNs += s.ReadNs;
    // Computed from the summed sectors and times, not as the mean of the speeds: 100 MB at 10 MB/s
    // and 100 MB at 5 MB/s take 30 seconds, so 6.67 and not 7.5.
    open->WriteMbps = mbps(joined.WrittenSectors, joined.WriteNs);
    open->ReadMbps = mbps(joined.ReadSectors, joined.ReadNs);
  }
  summary.SpeedClass = highestMet(summary.SustainedWriteMbps, SpeedMarks);
  summary.UhsClass = highestMet(summary.SustainedWriteMbps, UhsMarks);
  summary.VideoClass = highestMet(summary.SustainedWriteMbps, VideoMarks);
  return summary;
}

// Families without a mark are skipped, as in "Class 4" alone for 5 MB/s; "none" is left for speeds
// below the lowest mark.
Text speedClassText(const SpeedSummary& summary) {
  Text text;
  for (const Text& met : {summary.SpeedClass, summary.UhsClass, summary.VideoClass}) {
    if (met.empty()) continue;
    if (!text.empty()) text += ", ";
    text += met;
  }
  return text.empty() ? "none" : text;
}

Text mbpsText(double speed) {
  char text[32];
  // From 9.95 on, one decimal would round to "10.0", so whole numbers start there: 9.94 gives
  // "9.9" and 9.96 gives "10".
  if (speed < 9.95) {
    std::snprintf(text, sizeof text, "%.1f", speed);
  } else {
    std::snprintf(text, sizeof text, "%.0f", speed);
  }
  return text;
}

Text speedWords() {
  SpeedSummary summary = speedSummary();
  if (!summary.Measured) return "";
  return "write " + mbpsText(summary.MedianWriteMbps) + " MB/s (lowest " +
         mbpsText(summary.SustainedWriteMbps) + "), read " + mbpsText(summary.MedianReadMbps) +
         " MB/s";
}

// Lowest write, median write and median read in that order, such as "8.0/20/90". A run without a
// measurement gets "-", so the column is never empty.
Text speedLogField() {
  SpeedSummary summary = speedSummary();
  if (!summary.Measured) return "-";
  return mbpsText(summary.SustainedWriteMbps) + "/" + mbpsText(summary.MedianWriteMbps) + "/" +
         mbpsText(summary.MedianReadMbps);
}

std::string speedJson() {
  SpeedSummary summary = speedSummary();
  if (!summary.Measured) return "null";
  std::vector<JsonObject> stretches;
  stretches.reserve(static_cast<size_t>(State.Speeds.Count));
  for (int i = 0; i < State.Speeds.Count; ++i) {
    // Each stretch is listed, also those without a measurement, so the list covers the area
    // without gaps.
    stretches.push_back(
        stretchObject(stretchFirst(i), stretchSectors(i), stretchWriteMbps(i), stretchReadMbps(i)));
  }
  std::vector<JsonObject> slow;
  for (const SlowRegion& region : summary.Slow) {
    slow.push_back(
        stretchObject(region.FirstSector, region.Sectors, region.WriteMbps, region.ReadMbps));
  }
  JsonObject classes;
  jsonAdd(classes, "speed_class", jsonStringOrNull(summary.SpeedClass));
  jsonAdd(classes, "uhs_class", jsonStringOrNull(summary.UhsClass));
  jsonAdd(classes, "video_class", jsonStringOrNull(summary.VideoClass));
  jsonAdd(classes, "text", jsonString(speedClassText(summary)));
  jsonAdd(classes, "note", jsonString(SpeedClassNote));
  JsonObject object;
  jsonAdd(object, "sustained_write_mbps", number(summary.SustainedWriteMbps));
  jsonAdd(object, "median_write_mbps", number(summary.MedianWriteMbps));
  jsonAdd(object, "median_read_mbps", number(summary.MedianReadMbps));
  jsonAdd(object, "stretches", jsonArray(stretches, 4));
  jsonAdd(object, "slow_regions", summary.Slow.empty() ? "[]" : jsonArray(slow, 4));
  jsonAdd(object, "sd_class", jsonText(classes, 4));
  return jsonText(object, 2);
}
