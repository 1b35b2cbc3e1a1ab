/*
 * Draws the speeds of the full pass as a chart and streams it as PNG or SVG into a file.
 * writeRunSpeedMap decides whether there is anything to draw and makes the title; writeSpeedMap
 * checks and opens the target, loads cairo, and has draw paint the same picture on either kind of
 * surface. The figures come from the global State and from the speed report, and a Plot turns
 * bytes and MB/s into pixels. Cairo is called through a table of pointers that loadCairo must have
 * filled first. Finished bytes reach the file through writeToSink, so the descriptor stays open
 * until the surface is done.
 */
#include "outcome/speed_map.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "disk/disk_backend.h"
#include "outcome/result_line.h"
#include "outcome/speed_report.h"
#include "outcome/verdict.h"
#include "record/run_state.h"
#include "record/write_all.h"

std::string SpeedMapPath;

namespace {

// cairo is loaded only for a picture: a run without one keeps its libraries
// (and their pages) out of its memory.
#define MEETVLAG_CAIRO_FUNCTIONS(X)      \
  X(cairo_create)                        \
  X(cairo_debug_reset_static_data)       \
  X(cairo_destroy)                       \
  X(cairo_fill)                          \
  X(cairo_image_surface_create)          \
  X(cairo_line_to)                       \
  X(cairo_move_to)                       \
  X(cairo_paint)                         \
  X(cairo_rectangle)                     \
  X(cairo_restore)                       \
  X(cairo_rotate)                        \
  X(cairo_save)                          \
  X(cairo_select_font_face)              \
  X(cairo_set_antialias)                 \
  X(cairo_set_font_size)                 \
  X(cairo_set_line_width)                \
  X(cairo_set_source_rgb)                \
  X(cairo_show_text)                     \
  X(cairo_status)                        \
  X(cairo_status_to_string)              \
  X(cairo_stroke)                        \
  X(cairo_surface_destroy)               \
  X(cairo_surface_finish)                \
  X(cairo_surface_status)                \
  X(cairo_surface_write_to_png_stream)   \
  X(cairo_svg_surface_create_for_stream) \
  X(cairo_text_extents)                  \
  X(cairo_translate)

// One pointer for each function in the list above. decltype takes the signature from cairo's own
// header without calling or linking the function, so a new cairo call needs only a new entry in
// the list.
struct CairoLibrary {
// A member named as the function: no brackets can go round it.
#define MEETVLAG_CAIRO_POINTER(name) \
  decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  MEETVLAG_CAIRO_FUNCTIONS(MEETVLAG_CAIRO_POINTER)
  decltype(&::FcFini) FcFini = nullptr;
#undef MEETVLAG_CAIRO_POINTER
  bool Loaded = false;
};

// Shared by the drawing functions below; its pointers are null until loadCairo has succeeded.
CairoLibrary Cairo;

// Function is deduced from the member passed in, so the untyped address from dlsym gets that
// member's exact type.
template <typename Function>
bool symbol(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

bool loadCairo(std::string* problem) {
  if (Cairo.Loaded) return true;
  // RTLD_NOW resolves the library's symbols at once, so a missing one is reported here and not
  // halfway through a picture. The handles are not kept, because the libraries stay loaded until
  // the process ends.
  void* cairo = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
  if (cairo == nullptr || fontconfig == nullptr) {
    const char* why = dlerror();
    *problem = std::string("cairo cannot be loaded: ") + (why != nullptr ? why : "not found");
    return false;
  }
  bool found = symbol(fontconfig, "FcFini", &Cairo.FcFini);
// The lookup stands before "&& found", so a miss does not stop the later lookups, yet one miss
// leaves found false.
#define MEETVLAG_CAIRO_SYMBOL(name) found = symbol(cairo, #name, &Cairo.name) && found;
  MEETVLAG_CAIRO_FUNCTIONS(MEETVLAG_CAIRO_SYMBOL)
#undef MEETVLAG_CAIRO_SYMBOL
  if (!found) {
    *problem = "cairo lacks a function it needs";
    return false;
  }
  // Set only when each pointer is filled; after a failure the next call tries again.
  Cairo.Loaded = true;
  return true;
}

bool endsWith(const std::string& path, const char* ending) {
  size_t n = std::strlen(ending);
  // The path must be longer than the ending: a file named just ".png" does not count.
  return path.size() > n && strcasecmp(path.c_str() + path.size() - n, ending) == 0;
}

// What writeToSink gets as its closure. Failed outlives cairo's own status, so that writeSpeedMap
// can tell a failed write from a drawing error.
struct Sink {
  int Fd;
  bool Failed;
};

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  size_t done = 0;
  // A short write counts as a failure too, as a picture with a gap is useless.
  if (writeAll(sink->Fd, data, length, -1, &done) != 0 || done != length) {
    sink->Failed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

void colour(cairo_t* cr, unsigned rgb) {
  // Cairo wants each channel from 0 to 1: 0xFF8000 becomes 1.0, 128 / 255 = 0.502 and 0.
  Cairo.cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                             (rgb & 0xFF) / 255.0);
}

constexpr unsigned WriteColour = 0x1F5FBF;
constexpr unsigned ReadColour = 0x2E9E3E;
constexpr unsigned AxisColour = 0x202020;
constexpr unsigned GridColour = 0xDDDDDD;

// A step for about count ticks over span: 1, 2 or 5 times a power of ten.
double tickStep(double span, int count) {
  if (span <= 0) return 1;
  double raw = span / count;
  // The power of ten at or below the raw step. A span of 30.5 with count 10 gives raw 3.05 and
  // power 1; 1 and 2 are too small, so the step is 5 and the ticks run from 0 to 30.
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw) return factor * power;
  }
  // Reached only if rounding leaves even ten times the power below raw.
  return 10 * power;
}

