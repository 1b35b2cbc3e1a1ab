// The command line: the options, their values and the version.
#include "cli/command_line.h"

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

#include "cli/check_mode.h"
#include "cli/drive_list.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "record/le_bytes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/stick_identity.h"

namespace {

// --- The parser ------------------------------------------------------------

struct Parsed {
  // What parseCommandLine returned: 0 for an accepted line, ExitUsage for a refused one.
  int Code;
  CommandLine Line;
};

// Lays the arguments out as main receives them, with the program name in front. The pointers lead
// into the strings of args, which is why it is taken by value and left unchanged once they are
// collected.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "meetvlag");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  // The null closes argv but is not counted: for {"--list", "--json"} the parser gets a count of 3
  // and an array of 4.
  argv.push_back(nullptr);
  Parsed parsed{};
  parsed.Code = parseCommandLine(static_cast<int>(args.size()), argv.data(), &parsed.Line);
  return parsed;
}

// Each row is parsed by itself. An accepted row must give its mode and leave no error; a refused
// one must give ExitUsage and a reason containing the row's text. The mode of a refused row is a
// filler and is not compared.
TEST(CommandLine, optionsGiveTheirModeOrAUsageError) {
  struct Case {
    std::vector<std::string> Args;
    int Code;
    int Mode;
    const char* Error;  // part of the reason, for a refusal
  };
  // Long options may be shortened while they stay unique: "--li" can only be --list, but "--ver"
  // begins both --version and --verbose. Short ones may be joined, so "-vx" fails at the x. The
  // numbers are tried at and just past their limits, as with 16384 and 16385, and " 32" and "+32"
  // are refused although strtol would read both as 32. "--help --bogus" shows that a bad option
  // still counts after a help request.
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
      {{"--li"}, 0, ModeList, ""},
      {{"--list", "--json"}, 0, ModeList, ""},
      {{"--check", "/dev/sdb", "--json"}, 0, ModeCheck, ""},
      {{"--bogus"}, ExitUsage, 0, "unrecognized option '--bogus'"},
      {{"--bogus=1"}, ExitUsage, 0, "unrecognized option '--bogus'"},
      {{"-x"}, ExitUsage, 0, "invalid option -- 'x'"},
      {{"--list", "-vx"}, ExitUsage, 0, "invalid option -- 'x'"},
      {{"--ver"},
       ExitUsage,
       0,
       "option '--ver' is ambiguous; possibilities: '--version' '--verbose'"},
      {{"--help=yes"}, ExitUsage, 0, "option '--help' doesn't allow an argument"},
      {{"stray"}, ExitUsage, 0, "extra operand 'stray'"},
      {{"--list", "stray"}, ExitUsage, 0, "extra operand 'stray'"},
      {{"--check"}, ExitUsage, 0, "option '--check' requires an argument"},
      {{"--json"}, ExitUsage, 0, "--json goes with --list, --check, --history or --station"},
      {{"--check", ""}, ExitUsage, 0, "needs a device"},
      {{"--check", "a", "--check", "b"}, ExitUsage, 0, "twice"},
      {{"--list", "--check", "/dev/sdb"}, ExitUsage, 0, "do not go together"},
      {{"-v"}, ExitUsage, 0, "-v goes with --check"},
      {{"--max-gb", "64"}, ExitUsage, 0, "goes with --list or --check"},
      {{"--list", "--max-gb", "0"}, ExitUsage, 0, "from 1 to 16384"},
      {{"--list", "--max-gb", "16385"}, ExitUsage, 0, "from 1 to 16384"},
      {{"--list", "--max-gb", "8x"}, ExitUsage, 0, "from 1 to 16384"},
      {{"--check", "/dev/sdc", "--max-gb", "16384"}, 0, ModeCheck, ""},
      {{"--check", "/dev/sdc", "--cache-mb", "1024"}, 0, ModeCheck, ""},
      {{"--cache-mb", "512"}, 0, ModeInteractive, ""},
      {{"--cache-mb", "0"}, ExitUsage, 0, "from 1 to 65536"},
      {{"--cache-mb", "65537"}, ExitUsage, 0, "from 1 to 65536"},
      {{"--list", "--cache-mb", "512"}, ExitUsage, 0, "goes with a test"},
      {{"--list", "--max-gb", " 32"}, ExitUsage, 0, "from 1 to 16384"},
      {{"--list", "--max-gb", "+32"}, ExitUsage, 0, "from 1 to 16384"},
      {{"--list", "--log", "/tmp/l"}, ExitUsage, 0, "--log goes with a test"},
      {{"--help", "--bogus"}, ExitUsage, 0, "unrecognized option"},
      {{"--list", "--all"}, 0, ModeList, ""},
      {{"--all", "--list", "--json"}, 0, ModeList, ""},
      {{"--all"}, ExitUsage, 0, "--all goes with --list"},
      {{"--check", "/dev/sdb", "--all"}, ExitUsage, 0, "--all goes with --list"},
  };
  for (const Case& c : cases) {
    // All rows share the same assertions, so the joined arguments are what tells in a failure
    // message which row it was.
    std::string shown;
    for (const std::string& arg : c.Args) shown += arg + " ";
    Parsed parsed = parse(c.Args);
    EXPECT_EQ(parsed.Code, c.Code) << shown;
    if (c.Code == 0) {
      EXPECT_EQ(parsed.Line.Mode, c.Mode) << shown;
      EXPECT_EQ(parsed.Line.Error, "") << shown;
    } else {
      // Looks for a part only, so the wording around it may change without breaking the row.
      EXPECT_NE(parsed.Line.Error.find(c.Error), std::string::npos)
          << shown << ": " << parsed.Line.Error;
    }
  }
}

