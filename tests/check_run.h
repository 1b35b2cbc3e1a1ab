// A --check run on the simulated drives, caught with its output, and the
// fixture of the tests that make one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "outcome/result_log.h"

// text has the shape: '9' stands for any digit, '+' for a sign, the rest
// for itself.
bool hasShape(const std::string& text, const std::string& shape);
std::vector<std::string> linesOf(const std::string& text);
bool allDigits(const std::string& text);

struct CheckOutcome {
  RunOutcome Run;
  std::string Out;
  std::string Err;
};

// maxGb 0: no --max-gb.
CheckOutcome check(const std::string& device, int maxGb = 0, bool verbose = false);
// --check device --full, with --json when json.
CheckOutcome checkFull(const std::string& device, bool json = false);

class CheckMode : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    closeResultLog();
  }
  void TearDown() override { closeResultLog(); }
};