// As many decimals as the step needs.
std::string tickText(double value, double step) {
  // Step 5 needs no decimals, 0.5 needs one and 0.05 two. The bound of 0.999 instead of 1 absorbs
  // rounding in the product, and six decimals is the limit.
  int decimals = 0;
  while (decimals < 6 && step * std::pow(10.0, decimals) < 0.999) ++decimals;
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Maps data to pixels. Both fields are divisors and must be above zero, which draw ensures when it
// fills them.
struct Plot {
  double StickBytes;
  double TopMbps;
  double x(double byte) const { return SpeedMapPlotLeft + SpeedMapPlotWidth * byte / StickBytes; }
  double y(double mbps) const {
    // Cairo's y grows downwards, so the scale is turned over: 0 MB/s lies at 60 + 360 = 420 and
    // TopMbps at 60. The min keeps a higher speed on the top edge instead of above the plot.
    return SpeedMapPlotTop + SpeedMapPlotHeight * (1 - std::min(mbps, TopMbps) / TopMbps);
  }
};

// align is the share of the width that lies left of x: 0 starts the words at x, 0.5 centres them
// and 1 ends them there. y is the baseline, not the top.
void text(cairo_t* cr, double x, double y, const std::string& words, double align) {
  cairo_text_extents_t extents{};
  Cairo.cairo_text_extents(cr, words.c_str(), &extents);
  Cairo.cairo_move_to(cr, x - extents.width * align, y);
  Cairo.cairo_show_text(cr, words.c_str());
}

void drawAxes(cairo_t* cr, const Plot& plot) {
  Cairo.cairo_set_font_size(cr, 12);
  double gb = plot.StickBytes / 1e9;
  double xStep = tickStep(gb, 10);
  // Each place is computed as tick * xStep, so rounding errors do not add up. The 1e-9 keeps a
  // last tick that lands a hair past the end, as 3 * 0.1 does against 0.3.
  for (int tick = 0; tick * xStep <= gb + 1e-9; ++tick) {
    double at = tick * xStep;
    double x = plot.x(at * 1e9);
    colour(cr, GridColour);
    Cairo.cairo_move_to(cr, x, SpeedMapPlotTop);
    Cairo.cairo_line_to(cr, x, SpeedMapPlotTop + SpeedMapPlotHeight);
    Cairo.cairo_stroke(cr);
    colour(cr, AxisColour);
    text(cr, x, SpeedMapPlotTop + SpeedMapPlotHeight + 16, tickText(at, xStep), 0.5);
  }
  double yStep = tickStep(plot.TopMbps, 6);
  for (int tick = 0; tick * yStep <= plot.TopMbps + 1e-9; ++tick) {
    double at = tick * yStep;
    double y = plot.y(at);
    colour(cr, GridColour);
    Cairo.cairo_move_to(cr, SpeedMapPlotLeft, y);
    Cairo.cairo_line_to(cr, SpeedMapPlotLeft + SpeedMapPlotWidth, y);
    Cairo.cairo_stroke(cr);
    colour(cr, AxisColour);
    // The labels end 6 pixels left of the axis, and the baseline is 4 lower so that the digits sit
    // level with their grid line.
    text(cr, SpeedMapPlotLeft - 6, y + 4, tickText(at, yStep), 1);
  }
  colour(cr, AxisColour);
  Cairo.cairo_rectangle(cr, SpeedMapPlotLeft, SpeedMapPlotTop, SpeedMapPlotWidth,
                        SpeedMapPlotHeight);
  Cairo.cairo_stroke(cr);
  text(cr, SpeedMapPlotLeft + SpeedMapPlotWidth / 2.0, SpeedMapPlotTop + SpeedMapPlotHeight + 36,
       "place on the stick (GB, 10^9 bytes)", 0.5);
  Cairo.cairo_save(cr);
  // The origin moves to the middle of the left side, at y = 60 + 180 = 240, and a quarter turn
  // makes the words read upwards. The save and restore around it keep the turn from everything
  // drawn later.
  Cairo.cairo_translate(cr, 24, SpeedMapPlotTop + SpeedMapPlotHeight / 2.0);
  Cairo.cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, "speed (MB/s, 10^6 bytes a second)", 0.5);
  Cairo.cairo_restore(cr);
}

