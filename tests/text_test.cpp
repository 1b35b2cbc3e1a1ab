/*
 * Holds the text helpers to exact results at their edges: numbers to text and back, substrings and
 * searches, overwriting in place, letter case, and sectors to megabytes. The tests share no state
 * and can run in any order. The tables make one call per row and name the input that fails.
 */
#include "console/text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "console/screen_layout.h"

// The third value from 2^30 - 1 is exactly 524287.99951171875; the text stops at 16 digits, enough
// to read the same double back.
TEST(Text, numberTextIsShortestWithoutExponent) {
  struct Case {
    double Value;
    const char* Text;
  } cases[] = {
      {512.5, "512.5"},
      {512.0, "512"},
      {1.0 / 2048, "0.00048828125"},
      {(std::ldexp(1.0, 30) - 1) / 2048, "524287.9995117188"},
      {4000.0, "4000"},
      {100000.0, "100000"},
      {0.5, "0.5"},
      {0.0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.Value), c.Text) << c.Value;
}

// Reading stops at the first character that does not fit: the comma in "512,999" leaves 512, and
// "3e" without digits leaves 3. Both e and d start an exponent, and &h reads hexadecimal.
TEST(Text, numberValueReadsUpToWhatCannotContinue) {
  struct Case {
    const char* Text;
    double Value;
  } cases[] = {
      {"512,999", 512}, {"&h3F", 63},  {"", 0},    {"&hFF", 255},     {"  12", 12},
      {"1,5", 1},       {"&hff", 255}, {"&Hz", 0}, {"-7.25x", -7.25}, {"1e3", 1000},
      {"2d2", 200},     {"3e", 3},     {"abc", 0}, {".5", 0.5},       {"&h00000FCE", 4046},
  };
  for (const Case& c : cases) EXPECT_EQ(numberValue(c.Text), c.Value) << c.Text;
}

// Positions count from 1, and 0 means not found. A negative length takes the rest in midText but
// nothing in rightText.
TEST(Text, substringsAtTheEdges) {
  EXPECT_EQ(midText("ab", 3, 1), "");
  EXPECT_EQ(midText("abc", 2, -1), "bc");
  EXPECT_EQ(midText("abc", 0, 2), "");
  EXPECT_EQ(midText("abc", 2, 5), "bc");
  EXPECT_EQ(leftText("512", 2), "51");
  EXPECT_EQ(leftText("512", 0), "");
  EXPECT_EQ(leftText("512", 9), "512");
  EXPECT_EQ(rightText("00000000FF", 8), "000000FF");
  EXPECT_EQ(rightText("00000000", 8), "00000000");
  EXPECT_EQ(rightText("abc", -1), "");
  EXPECT_EQ(findText(1, "512", "."), 0);
  EXPECT_EQ(findText(1, "1.5", "."), 2);
  EXPECT_EQ(findText(3, "1.5", "."), 0);
  EXPECT_EQ(findText(0, "1.5", "."), 0);
  EXPECT_EQ(findText(1, "", "."), 0);
  EXPECT_EQ(repeatChar(0, "x"), "");
  EXPECT_EQ(repeatChar(3, "xy"), "xxx");
  EXPECT_EQ(repeatChar(3, ""), "");
  EXPECT_EQ(hexText(0), "0");
  EXPECT_EQ(hexText(255), "FF");
  EXPECT_EQ(hexText(2527182), "268FCE");
  EXPECT_EQ(integerText(-15), "-15");
  EXPECT_EQ(charCode("a", 2), 0);
  EXPECT_EQ(charCode("\xB0", 1), 176);
}

// From position 2 of "abc" only two places are left, so "XYZW" is cut to "XY"; position 4 lies
// past the end and changes nothing.
TEST(Text, overwriteNeverChangesTheLength) {
  Text text = "512.999";
  overwriteText(text, 4, 1, ",");
  EXPECT_EQ(text, "512,999");
  text = "abc";
  overwriteText(text, 2, 9, "XYZW");
  EXPECT_EQ(text, "aXY");
  overwriteText(text, 4, 1, "Q");
  EXPECT_EQ(text, "aXY");
  overwriteText(text, 1, 1, "");
  EXPECT_EQ(text, "aXY");
}

TEST(Text, caseChangesKeepOtherBytes) {
  EXPECT_EQ(upperCase("j"), "J");
  EXPECT_EQ(lowerCase("J"), "j");
  EXPECT_EQ(lowerCase("\xFFH"), "\xFFh");
  EXPECT_EQ(upperCase("\xFFP"), "\xFFP");
}

// A megabyte is 2,048 sectors. Longer fractions are cut, not rounded: 2047 / 2048 is 0.9995 and
// gives "0,999". A fraction that fits is written short, as "0,5".
TEST(Megabytes, formatCutsAfterThreeDecimals) {
  struct Case {
    uint64_t Sectors;
    const char* Text;
  } cases[] = {
      {31277056, "15272"},
      {31277057, "15272,000"},
      {7812500, "3814,697"},
      {3000, "1,464"},
      {1024, "0,5"},
      {2047, "0,999"},
      {1, "0,000"},
      {0, "0"},
      {(uint64_t{1} << 30) - 1, "524287,999"},
      {524287, "255,999"},
      {7, "0,003"},
      {999993, "488,277"},
      {600127, "293,030"},
      {8388608, "4096"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatMegabytes(c.Sectors), c.Text) << c.Sectors;
}
