/*
 * Draws the station's slots as a scrolling table and turns typed bytes into key codes. A frame is
 * built in full: drawStationTable takes its counts from countSlots, clamps the scroll position,
 * gives each visible slot two rows and ends with terminalPresent. startStationTable must come
 * before the first frame and endStationTable after the last. The text functions work on Slot
 * values alone, so summaryText can reuse slotStatusText and countSlots once the table is gone. The
 * one state kept here between calls is the key decoder.
 */
#include "station/station_table.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/progress_bar.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "outcome/result_log.h"

namespace {

// Rows 1 to 4 hold the title, a blank row, the counts and the column heads; slots must stay clear
// of these and of the footer on row ScreenRows.
constexpr int FirstSlotRow = 5;
constexpr int LastSlotRow = 23;
constexpr int RowsPerSlot = 2;

// Shared by successive readStationKeys calls, which are therefore not to be made from two threads
// at once.
KeyDecoder Decoder{};

// Printable ASCII only, cut or padded to width: a drive's name must not
// move the columns.
std::string cell(const std::string& text, size_t width) {
  std::string clean;
  // Bytes from 0x80 up fail the test whether char is signed or not. A character of two UTF-8 bytes
  // becomes two question marks, so one byte is one column.
  for (char c : text) clean += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (clean.size() > width) clean = clean.substr(0, width);
  return clean + std::string(width - clean.size(), ' ');
}

// The row without its last column, where the screen would scroll.
void drawRow(int row, const std::string& text, int foreground) {
  setColours(foreground, ColourBlack);
  moveCursor(row, 1);
  printText(cell(text, ScreenColumns - 1), false);
}

// A port's name as short as it can be told: the end of a long ID_PATH.
std::string portText(const std::string& port) {
  // The result is at most 20 characters: two dots and the last 18. In a cell of 21 that leaves one
  // space before the next column.
  if (port.size() <= 20) return port;
  return ".." + port.substr(port.size() - 18);
}

// Red covers a finished test with any verdict but "sound", as well as pulled and failed slots.
// Refused and stopped slots stay grey, like those waiting or running.
int slotColour(const Slot& slot) {
  if (slot.Phase == SlotDone && slot.Verdict == "sound") return ColourGreen;
  if (slot.Phase == SlotDone || slot.Phase == SlotPulled || slot.Phase == SlotFailed)
    return ColourRed;
  return ColourLightGrey;
}

}  // namespace

std::string slotProgressText(const Slot& slot) {
  // A negative percentage means no progress to show, and then rate and time left are dropped too.
  if (slot.Percent < 0) return "";
  std::string text = std::to_string(slot.Percent) + "%";
  if (slot.Rate >= 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " %.1f MB/s", slot.Rate);
    text += rate;
    // Gives the Dutch decimal comma: 45 percent at 12.34 becomes "45% 12.3 MB/s", then "45% 12,3
    // MB/s". It runs before the time left is added, so that text is not touched.
    for (char& c : text) c = c == '.' ? ',' : c;
  }
  if (slot.SecondsLeft >= 0) text += " nog " + minutesText(slot.SecondsLeft);
  return text;
}

std::string slotStatusText(const Slot& slot) {
  // Prefixed wherever a test has begun, also when it failed or was stopped, but not to the empty,
  // waiting and refused texts.
  std::string back = slot.WrittenBack ? "teruggezet; " : "";
  switch (slot.Phase) {
    case SlotEmpty:
      return "wacht op een stick";
    case SlotWaiting:
      return "wacht op zijn beurt";
    case SlotRunning:
      if (slot.TestPhase.empty()) return back + "begint";
      return back + dutchPhaseName(slot.TestPhase) + " " + slotProgressText(slot);
    case SlotDone:
      return back + slot.Result;
    case SlotRefused:
      return "geweigerd: " + slot.Result;
    case SlotPulled:
      return back + "uitgetrokken tijdens de test" +
             (slot.JournalLeft ? "; herstelbestand bewaard" : "");
    case SlotStopped:
      return back + "gestopt";
    // Takes SlotFailed and any phase without a case of its own, so a newly added phase would read
    // as failed until it gets one.
    default:
      return back + "mislukt: " + slot.Result;
  }
}