// Each stretch's speed as a step.
void drawSpeeds(cairo_t* cr, const Plot& plot, bool write) {
  colour(cr, write ? WriteColour : ReadColour);
  Cairo.cairo_set_line_width(cr, 2);
  // True while the path ends at the previous stretch, so that the next one can be joined to it.
  bool drawing = false;
  for (int i = 0; i < State.Speeds.Count; ++i) {
    double mbps = write ? stretchWriteMbps(i) : stretchReadMbps(i);
    uint64_t first = State.Speeds.First + static_cast<uint64_t>(i) * State.Speeds.StretchSectors;
    // The last stretch may be short: with First 0, End 2500 and stretches of 1000 sectors, the
    // third runs from 2000 to 2500.
    uint64_t end = std::min(State.Speeds.End, first + State.Speeds.StretchSectors);
    // No measurement here: the curve gets a gap instead of a drop to zero, and the next measured
    // stretch starts with a move.
    if (mbps <= 0) {
      drawing = false;
      continue;
    }
    double y = plot.y(mbps);
    // The previous stretch ended at this same x, so this line is the upright part of the step.
    if (drawing) {
      Cairo.cairo_line_to(cr, plot.x(static_cast<double>(first) * SectorSize), y);
    } else {
      Cairo.cairo_move_to(cr, plot.x(static_cast<double>(first) * SectorSize), y);
    }
    Cairo.cairo_line_to(cr, plot.x(static_cast<double>(end) * SectorSize), y);
    drawing = true;
  }
  Cairo.cairo_stroke(cr);
  // Back to the width that draw had set, for whatever is stroked next.
  Cairo.cairo_set_line_width(cr, 1);
}

