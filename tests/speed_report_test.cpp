// What the full pass measures of a stick's speed, in whole --check --full
// runs on simulated sticks that take their time on the virtual clock:
// the speeds, the slow regions at their places, the SD class, and every
// sector as it was before.
#include "outcome/speed_report.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check_run.h"
#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "console/console.h"
#include "engine/full_pass/full_pass.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/speed_map.h"
#include "record/run_state.h"
#include "undo/journal.h"

namespace {

using Sector = std::array<uint8_t, 512>;

constexpr uint64_t Claim = 300000;  // 146 MB: 37 stretches of 4 MiB
constexpr uint64_t Stretch = 8192;

// 20 MB/s read, 8 MB/s write, 1 ms a read request and 1.5 ms a write.
constexpr uint32_t ReadUs = 52429;
constexpr uint32_t WriteUs = 131072;
// What that comes to on 1 MiB requests, in MB/s.
constexpr double Written = 1048576.0 / (1500 + WriteUs);
constexpr double Read = 1048576.0 / (1000 + ReadUs);

SimDrive pacedStick(SimDrive stick) {
  stick.ReadRequestUs = 1000;
  stick.WriteRequestUs = 1500;
  stick.ReadUsPerMib = ReadUs;
  stick.WriteUsPerMib = WriteUs;
  stick.BaseFill = 0;
  // Some data of a user's, which the pass keeps in the journal.
  putUserData(stick, 40000, 2000);
  return stick;
}

struct SlowPlace {
  uint64_t First;  // sectors
  uint64_t Count;  // 0: it ends at First, wherever it starts
};

struct SpeedRow {
  const char* Name;
  SimDrive Stick;
  int Exit;
  // The median and lowest write speed and the median read speed, in MB/s.
  double MedianWrite;
  double LowestWrite;
  double MedianRead;
  // Where the slow regions are; each found within a stretch of it.
  std::vector<SlowPlace> Slow;
  const char* Class;
  // The end of what was measured: the good area of a fake.
  uint64_t MeasuredEnd;
};

SimDrive withPace(SimDrive stick, uint64_t first, uint64_t count, uint32_t slowdown) {
  stick.PaceRanges.push_back({first, count, WriteUs * slowdown, ReadUs * slowdown});
  return stick;
}

SimDrive withCache(SimDrive stick) {
  // 32 MB/s until 190 MB are written (the quick test's and the pass's
  // writes alike: about two thirds into the pass), then its flash's 8 MB/s.
  stick.WriteUsPerMib = WriteUs / 4;
  stick.FastWriteSectors = 380000;
  stick.WriteUsPerMibFull = WriteUs;
  return stick;
}

SimDrive failing(SimDrive stick, const std::set<uint64_t>& sectors) {
  stick.FailingSectors = sectors;
  return stick;
}

SimDrive lessThanItSays(SimDrive stick, uint64_t real) {
  stick.RealSectors = real;
  return stick;
}

std::vector<SpeedRow> speedRows() {
  SimDrive sound = pacedStick(soundStick(Claim));
  constexpr double Quarter = 1048576.0 / (1500 + 4.0 * WriteUs);
  return {
      {"even", sound, ExitSound, Written, Written, Read, {}, "Class 6, V6", Claim},
      {"slowInTheMiddle",
       withPace(sound, 150000, Stretch, 4),
       ExitSound,
       Written,
       0,
       Read,
       {{150000, Stretch}},
       "Class 2",
       Claim},
      {"slowAtTheEnd",
       withPace(sound, Claim - Stretch, Stretch, 4),
       ExitSound,
       Written,
       Quarter,
       Read,
       {{Claim - Stretch, Stretch}},
       "none",
       Claim},
      // The median is its fast start; the slow end past the cache is a
      // region, from wherever the cache was full.
      {"cacheFills",
       withCache(sound),
       ExitSound,
       1048576.0 / (1500 + WriteUs / 4.0),
       Written,
       Read,
       {{Claim, 0}},
       "Class 6, V6",
       Claim},
      {"fake",
       lessThanItSays(sound, 200000),
       ExitFake,
       Written,
       Written,
       Read,
       {},
       "Class 6, V6",
       200000},
      {"damaged",
       failing(sound, sectorsFrom(150000, 64)),
       ExitDamaged,
       Written,
       0,
       Read,
       {},
       "",
       Claim},
  };
}

class SpeedReport : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    FullPassAsked = true;
  }
  void TearDown() override {
    FullPassAsked = false;
    SessionProbeSeed = DefaultProbeSeed;
  }
};

