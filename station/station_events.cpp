#include "station/station_events.h"

#include "outcome/json_text.h"
#include "outcome/standard_output.h"
#include "record/steady_clock.h"
#include "station/station_table.h"

Station S;

int64_t now() { return steadyNanoseconds(); }

std::string eventHead(const char* event, const Slot& slot) {
  return std::string("{\"event\":\"") + event + "\",\"device\":" + jsonString(slot.Node) +
         ",\"port\":" + jsonString(slot.Port);
}

void redraw() { drawStationTable(S.Slots, S.Finished, S.Scroll, S.Stopping); }

// One JSON line per event without a terminal (or with --json); the table
// is drawn again instead on a terminal.
void say(const std::string& line) {
  if (S.Table) {
    redraw();
    return;
  }
  writeOut(line + "}\n");
}

void saySimple(const char* event, const Slot& slot) { say(eventHead(event, slot)); }
