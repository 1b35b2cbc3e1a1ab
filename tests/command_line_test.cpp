// The command line, --check and --list on simulated drives, the result
// log and the window title of the interactive run.
#include "run/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "record/run_state.h"
#include "run/check_mode.h"
#include "run/drive_list.h"
#include "run/journal.h"
#include "run/result_log.h"

namespace {

// text has the shape: '9' stands for any digit, '+' for a sign, the rest
// for itself.
bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool fits = shape[i] == '9'   ? text[i] >= '0' && text[i] <= '9'
                : shape[i] == '+' ? text[i] == '+' || text[i] == '-'
                                  : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// --- The parser ------------------------------------------------------------

struct Parsed {
  int Code;
  CommandLine Line;
};

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "meetvlag");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Parsed parsed{};
  parsed.Code = parseCommandLine(static_cast<int>(args.size()), argv.data(), &parsed.Line);
  return parsed;
}

TEST(CommandLine, optionsGiveTheirModeOrAUsageError) {
  struct Case {
    std::vector<std::string> Args;
    int Code;
    int Mode;
    const char* Error;  // part of the reason, for a refusal
  };
  const Case cases[] = {
      {{}, 0, ModeInteractive, ""},
      {{"-h"}, 0, ModeHelp, ""},
      {{"--help"}, 0, ModeHelp, ""},
      {{"-V"}, 0, ModeVersion, ""},
      {{"--version"}, 0, ModeVersion, ""},
      {{"--list"}, 0, ModeList, ""},
      {{"--list", "--max-gb", "64"}, 0, ModeList, ""},
      {{"--check", "/dev/sdb"}, 0, ModeCheck, ""},
      {{"--check=/dev/sdb", "-v", "--log", "/tmp/l"}, 0, ModeCheck, ""},
      {{"--log", "/tmp/l"}, 0, ModeInteractive, ""},
      {{"--bogus"}, ExitUsage, 0, "unknown option --bogus"},
      {{"-x"}, ExitUsage, 0, "unknown option -x"},
      {{"stray"}, ExitUsage, 0, "unexpected argument stray"},
      {{"--list", "stray"}, ExitUsage, 0, "unexpected argument stray"},
      {{"--check"}, ExitUsage, 0, "needs an argument"},
      {{"--check", ""}, ExitUsage, 0, "needs a device"},
      {{"--check", "a", "--check", "b"}, ExitUsage, 0, "twice"},
      {{"--list", "--check", "/dev/sdb"}, ExitUsage, 0, "do not go together"},
      {{"-v"}, ExitUsage, 0, "-v goes with --check"},
      {{"--max-gb", "64"}, ExitUsage, 0, "goes with --list or --check"},
      {{"--list", "--max-gb", "0"}, ExitUsage, 0, "from 1 to 4096"},
      {{"--list", "--max-gb", "4097"}, ExitUsage, 0, "from 1 to 4096"},
      {{"--list", "--max-gb", "8x"}, ExitUsage, 0, "from 1 to 4096"},
      {{"--list", "--log", "/tmp/l"}, ExitUsage, 0, "--log goes with a test"},
      {{"--help", "--bogus"}, ExitUsage, 0, "unknown option"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.Args) shown += arg + " ";
    Parsed parsed = parse(c.Args);
    EXPECT_EQ(parsed.Code, c.Code) << shown;
    if (c.Code == 0) {
      EXPECT_EQ(parsed.Line.Mode, c.Mode) << shown;
      EXPECT_EQ(parsed.Line.Error, "") << shown;
    } else {
      EXPECT_NE(parsed.Line.Error.find(c.Error), std::string::npos)
          << shown << ": " << parsed.Line.Error;
    }
  }
}

TEST(CommandLine, valuesAreKept) {
  Parsed parsed = parse({"--check", "/dev/sdc", "--max-gb", "128", "-v", "--log", "run.log"});
  ASSERT_EQ(parsed.Code, 0);
  EXPECT_EQ(parsed.Line.CheckDevice, "/dev/sdc");
  EXPECT_EQ(parsed.Line.MaxGb, 128);
  EXPECT_TRUE(parsed.Line.Verbose);
  EXPECT_EQ(parsed.Line.LogPath, "run.log");
  EXPECT_EQ(parse({"--list"}).Line.MaxGb, DefaultMaxGb);
  // A second parse starts afresh.
  EXPECT_FALSE(parse({"--list"}).Line.Verbose);
}

