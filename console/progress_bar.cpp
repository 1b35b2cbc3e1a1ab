#include "console/progress_bar.h"

#include "console/console.h"
#include "console/screen_layout.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "console/text.h"
#include "record/steady_clock.h"

namespace {

struct PhaseName {
  const char* English;
  const char* Dutch;
};

// In the order of TestPhase.
const PhaseName PhaseNames[] = {
    {"last-sector probe", "laatste sector"},
    {"search for the end of the good area", "einde goede deel zoeken"},
    {"copies of the last sector", "kopieen zoeken"},
    {"where the repeating blocks begin", "herhaling zoeken"},
    {"top-block check", "bovenste blok"},
    {"search behind the write cache", "zoeken achter de cache"},
    {"check of the good area", "goede deel controleren"},
    {"full pass", "volledige test"},
};

struct PhaseState {
  bool Begun;
  TestPhase Phase;
  int64_t StartedNs;
  int Percent;    // last reported, -1 none
  int LineTenth;  // last tenth on a -v line, -1 none
  Text Drive;
  bool Titled;
};

PhaseState Current{false, PhaseLastSector, 0, -1, -1, "", false};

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
  if (!Current.Begun || Current.Phase == PhaseFullPass) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  int percent = static_cast<int>(fraction * 100);
  if (percent == Current.Percent) return;
  Current.Percent = percent;
  int64_t elapsedNs = steadyNanoseconds() - Current.StartedNs;
  int64_t elapsed = elapsedNs / 1000000000;
  const PhaseName& name = PhaseNames[Current.Phase];
  Text doing = name.Dutch;
  doing += ' ';
  doing += integerText(percent);
  doing += '%';
  terminalShowTitle(phaseTitle(doing));
  Current.Titled = true;
  // A -v line for each tenth, and for the end.
  int tenth = percent / 10;
  if (tenth == Current.LineTenth && percent != 100) return;
  Current.LineTenth = tenth;
  Text line = name.English;
  line += ": ";
  line += integerText(percent);
  line += "%, ";
  line += minutesText(elapsed);
  line += " elapsed";
  if (percent > 0 && percent < 100) {
    auto left = static_cast<int64_t>(static_cast<double>(elapsedNs) * (1 - fraction) / fraction);
    line += ", ";
    line += minutesText((left + 500000000) / 1000000000);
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
  terminalReportProgress(PhaseNames[phase].English);
  terminalShowTitle(phaseTitle(PhaseNames[phase].Dutch));
  Current.Titled = true;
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
  Current = PhaseState{false, PhaseLastSector, 0, -1, -1, "", false};
}

Text minutesText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t hours = seconds / 3600;
  int64_t minutes = seconds / 60 % 60;
  int64_t rest = seconds % 60;
  auto two = [](Text& text, int64_t n) {
    text += n < 10 ? ":0" : ":";
    text += std::to_string(n);
  };
  Text text = std::to_string(hours > 0 ? hours : minutes);
  if (hours > 0) two(text, minutes);
  two(text, rest);
  return text;
}