TEST(CommandLine, valuesAreKept) {
  Parsed parsed = parse({"--check", "/dev/sdc", "--max-gb", "128", "-v", "--log", "run.log"});
  // The values below mean nothing after a refusal, so the test stops here.
  ASSERT_EQ(parsed.Code, 0);
  EXPECT_EQ(parsed.Line.CheckDevice, "/dev/sdc");
  EXPECT_EQ(parsed.Line.MaxGb, 128);
  EXPECT_TRUE(parsed.Line.Verbose);
  EXPECT_EQ(parsed.Line.LogPath, "run.log");
  // MaxGbGiven tells a limit that was typed from the default, which MaxGb alone cannot do, as it
  // holds a number in both cases.
  EXPECT_TRUE(parsed.Line.MaxGbGiven);
  EXPECT_EQ(parse({"--list"}).Line.MaxGb, DefaultMaxGb);
  EXPECT_FALSE(parse({"--check", "/dev/sdc"}).Line.MaxGbGiven);
  EXPECT_EQ(parse({"--check", "/dev/sdc"}).Line.CacheMb, 512);
  EXPECT_EQ(parse({"--cache-mb", "1024"}).Line.CacheMb, 1024);
  // A second parse starts afresh.
  EXPECT_FALSE(parse({"--list"}).Line.Verbose);
}

// 2048 sectors make a megabyte, so 62521344 gives exactly 30528, shown without decimals. Otherwise
// three decimals follow, cut and not rounded: 8388607 is 4095.9995 and must not come out as 4096.
TEST(CommandLine, megabytesInEnglish) {
  EXPECT_EQ(megabyteText(62521344), "30528");
  EXPECT_EQ(megabyteText(8388607), "4095.999");
  EXPECT_EQ(megabyteText(1000000), "488.281");
  // The remainder of 62 is 62 / 2048 = 0.0302, so the fraction needs its leading zero and keeps
  // its last one: .030, not .30 or .03.
  EXPECT_EQ(megabyteText(2048 * 293 + 62), "293.030");
  EXPECT_EQ(megabyteText(0), "0");
}

TEST(CommandLine, theVersionInTheGnuForm) {
  const std::string version = versionText("meetvlag");
  std::vector<std::string> lines;
  std::stringstream in(version);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Stops on any other count, because the checks below index up to lines[4].
  ASSERT_EQ(lines.size(), 5u) << version;
  // The version macro is a string literal, joined to the name before it at compile time.
  EXPECT_EQ(lines[0], "meetvlag " MEETVLAG_TEST_VERSION);
  EXPECT_EQ(lines[1], "Copyright (C) 2026 Meetvlag developers <meetvlag@example.org>");
  EXPECT_EQ(lines[2],
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.");
  EXPECT_EQ(lines[4], "There is NO WARRANTY, to the extent permitted by law.");
  // The name comes from the argument. The 14 characters are the 13 of the name and the space after
  // it, so a longer name would fail as well.
  EXPECT_EQ(versionText("meetvlag-demo").substr(0, 14), "meetvlag-demo ");
}

}  // namespace
