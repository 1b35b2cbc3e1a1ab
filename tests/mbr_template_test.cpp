/*
 * Checks a table of hex text lines that spells one 512-byte boot sector. The text is decoded
 * twice, once by the program's loader into the run state's transfer buffer and once by a plain
 * reader here, and the two results must agree. Further tests look at fixed byte positions and
 * message texts in the loaded sector, and compare it with what nasm makes of the assembly source.
 * The tests share that one buffer, so each takes a fresh copy of it through a helper that resets
 * the state first.
 */
#include "mbr/mbr_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/run_state.h"

namespace {

const char* const ZeroLine = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

std::string templateLine(int number) { return MbrTemplateLines[number - 1]; }

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The sector as the lines spell it, read without the program's own helpers.
std::vector<uint8_t> sectorFromLines() {
  std::vector<uint8_t> sector;
  for (const char* const line : MbrTemplateLines) {
    // A pair and its space take three characters, so the last pair starts at 45 and ends the
    // 47-character line.
    for (int n = 0; n < 16; ++n) {
      std::string pair(line + 3 * n, 2);
      sector.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
  }
  return sector;
}

std::vector<uint8_t> loadedTemplate() {
  resetRunState();
  // A byte the loader failed to write would stay A5 and show up in the comparisons.
  std::memset(State.TransferBuffer.Bytes, 0xA5, SectorSize);
  loadMbrTemplate();
  return {State.TransferBuffer.Bytes, State.TransferBuffer.Bytes + SectorSize};
}

// Both ends are included: 510 to 511 gives two bytes.
std::vector<uint8_t> bytesOf(const std::vector<uint8_t>& sector, int first, int last) {
  return {sector.begin() + first, sector.begin() + last + 1};
}

TEST(MbrTemplateTest, EveryLineIsSixteenUpperCaseHexNumbers) {
  for (int k = 1; k <= MbrTemplateLineCount; ++k) {
    const std::string line = templateLine(k);
    ASSERT_EQ(line.size(), 47U) << "line " << k;
    for (size_t p = 0; p < line.size(); ++p) {
      if (p % 3 == 2) {
        EXPECT_EQ(line[p], ' ') << "line " << k << " position " << p + 1;
      } else {
        EXPECT_TRUE(isUpperHexDigit(line[p])) << "line " << k << " position " << p + 1;
      }
    }
  }
}

TEST(MbrTemplateTest, LastLinesHoldTheFixedLayout) {
  EXPECT_EQ(templateLine(26), ZeroLine);
  EXPECT_EQ(templateLine(27), ZeroLine);
  const std::string line28 = templateLine(28);
  // The cut leaves out characters 15 to 22, bytes 437 to 439: they are the message offsets, which
  // move with the code.
  EXPECT_EQ(line28.substr(0, 15), "00 00 00 00 00 ");
  // The disk signature is 0: the repair writes one of each stick's own.
  EXPECT_EQ(line28.substr(23), " 00 00 00 00 00 00 80 01");
  EXPECT_EQ(templateLine(29), "01 00 0B FE FF FF 3F 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(templateLine(30), ZeroLine);
  EXPECT_EQ(templateLine(31), ZeroLine);
  EXPECT_EQ(templateLine(32), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA");
}

TEST(MbrTemplateTest, LoadingGivesTheWholeSectorOfTheLines) {
  // The earlier buffer content (A5 everywhere) must be gone.
  EXPECT_EQ(loadedTemplate(), sectorFromLines());
}

TEST(MbrTemplateTest, LoadedSectorHasTheLayoutTheRepairRelies) {
  const std::vector<uint8_t> sector = loadedTemplate();
  // The first partition entry: active, type 0B, starting at sector 63 (3F), its sector count still
  // 0.
  EXPECT_EQ(bytesOf(sector, 446, 461),
            (std::vector<uint8_t>{0x80, 0x01, 0x01, 0x00, 0x0B, 0xFE, 0xFF, 0xFF, 0x3F, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytesOf(sector, 440, 443), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(bytesOf(sector, 444, 445), std::vector<uint8_t>(2, 0));
  EXPECT_EQ(bytesOf(sector, 462, 509), std::vector<uint8_t>(48, 0));
  EXPECT_EQ(bytesOf(sector, 510, 511), (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(bytesOf(sector, 400, 436), std::vector<uint8_t>(37, 0));
}

TEST(MbrTemplateTest, MessageOffsetsPointAtSeparateTexts) {
  const std::vector<uint8_t> sector = loadedTemplate();
  size_t previousEnd = 0;
  for (size_t m = 0; m < 3; ++m) {
    // One byte holds the offset from 256, so a stored 2C means byte 300.
    const size_t start = 256U + sector[437 + m];
    size_t end = start;
    while (end < 437 && sector[end] != 0) {
      EXPECT_GE(sector[end], 0x20) << "message " << m + 1;
      EXPECT_LT(sector[end], 0x7F) << "message " << m + 1;
      ++end;
    }
    EXPECT_LT(end, 400U) << "message " << m + 1 << " has no terminating zero in the code area";
    EXPECT_GT(end - start, 5U) << "message " << m + 1;
    // Strictly greater, since the previous end is itself the terminating zero of the text before.
    EXPECT_GT(start, previousEnd) << "message " << m + 1 << " overlaps the one before";
    previousEnd = end;
  }
}

TEST(MbrTemplateTest, LinesAreTheAssembledBootCode) {
  const std::string nasm = MEETVLAG_NASM;
  if (nasm.empty()) GTEST_SKIP() << "nasm not found (Debian package nasm); boot.asm not checked";
  const std::string source = std::string(MEETVLAG_SOURCE_DIR) + "/mbr/boot.asm";
  const std::string output = std::string(MEETVLAG_WORK_DIR) + "/mbr_template_test_boot.bin";
  // An old output file must not pass for the result of this run.
  std::remove(output.c_str());
  const std::string command = "'" + nasm + "' -f bin -o '" + output + "' '" + source + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream file(output, std::ios::binary);
  const std::vector<uint8_t> assembled{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
  EXPECT_EQ(assembled, loadedTemplate())
      << "regenerate the table with mbr/make_template_lines.sh -w";
}

}  // namespace
