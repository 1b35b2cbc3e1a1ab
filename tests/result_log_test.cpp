// The result log: its lines from --check and interactive runs, and where
// it may be written.
#include "outcome/result_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check_run.h"
#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "cli/drive_list.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "record/le_bytes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/stick_identity.h"

namespace {

// --- The log ---------------------------------------------------------------

std::string readFile(const std::string& path) {
  // If the file can't be opened, nothing is inserted and the result is "", so lines() comes back
  // empty and the size checks of the tests report it.
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Splits at each tab and keeps empty fields in the middle, but getline gives no field after a
// closing tab: "a\t\tb" yields three fields, "a\t" only one. A count of 11 therefore also shows
// that the last column is not empty.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Gives each test a fresh folder with a log path in it, on top of the simulated drives of
// CheckMode. The log itself is not made here: a test has to call openResultLog before its runs.
class ResultLog : public CheckMode {
 protected:
  void SetUp() override {
    CheckMode::SetUp();
    // mkdtemp writes the made-up name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/meetvlag-log-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
    Path = Dir + "/runs.log";
  }
  void TearDown() override {
    CheckMode::TearDown();
    // The file goes first, because rmdir only takes an empty directory. A test that puts anything
    // else in Dir has to remove it itself, or the folder stays behind in /tmp.
    std::remove(Path.c_str());
    rmdir(Dir.c_str());
  }
  // Reads the log again on each call. Index 0 is the header, so the runs start at index 1 and a
  // log of n runs has n + 1 lines.
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    std::stringstream in(readFile(Path));
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    return all;
  }
  std::string Dir;
  std::string Path;
};

// The two literals join into one line of 11 tab-separated columns. The tests address them by
// position: 1 is the device, 4 good_mb, 5 the verdict, 6 repaired, 7 the seconds. A column put in
// between shifts all the indexes after it.
const char* const Header =
    "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb\tverdict\trepaired\tseconds"
    "\ttest\tbad_ranges\tspeed_mbps";

TEST_F(ResultLog, oneLinePerRunUnderOneHeader) {
  SimDrives[1] = limboStick(62521344, 8388608);
  // A drive with a by-id path is logged under that path; the second stick below has none and is
  // logged as /dev/sim2.
  SimDrives[1].ById = "/dev/disk/by-id/usb-Fake_Stick_123-0:0";
  SimDrives[1].Vendor = "Fake";
  // The tab in the model would split the field and shift the columns after it. The log is expected
  // to hold a space instead, with the vendor in front: "Fake Stick 32G".
  SimDrives[1].Model = "Stick\t32G";
  std::string problem;
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0) << problem;
  check("/dev/sim1");
  // A second process appends to the same file; the header stays single.
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0) << problem;
  SimDrives[2] = soundStick(15728640);
  check("/dev/sim2");
  std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], Header);
  std::vector<std::string> fake = fieldsOf(all[1]);
  ASSERT_EQ(fake.size(), 11u) << all[1];
  EXPECT_TRUE(hasShape(fake[0], "9999-99-99T99:99:99+99:99")) << fake[0];
  EXPECT_EQ(fake[1], "/dev/disk/by-id/usb-Fake_Stick_123-0:0");
  EXPECT_EQ(fake[2], "Fake Stick 32G");
  // Sizes are in units of 2048 sectors of 512 bytes: 62521344 / 2048 = 30528.
  EXPECT_EQ(fake[3], "30528");
  // The flash is 8388608 / 2048 = 4096, but the quick test ends one sector short of it: 8388607 /
  // 2048 = 4095.9995. The expected text is cut to three decimals; rounding would give 4096.000.
  EXPECT_EQ(fake[4], "4095.999");
  EXPECT_EQ(fake[5], "fake");
  EXPECT_EQ(fake[6], "no");
  EXPECT_TRUE(allDigits(fake[7])) << fake[7];
  EXPECT_EQ(fake[8], "quick");
  EXPECT_EQ(fake[9], "-");
  // Only a full pass measures speeds.
  EXPECT_EQ(fake[10], "-");
  std::vector<std::string> sound = fieldsOf(all[2]);
  ASSERT_EQ(sound.size(), 11u);
  EXPECT_EQ(sound[1], "/dev/sim2");
  EXPECT_EQ(sound[2], "-");
  EXPECT_EQ(sound[3], "7680");
  EXPECT_EQ(sound[4], "7680");
  EXPECT_EQ(sound[5], "sound");
}

TEST_F(ResultLog, errorsAndRefusalsAreLoggedToo) {
  std::string problem;
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0);
  SimDrives[1] = soundStick(62521344);
  // The first run breaks off on a transfer error, the second is refused because the stick is
  // mounted. Both must leave a line with the verdict "error" and no good size.
  SimDrives[1].FailAtTransfer = 7;
  SimDrives[1].FailStatus = StatusOpenFailed;
  check("/dev/sim1");
  // Zero switches the failure off again, so that the second line can only come from the mounted
  // state.
  SimDrives[1].FailAtTransfer = 0;
  SimDrives[1].InUse.Use = DriveMounted;
  check("/dev/sim1");
  std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 1; i <= 2; ++i) {
    std::vector<std::string> f = fieldsOf(all[static_cast<size_t>(i)]);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[1], "/dev/sim1");
    EXPECT_EQ(f[4], "-");
    EXPECT_EQ(f[5], "error");
  }
}