// Sharp marks, so that their colour is the one given on every pixel.
void drawMarks(cairo_t* cr, const Plot& plot) {
  Cairo.cairo_save(cr);
  Cairo.cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  colour(cr, SpeedMapBadColour);
  for (const BadRange& bad : State.Verdict.BadRanges) {
    double from = std::floor(plot.x(static_cast<double>(bad.First) * SectorSize));
    double to = plot.x(static_cast<double>(bad.First + bad.Count) * SectorSize);
    // At least three pixels wide. The whole stick has 880 pixels, so on one of 32 GB a pixel
    // covers about 36 MB and a single bad sector would not show.
    Cairo.cairo_rectangle(cr, from, SpeedMapPlotTop, std::max(3.0, to - from), SpeedMapPlotHeight);
    Cairo.cairo_fill(cr);
  }
  // Judged by the sizes and not by the kind of verdict, so any good area shorter than the reported
  // size gets the mark.
  bool fake = State.Verdict.GoodSectors < State.SectorCount && State.SectorCount != 0;
  if (fake) {
    double x = std::floor(plot.x(static_cast<double>(State.Verdict.GoodSectors) * SectorSize));
    colour(cr, SpeedMapGoodEndColour);
    // Three pixels with the end of the good area in the middle one.
    Cairo.cairo_rectangle(cr, x - 1, SpeedMapPlotTop, 3, SpeedMapPlotHeight);
    Cairo.cairo_fill(cr);
  }
  Cairo.cairo_restore(cr);
  if (fake) {
    // The restore brought back the colour from before the save, so it is set again for the label.
    colour(cr, SpeedMapGoodEndColour);
    Cairo.cairo_set_font_size(cr, 12);
    double x = plot.x(static_cast<double>(State.Verdict.GoodSectors) * SectorSize);
    text(cr, x + 5, SpeedMapPlotTop + 14, "good area ends", 0);
  }
}

void drawLegend(cairo_t* cr) {
  // The colours are the constants the curves and marks use, so the legend follows when one of them
  // changes.
  struct Entry {
    unsigned Colour;
    const char* Words;
  } entries[] = {{WriteColour, "write"},
                 {ReadColour, "read"},
                 {SpeedMapGoodEndColour, "end of the good area"},
                 {SpeedMapBadColour, "bad ranges"}};
  Cairo.cairo_set_font_size(cr, 12);
  double x = SpeedMapPlotLeft;
  double y = SpeedMapHeight - 18;
  for (const Entry& entry : entries) {
    colour(cr, entry.Colour);
    Cairo.cairo_rectangle(cr, x, y - 9, 18, 10);
    Cairo.cairo_fill(cr);
    colour(cr, AxisColour);
    text(cr, x + 24, y, entry.Words, 0);
    cairo_text_extents_t extents{};
    Cairo.cairo_text_extents(cr, entry.Words, &extents);
    // Next entry: 24 for the swatch and its gap, the width of the words, and 30 between entries.
    // Words 40 wide move x by 94.
    x += 24 + extents.x_advance + 30;
  }
}

void draw(cairo_t* cr, const std::string& title) {
  colour(cr, 0xFFFFFF);
  Cairo.cairo_paint(cr);
  Cairo.cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  SpeedSummary summary = speedSummary();
  // Starting at 1 keeps the scale above zero when no stretch has a speed.
  double top = 1;
  for (int i = 0; i < State.Speeds.Count; ++i) {
    top = std::max({top, stretchWriteMbps(i), stretchReadMbps(i)});
  }
  // The 15 per cent above the highest speed keeps the curves off the top edge: a top of 20 MB/s
  // gives a scale to 23, with ticks at 0, 5, 10, 15 and 20.
  Plot plot{std::max(1.0, static_cast<double>(State.SectorCount) * SectorSize), top * 1.15};
  Cairo.cairo_set_line_width(cr, 1);
  drawAxes(cr, plot);
  drawSpeeds(cr, plot, true);
  drawSpeeds(cr, plot, false);
  // On top: a curve's steps at a bad range would blend into its band.
  drawMarks(cr, plot);
  colour(cr, AxisColour);
  Cairo.cairo_set_font_size(cr, 16);
  text(cr, SpeedMapWidth / 2.0, 24, title, 0.5);
  Cairo.cairo_set_font_size(cr, 12);
  std::string words = summary.Measured ? speedWords() + "; SD class " + speedClassText(summary) +
                                             " (" + SpeedClassNote + ")"
                                       : "no speed measured";
  text(cr, SpeedMapWidth / 2.0, 44, words, 0.5);
  drawLegend(cr);
}

}  // namespace

