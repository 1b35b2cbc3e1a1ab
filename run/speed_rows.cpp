#include "run/speed_rows.h"

#include <cstdio>

#include "console/console.h"
#include "console/text.h"
#include "outcome/speed_report.h"
#include "record/run_state.h"

namespace {

// Rows 19 to 22: below what a verdict, its notes and the repair's
// questions fill, above the foot of the message area.
constexpr int FirstSpeedRow = 19;

// A speed the Dutch way: "9,8", "21".
Text dutchMbps(double mbps) {
  Text text = mbpsText(mbps);
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

// A place on the stick: MB below 1 GB, else GB with a tenth, the Dutch way.
Text dutchPlace(uint64_t sector) {
  double bytes = static_cast<double>(sector) * SectorSize;
  char text[32];
  if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  }
  Text gb = text;
  for (char& c : gb) {
    if (c == '.') c = ',';
  }
  return gb;
}

Text slowText(const SpeedSummary& summary) {
  if (summary.Slow.empty()) return "  Geen trage stukken.";
  // The slowest region is named.
  const SlowRegion* slowest = &summary.Slow.front();
  for (const SlowRegion& region : summary.Slow) {
    if (region.WriteMbps < slowest->WriteMbps) slowest = &region;
  }
  size_t count = summary.Slow.size();
  Text text = "  Trage stukken: " + integerText(static_cast<int64_t>(count)) +
              (count == 1 ? ", vanaf " : ", het traagste vanaf ") +
              dutchPlace(slowest->FirstSector) + ": " +
              integerText(static_cast<int64_t>(slowest->Sectors * SectorSize / 1000000)) +
              " MB, schrijven " + dutchMbps(slowest->WriteMbps) + " MB/s.";
  return leftText(text, 79);
}

void drawRow(int row, const Text& text) {
  moveCursor(row, 1);
  printText(leftText(text, 79), false);
}

}  // namespace

void showSpeedRows() {
  SpeedSummary summary = speedSummary();
  if (!summary.Measured) return;
  int row = cursorRow();
  int column = cursorColumn();
  // In the colour of plain text, whatever the verdict's.
  setForeground(ColourLightGrey);
  drawRow(FirstSpeedRow, "  Snelheid: schrijven " + dutchMbps(summary.MedianWriteMbps) +
                             " MB/s (laagste " + dutchMbps(summary.SustainedWriteMbps) +
                             "), lezen " + dutchMbps(summary.MedianReadMbps) + " MB/s.");
  drawRow(FirstSpeedRow + 1, slowText(summary));
  Text classes = speedClassText(summary);
  drawRow(FirstSpeedRow + 2, "  SD-snelheidsklasse: " + (classes == "none" ? "geen" : classes) +
                                 " (gemeten via de computer,");
  drawRow(FirstSpeedRow + 3, "    niet volgens de methode van de SD Association).");
  setForeground(State.TextColour);
  moveCursor(row, column);
}
