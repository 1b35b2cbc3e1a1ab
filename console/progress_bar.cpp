#include "console/progress_bar.h"

#include <cstdio>

#include "console/console.h"
#include "console/progress_stream.h"
#include "console/screen_layout.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "record/run_state.h"
#include "record/steady_clock.h"

namespace {

struct PhaseName {
  const char* English;
  const char* Dutch;
  // A phase of hours: a -v line at every percent with its rate, and the
  // time left, as h:mm:ss, in the window title too. It is at 100 % only
  // when it has ended.
  bool Long;
};

// In the order of TestPhase.
const PhaseName PhaseNames[] = {
    {"last-sector probe", "laatste sector", false},
    {"search for the end of the good area", "einde goede deel zoeken", false},
    {"copies of the last sector", "kopieen zoeken", false},
    {"where the repeating blocks begin", "herhaling zoeken", false},
    {"top-block check", "bovenste blok", false},
    {"search behind the write cache", "zoeken achter de cache", false},
    {"check of the good area", "goede deel controleren", false},
    {"full pass", "volledige test", true},
};

struct PhaseState {
  bool Begun;
  TestPhase Phase;
  int64_t StartedNs;
  int Percent;    // last reported, -1 none
  int LineTenth;  // last tenth on a -v line, -1 none
  Text Drive;
  bool Titled;
  uint64_t MovedSectors;  // of a long phase, for its rate
};

PhaseState Current{false, PhaseLastSector, 0, -1, -1, "", false, 0};

// What is left of the phase as far as the work done so far tells it, or
// "" while that tells nothing yet: a phase's first percent, a long phase's
// first two seconds. A long phase gives whole seconds, as h:mm:ss.
// The same in whole seconds, -1 while it tells nothing yet.
int64_t secondsLeft(double fraction, int64_t elapsedNs, bool longPhase) {
  if (fraction <= 0 || fraction >= 1 || (!longPhase && fraction < 0.01)) return -1;
  auto left = static_cast<int64_t>(static_cast<double>(elapsedNs) * (1 - fraction) / fraction);
  if (!longPhase) return (left + 500000000) / 1000000000;
  if (elapsedNs < 2000000000) return -1;
  return left / 1000000000;
}

Text timeLeftText(double fraction, int64_t elapsedNs, bool longPhase) {
  int64_t left = secondsLeft(fraction, elapsedNs, longPhase);
  if (left < 0) return "";
  return minutesText(left, longPhase);
}

// A long phase's rate so far, in MB/s.
double phaseRate(int64_t elapsedNs) {
  double seconds = static_cast<double>(elapsedNs) / 1e9;
  return seconds > 0 ? static_cast<double>(Current.MovedSectors) /
                           static_cast<double>(SectorsPerMb) / seconds
                     : 0.0;
}

void drawAt(int row, int column, const Text& text) {
  int savedRow = cursorRow();
  int savedColumn = cursorColumn();
  moveCursor(row, column);
  printText(text, false);
  moveCursor(savedRow, savedColumn);
}

// The phase's share done: its elapsed time, and the time left as far as
// the work done so far tells it.
void report(double fraction) {
  if (!Current.Begun) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const PhaseName& name = PhaseNames[Current.Phase];
  int percent = static_cast<int>(fraction * 100);
  if (name.Long && percent > 99) percent = 99;
  if (percent == Current.Percent) return;
  Current.Percent = percent;
  int64_t elapsedNs = steadyNanoseconds() - Current.StartedNs;
  int64_t elapsed = elapsedNs / 1000000000;
  Text left = timeLeftText(fraction, elapsedNs, name.Long);
  streamPhase(name.English, percent, name.Long ? phaseRate(elapsedNs) : -1,
              secondsLeft(fraction, elapsedNs, name.Long));
  Text doing = name.Dutch;
  doing += ' ';
  doing += integerText(percent);
  doing += '%';
  if (name.Long && !left.empty()) {
    doing += ", nog ";
    doing += left;
  }
  terminalShowTitle(phaseTitle(doing));
  Current.Titled = true;
  // A -v line for each tenth, and for the end; a long phase's for each
  // percent.
  int tenth = name.Long ? percent : percent / 10;
  if (tenth == Current.LineTenth && percent != 100) return;
  Current.LineTenth = tenth;
  Text line = name.English;
  line += ": ";
  line += integerText(percent);
  line += "%, ";
  if (name.Long) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s, ", phaseRate(elapsedNs));
    line += text;
  }
  line += minutesText(elapsed);
  line += " elapsed";
  if (!left.empty()) {
    line += ", ";
    line += left;
    line += " left";
  }
  terminalReportProgress(line);
}

}  // namespace