TEST(CommandLine, megabytesInEnglish) {
  EXPECT_EQ(megabyteText(62521344), "30528");
  EXPECT_EQ(megabyteText(8388607), "4095.999");
  EXPECT_EQ(megabyteText(1000000), "488.281");
  EXPECT_EQ(megabyteText(2048 * 293 + 62), "293.030");
  EXPECT_EQ(megabyteText(0), "0");
}

// --- --check on simulated drives -----------------------------------------

CommandLine CheckLine;

void checkEntry() { runCheck(CheckLine); }

struct CheckOutcome {
  RunOutcome Run;
  std::string Out;
  std::string Err;
};

CheckOutcome check(const std::string& device, int maxGb = DefaultMaxGb, bool verbose = false) {
  CheckLine = CommandLine{};
  CheckLine.Mode = ModeCheck;
  CheckLine.CheckDevice = device;
  CheckLine.MaxGb = maxGb;
  CheckLine.Verbose = verbose;
  CheckOutcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.Run = runEntry({}, checkEntry);
  outcome.Out = testing::internal::GetCapturedStdout();
  outcome.Err = testing::internal::GetCapturedStderr();
  return outcome;
}

class CheckMode : public ::testing::Test {
 protected:
  void SetUp() override {
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    closeResultLog();
  }
  void TearDown() override { closeResultLog(); }
};