bool near(double value, double expected) {
  return value > expected * 0.97 && value < expected * 1.03;
}

}  // namespace

TEST_F(SpeedReport, eachStickItsSpeedsAndSlowRegionsWithEverySectorBack) {
  for (const SpeedRow& row : speedRows()) {
    for (uint64_t seed : {DefaultProbeSeed, uint64_t{7}, uint64_t{1234567}}) {
      SCOPED_TRACE(std::string(row.Name) + " seed " + std::to_string(seed));
      resetSimDrives();
      SessionProbeSeed = seed;
      SimDrives[0] = soundStick(500000000);
      SimDrive& stick = SimDrives[1] = row.Stick;
      std::vector<Sector> before = contentOf(stick);
      CheckOutcome result = checkFull("/dev/sim1", false);
      ASSERT_TRUE(result.Run.Ended);
      EXPECT_EQ(result.Run.ExitCode, row.Exit) << result.Err << result.Out;
      EXPECT_EQ(changedSectors(stick, before), std::vector<uint64_t>{});
      EXPECT_TRUE(findLeftJournals().empty());

      SpeedSummary summary = speedSummary();
      ASSERT_TRUE(summary.Measured);
      EXPECT_GE(State.Speeds.End, row.MeasuredEnd - 1);
      EXPECT_LE(State.Speeds.End, row.MeasuredEnd);
      if (row.MedianWrite > 0) {
        EXPECT_TRUE(near(summary.MedianWriteMbps, row.MedianWrite)) << summary.MedianWriteMbps;
      }
      if (row.LowestWrite > 0) {
        EXPECT_TRUE(near(summary.SustainedWriteMbps, row.LowestWrite))
            << summary.SustainedWriteMbps;
      }
      EXPECT_TRUE(near(summary.MedianReadMbps, row.MedianRead)) << summary.MedianReadMbps;
      if (row.Class[0] != '\0') {
        EXPECT_EQ(speedClassText(summary), row.Class);
      }
      ASSERT_EQ(summary.Slow.size(), row.Slow.size());
      for (size_t i = 0; i < row.Slow.size(); ++i) {
        const SlowRegion& found = summary.Slow[i];
        const SlowPlace& place = row.Slow[i];
        uint64_t foundEnd = found.FirstSector + found.Sectors;
        uint64_t placeEnd = place.First + place.Count;
        if (place.Count != 0) {
          EXPECT_LE(
              std::max(found.FirstSector, place.First) - std::min(found.FirstSector, place.First),
              Stretch);
        }
        EXPECT_LE(std::max(foundEnd, placeEnd) - std::min(foundEnd, placeEnd), Stretch);
        EXPECT_LT(found.WriteMbps, summary.MedianWriteMbps / 2);
      }
      // The line gives what the summary says.
      EXPECT_NE(result.Out.find("; " + speedWords() + ")\n"), std::string::npos) << result.Out;
    }
  }
}

// The interactive run shows the speeds after the pass on rows of their
// own: the verdict and the questions stay where they are without it.
TEST_F(SpeedReport, theScreenShowsThemBelowTheVerdict) {
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = withPace(pacedStick(soundStick(Claim)), 150000, Stretch, 4);
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_EQ(screenRow(8),
            sizeLine("146,484").substr(0, 48) + padded("Deze stick is in orde.").substr(0, 32))
      << screenText();
  EXPECT_EQ(findRow("Druk op een willekeurige toets"), 13) << screenText();
  EXPECT_EQ(screenRow(19), padded("  Snelheid: schrijven 7,9 MB/s (laagste 2,6), lezen 20 MB/s."));
  // The slow stretch at 150000 (77 MB) is found in the stretch from 147520.
  EXPECT_EQ(screenRow(20), padded("  Trage stukken: 1, vanaf 76 MB: 4 MB, schrijven 2,6 MB/s."));
  EXPECT_EQ(screenRow(21), padded("  SD-snelheidsklasse: Class 2 (gemeten via de computer,"));
  EXPECT_EQ(screenRow(22), padded("    niet volgens de methode van de SD Association)."));
  EXPECT_EQ(screenForeground(19, 3), ColourLightGrey);
}