TEST_F(ResultLog, interactiveRunsLogTheirVerdictAndRepair) {
  struct Case {
    const char* Name;
    SimDrive Stick;
    std::vector<ScriptStep> Keys;
    const char* Verdict;
    const char* Repaired;
  };
  SimDrive repeating = soundStick(1000000);
  repeating.RepeatStart = 600000;
  repeating.RepeatPeriod = 64;
  SimDrive failing = soundStick(15728640);
  failing.FailAtTransfer = 12;
  failing.FailStatus = StatusOpenFailed;
  // "repaired" and "declined" use the same stick and differ only in the last answer, which ties
  // the repaired column to that answer. "none taken" passes over the only stick and must still
  // give a line, without a device.
  const Case cases[] = {
      {"failed", failing, keysOf({"\r", "j", " ", "x"}), "error", "no"},
      {"repaired", limboStick(62521344, 8388608), testFirstStick("j", "j"), "fake", "yes"},
      {"declined", limboStick(62521344, 8388608), testFirstStick("j", "n"), "fake", "no"},
      {"repeating", repeating, testFirstStick("n"), "repeating", "no"},
      {"sound", soundStick(15728640), keysOf({"\r", "j", " ", "x"}), "sound", "no"},
      {"none taken", soundStick(15728640), keysOf({"\r", "n", "x"}), "none", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The drives and the log anew; the log's folder stays.
    CheckMode::SetUp();  // NOLINT(bugprone-parent-virtual-call)
    // Without this the second case would find the line of the first one still there and count 3
    // lines instead of 2. Only the base class is set up again, as the fixture's own SetUp would
    // make a new folder and lose the name of this one.
    std::remove(Path.c_str());
    std::string problem;
    ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0);
    SimDrives[1] = c.Stick;
    RunOutcome outcome = runSession(c.Keys);
    ASSERT_TRUE(outcome.Ended);
    EXPECT_EQ(outcome.ExitCode, 0);
    std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> f = fieldsOf(all[1]);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[1], std::string(c.Verdict) == "none" ? "-" : "/dev/sim1");
    EXPECT_EQ(f[5], c.Verdict);
    EXPECT_EQ(f[6], c.Repaired);
  }
}

// The seconds are the test's own: a person who takes a while to answer
// the question, to re-plug and to the repair adds none.
TEST_F(ResultLog, theSecondsLeaveOutTheWaitsForAnAnswer) {
  std::string problem;
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0);
  SimDrives[1] = limboStick(62521344, 8388608);
  // A step without bytes runs its action when the program next reads a key, so the sleep falls
  // inside the wait for an answer.
  auto pause = [] {
    ScriptStep step{"", [] { usleep(1100000); }};
    return step;
  };
  std::vector<ScriptStep> steps = {pause(), {"\r", nullptr}, pause(), {"j", nullptr},
                                   pause(), {" ", nullptr},  pause(), {"n", nullptr},
                                   pause(), {"x", nullptr}};
  // Measured on the real clock, which the sleeps do use up, while the session itself runs on the
  // virtual one.
  auto started = std::chrono::steady_clock::now();
  RunOutcome outcome = runSession(steps);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.Ended);
  std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 2u);
  std::vector<std::string> f = fieldsOf(all[1]);
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[5], "fake");
  // What is left of the run without its 5.5 s of waits, whatever the
  // build's own speed.
  auto own = std::chrono::duration_cast<std::chrono::seconds>(took).count() - 5;
  ASSERT_TRUE(allDigits(f[7])) << f[7];
  // If the run took 6.1 s, own is 6 - 5 = 1, so a logged 0 or 1 passes. With the waits counted in,
  // the log would say at least 5 and fail.
  EXPECT_LE(std::stoll(f[7]), own) << "waits counted";
}

TEST_F(ResultLog, aDeviceNodeIsNeverALog) {
  std::string problem;
  // A character device and a directory get the same answer; a missing folder below is ENOENT, so
  // the log does not create the path to itself.
  EXPECT_EQ(openResultLog("/dev/null", &problem), ENODEV);
  EXPECT_EQ(openResultLog(Dir.c_str(), &problem), ENODEV);
  EXPECT_EQ(openResultLog((Dir + "/missing/log").c_str(), &problem), ENOENT);
}

TEST_F(ResultLog, aNewLogIsReadableByAll) {
  std::string problem;
  // With the umask cleared, the mode is what the log asks for itself. Under the usual 022 a
  // request for 0666 would also end up as 0644 and pass.
  mode_t old = umask(0);
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0);
  umask(old);
  struct stat file {};
  ASSERT_EQ(stat(Path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0644u);
}

// In a sticky directory others write to (/tmp), a link planted there is
// not followed; one in a folder of one's own is.
TEST_F(ResultLog, aLinkInASharedStickyDirectoryIsNotFollowed) {
  std::string shared = Dir + "/shared";
  std::string own = Dir + "/own";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, so chmod sets the write bits for others and the sticky bit
  // exactly.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  std::string target = Dir + "/target";
  // The order matters: the pass through the own folder creates the target, and the shared pass
  // checks that it does not exist.
  for (const std::string& folder : {shared, own}) {
    std::string link = folder + "/log";
    // The link dangles at first. Whether the target exists afterwards shows whether the link was
    // followed.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string problem;
    int status = openResultLog(link.c_str(), &problem);
    closeResultLog();
    if (folder == shared) {
      EXPECT_EQ(status, ELOOP);
      EXPECT_EQ(problem, "a symbolic link in a shared directory");
      EXPECT_NE(access(target.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(status, 0) << problem;
      EXPECT_EQ(access(target.c_str(), F_OK), 0);
    }
    unlink(link.c_str());
  }
  // TearDown's rmdir needs an empty Dir, so the target and both folders have to go here.
  unlink(target.c_str());
  rmdir(shared.c_str());
  rmdir(own.c_str());
}

}  // namespace