TEST_F(CheckMode, verdictsAsOneLineAndTheExitCode) {
  struct Case {
    const char* Name;
    SimDrive Stick;
    int Exit;
    const char* Line;
  };
  SimDrive wrap = soundStick(62521344);
  wrap.WrapSectors = 6291456;  // 3 GB
  SimDrive repeating = soundStick(1000000);
  repeating.RepeatStart = 600000;
  repeating.RepeatPeriod = 64;  // 32 kB
  SimDrive cached = limboStick(62521344, 8388608);
  cached.WriteCacheSectors = 2048;
  const Case cases[] = {
      {"sound", soundStick(62521344), ExitSound, "/dev/sim1: sound: 30528 MB\n"},
      {"limbo", limboStick(62521344, 8388608), ExitFake,
       "/dev/sim1: fake: 4095.999 MB good of 30528 MB (limbo)\n"},
      {"cached limbo", cached, ExitFake, "/dev/sim1: fake: 4096 MB good of 30528 MB (limbo)\n"},
      {"wrap", wrap, ExitFake,
       "/dev/sim1: fake: 3072 MB good of 30528 MB (repeating blocks of 3145728 kB)\n"},
      {"repeating", repeating, ExitFake, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = c.Stick;
    CheckOutcome outcome = check("/dev/sim1");
    ASSERT_TRUE(outcome.Run.Ended);
    EXPECT_EQ(outcome.Run.ExitCode, c.Exit);
    if (c.Line != nullptr) {
      EXPECT_EQ(outcome.Out, c.Line);
    } else {
      EXPECT_TRUE(hasShape(outcome.Out,
                           "/dev/sim1: fake: 299.999 MB good of 488.281 MB (repeating blocks of "
                           "32 kB)\n"))
          << outcome.Out;
    }
    EXPECT_EQ(outcome.Err, "");
    // Nothing is left changed, nothing repaired, and the claim is given back.
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

TEST_F(CheckMode, verboseNamesThePhasesOnStandardError) {
  SimDrives[1] = soundStick(62521344);
  CheckOutcome outcome = check("/dev/sim1", DefaultMaxGb, true);
  EXPECT_EQ(outcome.Out, "/dev/sim1: sound: 30528 MB\n");
  EXPECT_EQ(outcome.Err,
            "/dev/sim1: last-sector probe\n/dev/sim1: mirror detection and top-block check\n");
}

TEST_F(CheckMode, drivesItMayNotTestAreRefusedWithNothingWritten) {
  struct Case {
    const char* Name;
    const char* Device;
    void (*Prepare)(SimDrive& stick);
    const char* Line;
  };
  const Case cases[] = {
      {"mounted", "/dev/sim1",
       [](SimDrive& s) {
         s.Use = DriveMounted;
         s.UseDetail = "/dev/sim1p1 op /media/stick";
       },
       "/dev/sim1: error: in use: mounted: /dev/sim1p1 on /media/stick\n"},
      {"held", "/dev/sim1",
       [](SimDrive& s) {
         s.Use = DriveHeld;
         s.UseDetail = "dm-0";
       },
       "/dev/sim1: error: in use: held by dm-0\n"},
      {"swap", "/dev/sim1", [](SimDrive& s) { s.Use = DriveSwap; },
       "/dev/sim1: error: in use: swap\n"},
      {"write-protected", "/dev/sim1", [](SimDrive& s) { s.ReadOnly = true; },
       "/dev/sim1: error: write-protected\n"},
      {"not writable", "/dev/sim1",
       [](SimDrive& s) {
         s.FailAtTransfer = 3;  // sector 0, sector 1, then its write
         s.FailStatus = StatusOpenFailed;
       },
       "/dev/sim1: error: cannot be opened for writing\n"},
      {"system disk", "/dev/sim0", [](SimDrive&) {},
       "/dev/sim0: error: not offered: system disk (drive 0)\n"},
      {"a disk of the root file system", "/dev/sim1", [](SimDrive& s) { s.SystemDisk = true; },
       "/dev/sim1: error: not offered: system disk\n"},
      {"partition", "/dev/sim1", [](SimDrive& s) { s.Partition = true; },
       "/dev/sim1: error: not offered: partition, not a whole disk\n"},
      {"not removable", "/dev/sim1",
       [](SimDrive& s) {
         s.Transport = "sata";
         s.Removable = false;
       },
       "/dev/sim1: error: not offered: not removable\n"},
      {"above the bound", "/dev/sim1", [](SimDrive& s) { s.ReportedSectors = 67108864; },
       "/dev/sim1: error: not offered: 32768 MB is not below the bound of 32 GB (--max-gb)\n"},
      {"too small", "/dev/sim1", [](SimDrive& s) { s.ReportedSectors = 240000; },
       "/dev/sim1: error: not offered: 117.187 MB is too small\n"},
      {"unknown", "/dev/none", [](SimDrive&) {}, "/dev/none: error: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    SimDrives[1] = soundStick(62521344);
    c.Prepare(SimDrives[1]);
    CheckOutcome outcome = check(c.Device);
    ASSERT_TRUE(outcome.Run.Ended);
    EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
    EXPECT_EQ(outcome.Out, c.Line);
    for (const SimTransfer& t : SimTrace) {
      // Only the write test's own sector 1, rewritten as read, or refused.
      EXPECT_TRUE(!t.Write || (t.Lba == 1 && t.Status != 0)) << t.Lba;
    }
    EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

TEST_F(CheckMode, sectorsAnInterruptedRunLeftAreNeverTestedOver) {
  SimDrives[1] = soundStick(62521344);
  testStateDirectory();
  removeJournals();
  // A run killed in the middle of a step: its journal still holds a range.
  std::string reason;
  ASSERT_TRUE(
      openJournal(driveIdentityWithContent(1), SimDrives[1].ReportedSectors, 1 << 20, &reason))
      << reason;
  std::vector<uint8_t> old(SectorSize, 0x5a);
  ASSERT_GE(journalAppend(62521343, 1, old.data()), 0);
  ASSERT_TRUE(journalSync());
  closeJournal();
  KeepJournals = true;
  CheckOutcome outcome = check("/dev/sim1");
  EXPECT_EQ(outcome.Run.ExitCode, ExitUnavailable);
  EXPECT_EQ(outcome.Out,
            "/dev/sim1: error: an interrupted run left sectors of it to put back (start meetvlag "
            "without options)\n");
  EXPECT_TRUE(transfersOf(1, true).empty());
  removeJournals();
}

TEST_F(CheckMode, aLargerBoundLetsALargeDriveBeTested) {
  SimDrives[1] = soundStick(67108864);
  CheckOutcome outcome = check("/dev/sim1", 64);
  EXPECT_EQ(outcome.Run.ExitCode, ExitSound);
  EXPECT_EQ(outcome.Out, "/dev/sim1: sound: 32768 MB\n");
}

TEST_F(CheckMode, aByIdNameFindsItsDrive) {
  SimDrives[1] = soundStick(62521344);
  SimDrives[1].ById = "/dev/disk/by-id/usb-Fake_Stick_123-0:0";
  CheckOutcome outcome = check("/dev/disk/by-id/usb-Fake_Stick_123-0:0");
  EXPECT_EQ(outcome.Run.ExitCode, ExitSound);
}

TEST_F(CheckMode, aFailedTransferIsAnErrorWithItsStatus) {
  // An I/O error is a lost sector and leads to a verdict; a stick that
  // cannot be reached any more leads to none.
  SimDrive stick = soundStick(62521344);
  stick.FailAtTransfer = 7;
  stick.FailStatus = StatusOpenFailed;
  SimDrives[1] = stick;
  CheckOutcome outcome = check("/dev/sim1");
  ASSERT_TRUE(outcome.Run.Ended);
  EXPECT_EQ(outcome.Run.ExitCode, ExitIoFailure);
  EXPECT_EQ(outcome.Out,
            "/dev/sim1: error: read failed (drive could not be opened, status 6, code -257)\n");
  EXPECT_EQ(firstChangedSector(SimDrives[1]), None);
  EXPECT_FALSE(SimDrives[1].Claimed);
}

TEST_F(CheckMode, aStickPulledMidwayEndsWithoutWaitingForAnAnswer) {
  // Pulled during the top-block scan, after its tags went in: the
  // restorer cannot reach it, and headless no one can put it back.
  SimDrive stick = soundStick(62521344);
  SimDrives[1] = stick;
  check("/dev/sim1");
  uint64_t transfers = SimDrives[1].TransferCount;
  for (uint64_t at : {uint64_t{8}, transfers / 2, transfers - 2}) {
    SCOPED_TRACE(at);
    SetUp();
    SimDrives[1] = stick;
    SimDrives[1].PulledAtTransfer = at;
    CheckOutcome outcome = check("/dev/sim1");
    ASSERT_TRUE(outcome.Run.Ended) << "waited for a key";
    EXPECT_EQ(outcome.Run.ExitCode, ExitIoFailure);
    EXPECT_NE(outcome.Out.find("(drive could not be opened, status 6"), std::string::npos)
        << outcome.Out;
    // The restorer asked for the stick on the model's screen, and the
    // answer no one could give was taken as giving up.
    EXPECT_NE(findRow("    Plaats de stick terug en druk op een toets"), 0) << screenText();
    EXPECT_FALSE(SimDrives[1].Claimed);
  }
}

// --- The log ---------------------------------------------------------------

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

class ResultLog : public CheckMode {
 protected:
  void SetUp() override {
    CheckMode::SetUp();
    char name[] = "/tmp/meetvlag-log-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
    Path = Dir + "/runs.log";
  }
  void TearDown() override {
    CheckMode::TearDown();
    std::remove(Path.c_str());
    rmdir(Dir.c_str());
  }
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

const char* const Header =
    "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb\tverdict\trepaired\tseconds";

TEST_F(ResultLog, oneLinePerRunUnderOneHeader) {
  SimDrives[1] = limboStick(62521344, 8388608);
  SimDrives[1].ById = "/dev/disk/by-id/usb-Fake_Stick_123-0:0";
  SimDrives[1].Vendor = "Fake";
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
  ASSERT_EQ(fake.size(), 8u) << all[1];
  EXPECT_TRUE(hasShape(fake[0], "9999-99-99T99:99:99+99:99")) << fake[0];
  EXPECT_EQ(fake[1], "/dev/disk/by-id/usb-Fake_Stick_123-0:0");
  EXPECT_EQ(fake[2], "Fake Stick 32G");
  EXPECT_EQ(fake[3], "30528");
  EXPECT_EQ(fake[4], "4095.999");
  EXPECT_EQ(fake[5], "fake");
  EXPECT_EQ(fake[6], "no");
  EXPECT_TRUE(allDigits(fake[7])) << fake[7];
  std::vector<std::string> sound = fieldsOf(all[2]);
  ASSERT_EQ(sound.size(), 8u);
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
  SimDrives[1].FailAtTransfer = 7;
  SimDrives[1].FailStatus = StatusOpenFailed;
  check("/dev/sim1");
  SimDrives[1].FailAtTransfer = 0;
  SimDrives[1].Use = DriveMounted;
  check("/dev/sim1");
  std::vector<std::string> all = lines();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 1; i <= 2; ++i) {
    std::vector<std::string> f = fieldsOf(all[static_cast<size_t>(i)]);
    ASSERT_EQ(f.size(), 8u);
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
    CheckMode::SetUp();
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
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1], std::string(c.Verdict) == "none" ? "-" : "/dev/sim1");
    EXPECT_EQ(f[5], c.Verdict);
    EXPECT_EQ(f[6], c.Repaired);
  }
}

TEST_F(ResultLog, aDeviceNodeIsNeverALog) {
  std::string problem;
  EXPECT_EQ(openResultLog("/dev/null", &problem), ENODEV);
  EXPECT_EQ(openResultLog(Dir.c_str(), &problem), ENODEV);
  EXPECT_EQ(openResultLog((Dir + "/missing/log").c_str(), &problem), ENOENT);
}

TEST_F(ResultLog, aNewLogIsReadableByAll) {
  std::string problem;
  mode_t old = umask(0);
  ASSERT_EQ(openResultLog(Path.c_str(), &problem), 0);
  umask(old);
  struct stat file {};
  ASSERT_EQ(stat(Path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0644u);
}

// --- --list ------------------------------------------------------------------

TEST_F(CheckMode, listShowsEveryDriveAndWhyItIsNotOffered) {
  SimDrives[0].Node = "/dev/sda";
  SimDrives[0].Transport = "ata";
  SimDrives[1] = soundStick(1953525168);  // above the bound
  SimDrives[2] = limboStick(62521344, 8388608);
  SimDrives[2].Vendor = "Fake";
  SimDrives[2].Model = "Stick";
  SimDrives[2].ById = "/dev/disk/by-id/usb-Fake_Stick-0:0";
  SimDrives[3] = soundStick(15728640);
  SimDrives[3].Use = DriveMounted;
  SimDrives[3].UseDetail = "/media/x";
  SimDrives[4] = soundStick(200000);
  SimDrives[5] = soundStick(15728640);
  SimDrives[5].Partition = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(listDrives(DefaultMaxGb), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> rows;
  std::stringstream in(out);
  std::string row;
  while (std::getline(in, row)) rows.push_back(row);
  ASSERT_EQ(rows.size(), 17u) << out;
  EXPECT_EQ(rows[0], "DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED");
  EXPECT_EQ(rows[1], "0\t/dev/sda\t-\t-\t-\tata\t244140.625\tno: system disk (drive 0)");
  EXPECT_EQ(rows[2], "1\t/dev/sim1\t-\t-\t-\tusb\t953869.710\tno: not below the bound of 32 GB");
  EXPECT_EQ(rows[3],
            "2\t/dev/sim2\t/dev/disk/by-id/usb-Fake_Stick-0:0\tFake\tStick\tusb\t30528\tyes");
  EXPECT_EQ(rows[4], "3\t/dev/sim3\t-\t-\t-\tusb\t7680\tno: in use: mounted: /media/x");
  EXPECT_EQ(rows[5], "4\t/dev/sim4\t-\t-\t-\tusb\t97.656\tno: too small");
  EXPECT_EQ(rows[6], "5\t/dev/sim5\t-\t-\t-\tusb\t7680\tno: partition, not a whole disk");
  EXPECT_EQ(rows[7], "6\t-\t-\t-\t-\t-\t-\tno: no drive");
  // Nothing written, nothing left claimed.
  EXPECT_TRUE(transfersOf(2, true).empty());
  for (const SimDrive& d : SimDrives) EXPECT_FALSE(d.Claimed);
  testing::internal::CaptureStdout();
  listDrives(1024);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1\t/dev/sim1\t-\t-\t-\tusb\t953869.710\tyes"), std::string::npos) << out;
}

// --- The window title --------------------------------------------------------

TEST_F(CheckMode, theTitleNamesTheOfferedDriveWhileTheQuestionWaits) {
  SimDrives[1] = soundStick(15728640);
  SimDrives[1].Vendor = "Fake";
  SimDrives[1].Model = "Stick";
  SimDrives[2] = soundStick(15728640);
  RunOutcome outcome = runSession(keysOf({"\r", "n", "n", "x"}));
  ASSERT_TRUE(outcome.Ended);
  EXPECT_EQ(TitleLog, (std::vector<std::string>{"Meetvlag: Fake Stick /dev/sim1", "",
                                                "Meetvlag: /dev/sim2", ""}));
}

}  // namespace