// Without --full nothing is measured, and the rows stay blank.
TEST_F(SpeedReport, theQuickTestMeasuresNothing) {
  FullPassAsked = false;
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = pacedStick(soundStick(Claim));
  RunOutcome outcome = runSession(keysOf({"\r", "j", " ", "x"}));
  ASSERT_TRUE(outcome.Ended) << screenText();
  EXPECT_EQ(findRow("Snelheid"), 0) << screenText();
  EXPECT_FALSE(speedSummary().Measured);
  EXPECT_EQ(speedWords(), "");
  EXPECT_EQ(speedLogField(), "-");
  EXPECT_EQ(speedJson(), "null");
}

// --json gives every stretch, the slow region and the class with its
// note; the log line ends in the three speeds.
TEST_F(SpeedReport, theJsonAndTheLogGiveThem) {
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = withPace(pacedStick(soundStick(Claim)), 150000, Stretch, 4);
  CheckOutcome result = checkFull("/dev/sim1", true);
  ASSERT_EQ(result.Run.ExitCode, ExitSound) << result.Err;
  const std::string& out = result.Out;
  size_t stretches = 0;
  for (size_t at = out.find("\"first_byte\""); at != std::string::npos;
       at = out.find("\"first_byte\"", at + 1)) {
    ++stretches;
  }
  // 37 stretches of 4 MiB from sector 64, and the one slow region.
  EXPECT_EQ(State.Speeds.Count, 37);
  EXPECT_EQ(stretches, 38u) << out;
  EXPECT_NE(out.find("\"slow_regions\": [\n      {\n        \"first_byte\": 75530240,\n"
                     "        \"bytes\": 4194304,\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"speed_class\": \"Class 2\",\n      \"uhs_class\": null,\n"
                     "      \"video_class\": null,\n      \"text\": \"Class 2\",\n"
                     "      \"note\": \"measured through the host, not by the SD Association's "
                     "method\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"median_read_mbps\": 19.63,"), std::string::npos) << out;
  EXPECT_EQ(speedLogField(), "2.6/7.9/20");
}

namespace {

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const {
    return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)];
  }
};

Picture readPng(const std::string& path) {
  Picture picture;
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    picture.Width = cairo_image_surface_get_width(surface);
    picture.Height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture.Height; ++y) {
      for (int x = 0; x < picture.Width; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, data + y * stride + x * 4, 4);
        picture.Pixels.push_back(pixel & 0xFFFFFF);
      }
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pixel column of a place on the stick.
int columnOf(uint64_t sector, uint64_t sectors) {
  return static_cast<int>(SpeedMapPlotLeft + static_cast<double>(SpeedMapPlotWidth) *
                                                 static_cast<double>(sector) /
                                                 static_cast<double>(sectors));
}

class SpeedMap : public SpeedReport {
 protected:
  void SetUp() override {
    SpeedReport::SetUp();
    char directory[] = "/tmp/meetvlag-speed-map-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    Dir = directory;
  }
  void TearDown() override {
    SpeedMapPath.clear();
    std::filesystem::remove_all(Dir);
    SpeedReport::TearDown();
  }
  std::string Dir;
};

}  // namespace