ProgressBar startProgressBar(int row, int column, int length, int lightGlyphs, bool alongText) {
  ProgressBar bar{row, column, length, 0, alongText, length > 0 ? length : lightGlyphs};
  if (lightGlyphs > 0) drawAt(row, column, repeatChar(lightGlyphs, charText(LightShadeGlyph)));
  if (alongText) moveCursor(row, column);
  if (bar.Glyphs > 0) report(0);
  return bar;
}

void advanceProgressBar(ProgressBar& bar, int glyphsDue, double fraction) {
  if (fraction >= 0) {
    report(fraction);
  } else if (bar.Glyphs > 0) {
    report(static_cast<double>(glyphsDue) / bar.Glyphs);
  }
  int due = glyphsDue;
  if (bar.Length > 0 && due > bar.Length) due = bar.Length;
  int room = ScreenColumns - bar.Column;
  if (due > room) due = room;
  if (due <= bar.Shown) return;
  drawAt(bar.Row, bar.Column + bar.Shown, repeatChar(due - bar.Shown, charText(DarkShadeGlyph)));
  bar.Shown = due;
  if (bar.AlongText) moveCursor(bar.Row, bar.Column + bar.Shown);
}

void beginPhase(TestPhase phase) {
  Current.Begun = true;
  Current.Phase = phase;
  Current.StartedNs = steadyNanoseconds();
  Current.Percent = -1;
  Current.LineTenth = -1;
  Current.MovedSectors = 0;
  terminalReportProgress(PhaseNames[phase].English);
  streamPhase(PhaseNames[phase].English, 0, -1, -1);
  terminalShowTitle(phaseTitle(PhaseNames[phase].Dutch));
  Current.Titled = true;
}

void reportPhaseShare(double fraction) { report(fraction); }

void notePhaseMoved(uint64_t sectors) { Current.MovedSectors = sectors; }

void reportPhaseStep(const char* step) {
  if (!Current.Begun) return;
  Text line = PhaseNames[Current.Phase].English;
  line += ": ";
  line += step;
  terminalReportProgress(line);
}

Text dutchPhaseName(const Text& english) {
  for (const PhaseName& name : PhaseNames) {
    if (english == name.English) return name.Dutch;
  }
  return english;
}

void setPhaseTitle(const Text& drive) { Current.Drive = drive; }

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "x" + text
// at -O3.
Text phaseTitle(const Text& doing) {
  Text title = "Meetvlag: ";
  title += doing;
  if (!Current.Drive.empty()) {
    title += " - ";
    title += Current.Drive;
  }
  return title;
}

void endPhases() {
  if (Current.Titled) terminalRestoreTitle();
  Current = PhaseState{false, PhaseLastSector, 0, -1, -1, "", false, 0};
}

Text minutesText(int64_t seconds, bool withHours) {
  if (seconds < 0) seconds = 0;
  int64_t hours = seconds / 3600;
  int64_t minutes = seconds / 60 % 60;
  int64_t rest = seconds % 60;
  auto two = [](Text& text, int64_t n) {
    text += n < 10 ? ":0" : ":";
    text += std::to_string(n);
  };
  withHours = withHours || hours > 0;
  Text text = std::to_string(withHours ? hours : minutes);
  if (withHours) two(text, minutes);
  two(text, rest);
  return text;
}