bool speedMapFormatKnown(const std::string& path) {
  return endsWith(path, ".png") || endsWith(path, ".svg");
}

int writeSpeedMap(const std::string& path, const std::string& title, std::string* problem) {
  // This check and the next come before open, because O_TRUNC empties an existing file at once.
  if (!speedMapFormatKnown(path)) {
    *problem = "not a .png or .svg file";
    return EINVAL;
  }
  if (State.DriveNumber > 0 && platformPathIsOnDrive(path, State.DriveNumber)) {
    *problem = "the file is on the disk under test";
    return EXDEV;
  }
  // Never through a link: it could point root at any file.
  int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    int error = errno;
    *problem = error == ELOOP ? "a symbolic link" : std::strerror(error);
    return error;
  }
  struct stat opened {};
  // Asked of the open descriptor and not of the path, so the answer holds for the very file that
  // will be written.
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    *problem = "not a regular file";
    return ENODEV;
  }
  if (!loadCairo(problem)) {
    close(fd);
    return ENOSYS;
  }
  // Lives on this stack frame while cairo holds its address, so both branches end their surface
  // before the function returns.
  Sink sink{fd, false};
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (endsWith(path, ".svg")) {
    cairo_surface_t* surface = Cairo.cairo_svg_surface_create_for_stream(
        writeToSink, &sink, SpeedMapWidth, SpeedMapHeight);
    cairo_t* cr = Cairo.cairo_create(surface);
    draw(cr, title);
    // An error in a cairo context sticks and turns later calls into no-ops, so one look after all
    // the drawing is enough.
    status = Cairo.cairo_status(cr);
    Cairo.cairo_destroy(cr);
    // Finishing writes out what is left of the SVG, so a write error may show only now. The
    // surface's status is therefore read after this, and before the surface is destroyed.
    Cairo.cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = Cairo.cairo_surface_status(surface);
    Cairo.cairo_surface_destroy(surface);
  } else {
    cairo_surface_t* surface =
        Cairo.cairo_image_surface_create(CAIRO_FORMAT_RGB24, SpeedMapWidth, SpeedMapHeight);
    cairo_t* cr = Cairo.cairo_create(surface);
    draw(cr, title);
    status = Cairo.cairo_status(cr);
    Cairo.cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
      // Nothing goes to the file before this call: the picture is first drawn whole in memory.
      status = Cairo.cairo_surface_write_to_png_stream(surface, writeToSink, &sink);
    }
    Cairo.cairo_surface_destroy(surface);
  }
  // The picture is drawn once: the font caches go with it, as nothing
  // else of the run draws text with them.
  Cairo.cairo_debug_reset_static_data();
  // Must follow cairo's reset, as cairo's font caches hold fontconfig objects. The reset itself
  // needs all cairo objects gone, which is why both branches destroy theirs first.
  Cairo.FcFini();
  // A delayed write error can surface as late as close, so its result counts too.
  bool closed = close(fd) == 0;
  // Comes before cairo's status, because a failed sink makes that status an error as well.
  if (sink.Failed || !closed) {
    *problem = "write error";
    return EIO;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    *problem = Cairo.cairo_status_to_string(status);
    return EIO;
  }
  return 0;
}

int writeRunSpeedMap(const std::string& device, std::string* problem) {
  int verdict = State.Verdict.Kind;
  bool tested = verdict == VerdictSound || verdict == VerdictFake || verdict == VerdictRepeating ||
                verdict == VerdictDamaged;
  // Returning here also keeps resultLine within the four verdicts it is meant for.
  if (SpeedMapPath.empty() || !State.FullPass || !tested) return 0;
  // The verdict and its sizes, without what the brackets add.
  std::string result = resultLine();
  size_t bracket = result.find(" (");
  // "fake: 4095 MB good of 30528 MB (limbo)" is cut to "fake: 4095 MB good of 30528 MB".
  if (bracket != std::string::npos) result.resize(bracket);
  return writeSpeedMap(SpeedMapPath, "Meetvlag: " + device + ": " + result, problem);
}