// The picture of a fake and of a damaged stick: its size, more than one
// colour, the marks where the good area ends and where the bad range is.
TEST_F(SpeedMap, marksTheGoodAreasEndAndTheBadRanges) {
  struct Case {
    const char* Name;
    SimDrive Stick;
    int Exit;
    uint64_t GoodEnd;  // 0: none marked
    uint64_t Bad;      // 0: none
  } cases[] = {
      {"fake", lessThanItSays(pacedStick(soundStick(Claim)), 200000), ExitFake, 200000, 0},
      {"damaged", failing(pacedStick(soundStick(Claim)), sectorsFrom(250000, 64)), ExitDamaged, 0,
       250000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = c.Stick;
    SpeedMapPath = Dir + "/" + c.Name + ".png";
    CheckOutcome result = checkFull("/dev/sim1", false);
    ASSERT_EQ(result.Run.ExitCode, c.Exit) << result.Err;
    EXPECT_EQ(result.Err, "");
    Picture png = readPng(SpeedMapPath);
    ASSERT_EQ(png.Width, SpeedMapWidth);
    ASSERT_EQ(png.Height, SpeedMapHeight);
    std::set<uint32_t> colours(png.Pixels.begin(), png.Pixels.end());
    EXPECT_GT(colours.size(), 4u);
    int middle = SpeedMapPlotTop + SpeedMapPlotHeight / 2;
    // The good area ends within a few pixels of where the verdict says.
    uint64_t goodEnd = c.GoodEnd == 0 ? 0 : State.Verdict.GoodSectors;
    if (c.GoodEnd != 0) {
      EXPECT_LE(goodEnd, c.GoodEnd);
      EXPECT_GE(goodEnd, c.GoodEnd - 2048);
      EXPECT_EQ(png.at(columnOf(goodEnd, Claim), middle), SpeedMapGoodEndColour);
      EXPECT_EQ(png.at(columnOf(goodEnd, Claim), SpeedMapPlotTop + 5), SpeedMapGoodEndColour);
    }
    if (c.Bad != 0) {
      EXPECT_EQ(png.at(columnOf(c.Bad, Claim) + 1, middle), SpeedMapBadColour);
    }
    // Nowhere else.
    for (int x = SpeedMapPlotLeft + 2; x < SpeedMapPlotLeft + SpeedMapPlotWidth - 2; ++x) {
      bool mark = (c.GoodEnd != 0 && std::abs(x - columnOf(goodEnd, Claim)) <= 2) ||
                  (c.Bad != 0 && std::abs(x - columnOf(c.Bad, Claim)) <= 4);
      if (!mark) {
        EXPECT_NE(png.at(x, middle), SpeedMapGoodEndColour) << x;
        EXPECT_NE(png.at(x, middle), SpeedMapBadColour) << x;
      }
    }
    // The same picture as SVG.
    SpeedMapPath = Dir + "/" + c.Name + ".svg";
    std::string problem;
    ASSERT_EQ(writeRunSpeedMap("/dev/sim1", &problem), 0) << problem;
    std::string svg = readText(SpeedMapPath);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
  }
}

// A picture that cannot be written: said on standard error; a sound
// check then exits 5, a fake keeps its 1. Never through a link.
TEST_F(SpeedMap, aFailedPictureIsSaidAndFailsOnlyASoundCheck) {
  std::string target = Dir + "/target.png";
  std::ofstream(target) << "kept";
  std::string link = Dir + "/link.png";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string Path;
    bool Fake;
    int Exit;
    const char* Problem;
  } cases[] = {
      {Dir + "/no/such/folder.png", false, ExitOutputFailed, "No such file or directory"},
      {Dir + "/no/such/folder.svg", true, ExitFake, "No such file or directory"},
      {link, false, ExitOutputFailed, "a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = pacedStick(soundStick(Claim));
    if (c.Fake) SimDrives[1].RealSectors = 200000;
    SpeedMapPath = c.Path;
    CheckOutcome result = checkFull("/dev/sim1", false);
    EXPECT_EQ(result.Run.ExitCode, c.Exit);
    EXPECT_EQ(result.Err,
              "meetvlag: cannot write the speed map to " + c.Path + ": " + c.Problem + "\n");
    EXPECT_EQ(readText(target), "kept");
  }
}

// A fake's repair question and its answer stay above the speed rows.
TEST_F(SpeedReport, theRepairQuestionsLeaveTheRowsAlone) {
  SimDrives[0] = soundStick(500000000);
  SimDrives[1] = lessThanItSays(pacedStick(soundStick(Claim)), 200000);
  RunOutcome outcome = runSession(testFirstStick("j", "n"));
  ASSERT_TRUE(outcome.Ended) << screenText();
  int end = findRow("Druk op een willekeurige toets");
  EXPECT_GT(end, 0) << screenText();
  EXPECT_LT(end, 19) << screenText();
  EXPECT_EQ(screenRow(19).rfind("  Snelheid: schrijven 7,9 MB/s (laagste 7,", 0), 0u)
      << screenText();
  EXPECT_EQ(screenRow(20), padded("  Geen trage stukken.")) << screenText();
  EXPECT_EQ(screenRow(22), padded("    niet volgens de methode van de SD Association)."));
}