// Refusals are counted from the live slots, verdicts from the finished tests. Pulled, stopped and
// failed tests in finished are skipped, and a verdict other than the three named raises Tested
// alone, so Tested may exceed the sum of the others.
StationCounts countSlots(const std::vector<Slot>& slots, const std::vector<Slot>& finished) {
  StationCounts counts;
  // A stick refused and not tested since.
  for (const Slot& slot : slots)
    counts.Refused += slot.EverRefused && slot.Phase != SlotDone ? 1 : 0;
  for (const Slot& slot : finished) {
    if (slot.Phase != SlotDone) continue;
    ++counts.Tested;
    if (slot.Verdict == "sound") ++counts.Sound;
    if (slot.Verdict == "fake") ++counts.Fake;
    if (slot.Verdict == "damaged") ++counts.Damaged;
  }
  return counts;
}

void startStationTable() {
  terminalStart();
  setScreenSize(ScreenColumns, ScreenRows);
  setColours(ColourLightGrey, ColourBlack);
  clearScreen();
  setCursorVisible(false);
}

void drawStationTable(const std::vector<Slot>& slots, const std::vector<Slot>& finished, int scroll,
                      bool stopping) {
  StationCounts counts = countSlots(slots, finished);
  setColours(ColourLightGrey, ColourRed);
  moveCursor(1, 1);
  printText(cell(" Meetvlag 6.00 - Teststation: elke stick wordt getest zodra hij erin zit.",
                 ScreenColumns),
            false);
  drawRow(2, "", ColourLightGrey);
  drawRow(3,
          "  Getest: " + std::to_string(counts.Tested) + "   in orde: " +
              std::to_string(counts.Sound) + "   fout: " + std::to_string(counts.Fake) +
              "   beschadigd: " + std::to_string(counts.Damaged) +
              "   geweigerd: " + std::to_string(counts.Refused),
          ColourLightGrey);
  drawRow(4,
          "  " + cell("Poort", 21) + cell("Apparaat", 13) + cell("Merk en model", 22) +
              cell("Serienummer", 13) + "MB",
          ColourLightGrey);
  // Rows 5 to 23 are 19 rows, so 9 slots fit, on rows 5 to 22.
  int room = (LastSlotRow - FirstSlotRow + 1) / RowsPerSlot;
  int first = scroll;
  // The upper bound comes first and zero last, because with fewer slots than room the bound is
  // negative. With 12 slots a scroll of 5 becomes 3; with 4 slots it becomes -5 and then 0. The
  // caller's own scroll value is not changed.
  if (first > static_cast<int>(slots.size()) - room) first = static_cast<int>(slots.size()) - room;
  if (first < 0) first = 0;
  for (int i = 0; i < room; ++i) {
    int row = FirstSlotRow + i * RowsPerSlot;
    size_t index = static_cast<size_t>(first) + static_cast<size_t>(i);
    if (index >= slots.size()) {
      // Unused places are overwritten with blanks, or a slot shown there in an earlier frame would
      // remain.
      drawRow(row, "", ColourLightGrey);
      drawRow(row + 1, "", ColourLightGrey);
      continue;
    }
    const Slot& slot = slots[index];
    std::string name = slot.Vendor.empty() ? slot.Model : slot.Vendor + " " + slot.Model;
    // An empty slot shows its port alone, whatever its other fields hold.
    bool stick = slot.Phase != SlotEmpty;
    // The columns before the size take 2 + 21 + 13 + 22 + 13 = 71 places; drawRow keeps 79 of 80,
    // so 8 are left for the megabytes.
    drawRow(row,
            "  " + cell(portText(slot.Port), 21) + cell(stick ? slot.Node : "", 13) +
                cell(stick ? name : "", 22) + cell(stick ? slot.Serial : "", 13) +
                (stick && slot.Sectors > 0 ? megabyteText(slot.Sectors) : ""),
            ColourLightGrey);
    std::string status = slotStatusText(slot);
    if (!slot.LastResult.empty() && slot.Phase != SlotDone)
      status += "   (vorige keer: " + slot.LastResult + ")";
    drawRow(row + 1, "    " + status, slotColour(slot));
  }
  setColours(ColourLightGrey, ColourRed);
  moveCursor(ScreenRows, 1);
  std::string footer = stopping ? " Elke test zet terug wat hij veranderde en stopt dan..."
                                : " q of Ctrl+C: stoppen   pijl op/neer: bladeren";
  // The range shown counts from 1: with 12 slots and first at 3 it reads "(4-12 van 12)".
  if (static_cast<int>(slots.size()) > room) {
    footer += "   (" + std::to_string(first + 1) + "-" +
              std::to_string(first + room < static_cast<int>(slots.size())
                                 ? first + room
                                 : static_cast<int>(slots.size())) +
              " van " + std::to_string(slots.size()) + ")";
  }
  printText(cell(footer, ScreenColumns - 1), false);
  terminalPresent();
}

