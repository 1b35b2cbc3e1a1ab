// --speed-map FILE: a picture of what the full pass measured, drawn with
// cairo: write and read MB/s against the place on the stick in GB, the
// end of a fake's good area and a damaged stick's bad ranges marked, a
// legend, and a title with the device and the verdict. PNG or SVG by the
// file's extension.
#pragma once

#include <string>

// The picture asked for on the command line; "" for none.
extern std::string SpeedMapPath;

// Its size, and the plot inside it: x runs from the stick's first byte at
// SpeedMapPlotLeft to its last at SpeedMapPlotLeft + SpeedMapPlotWidth.
constexpr int SpeedMapWidth = 1000;
constexpr int SpeedMapHeight = 500;
constexpr int SpeedMapPlotLeft = 80;
constexpr int SpeedMapPlotWidth = 880;
constexpr int SpeedMapPlotTop = 60;
constexpr int SpeedMapPlotHeight = 360;
// The colours of the marks, as 0xRRGGBB.
constexpr unsigned SpeedMapGoodEndColour = 0xFF8000;
constexpr unsigned SpeedMapBadColour = 0xC000C0;

// A name cairo can write: ending in .png or .svg (any case).
bool speedMapFormatKnown(const std::string& path);
// Draws the run's picture into path (never through a symbolic link, and
// never onto the drive under test). 0, or an errno with the reason in
// *problem.
int writeSpeedMap(const std::string& path, const std::string& title, std::string* problem);
// The run's picture into SpeedMapPath, when one was asked for and a full
// pass came to a verdict, titled with device and the verdict. 0 also when
// there is nothing to draw.
int writeRunSpeedMap(const std::string& device, std::string* problem);