// The cleared screen is presented before the terminal is released.
void endStationTable() {
  setColours(ColourLightGrey, ColourBlack);
  clearScreen();
  terminalPresent();
  terminalRelease(false);
}

std::vector<int> readStationKeys() {
  std::vector<int> keys;
  uint8_t bytes[64];
  size_t length = terminalReadInput(bytes, sizeof bytes, 0);
  std::vector<std::string> texts;
  decodeKeyBytes(Decoder, bytes, length, texts);
  // Bytes the decoder still holds are flushed within this call, so an unfinished sequence does not
  // wait for the next one.
  if (keyDecoderWaiting(Decoder)) flushKeyDecoder(Decoder, texts);
  for (const std::string& text : texts) {
    // Extended keys arrive as two bytes, the marker and a scan code. Those other than up and down
    // are dropped.
    if (text.size() == 2 && static_cast<uint8_t>(text[0]) == ExtendedKey) {
      if (static_cast<uint8_t>(text[1]) == ScanUp) keys.push_back(StationKeyUp);
      if (static_cast<uint8_t>(text[1]) == ScanDown) keys.push_back(StationKeyDown);
    } else if (text.size() == 1) {
      // The cast keeps bytes from 0x80 up positive. Characters thus lie in 0 to 255 and cannot
      // collide with StationKeyUp and StationKeyDown.
      keys.push_back(static_cast<uint8_t>(text[0]));
    }
  }
  return keys;
}

std::string summaryText(const std::vector<Slot>& slots, const std::vector<Slot>& finished) {
  StationCounts counts = countSlots(slots, finished);
  std::string text = "Teststation. Getest: " + std::to_string(counts.Tested) +
                     ", in orde: " + std::to_string(counts.Sound) +
                     ", fout: " + std::to_string(counts.Fake) +
                     ", beschadigd: " + std::to_string(counts.Damaged) +
                     ", geweigerd: " + std::to_string(counts.Refused) + ".\n";
  for (const Slot& slot : finished) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", slot.Seconds);
    text +=
        "  " + slot.Node + " (" + slot.Port + "): " + slotStatusText(slot) + ", " + seconds + "\n";
  }
  for (const Slot& slot : slots) {
    // The same condition as in countSlots, so the refused lines agree in number with the count in
    // the first line.
    if (slot.EverRefused && slot.Phase != SlotDone)
      text += "  " + slot.Node + " (" + slot.Port + "): " + slotStatusText(slot) + "\n";
  }
  return text;
}
