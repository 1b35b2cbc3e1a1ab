// The station's pieces without a stick: its options, the JSON it reads
// back, the record of tests and --history, and --check's progress stream
// and record on simulated sticks.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/check_mode.h"
#include "cli/command_line.h"
#include "console/progress_stream.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/result_log.h"
#include "record/run_state.h"
#include "station/flat_json.h"
#include "station/history.h"
#include "station/station_state.h"
#include "station/station_table.h"
#include "station/test_record.h"

namespace {

// mkdtemp fills in the X's in place, so the pattern has to be a writable array and not a pointer
// to a literal. Failure comes back as an empty string, which the fixture's SetUp checks for before
// it builds any path on it.
std::string scratchDir() {
  char pattern[] = "/tmp/station-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "";
}

// A file that cannot be opened gives the same empty string as an empty file, so a caller that
// needs content has to check for it.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// getline drops the newline and makes no extra line of the one at the end: "a\nb\n" gives two
// lines. The tests on the number of lines count on that.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds an argv as main would get it. The program name goes in before the pointers are taken,
// because inserting moves the strings; the closing null pointer is not part of the count. The
// pointers lead into the local args and are good only until this returns.
int parse(std::vector<std::string> args, CommandLine* line) {
  args.insert(args.begin(), "meetvlag");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(args.size()), argv.data(), line);
}

// --- The options ---------------------------------------------------------------

TEST(StationOptions, eachOptionGoesWithItsModes) {
  struct Case {
    std::vector<std::string> Args;
    int Mode;           // -1: refused
    const char* Error;  // part of the reason
  };
  // An accepted row leaves Error empty, as it is looked at only for a refused one. The rows with
  // --progress-fd depend on the test process itself: 2 is its standard error and open, while 999
  // has to be a descriptor it does not have.
  const Case cases[] = {
      {{"--station"}, ModeStation, ""},
      {{"--station", "--full", "--cache-mb", "512", "--unmount", "--jobs", "2", "--db", "r.db",
        "--json"},
       ModeStation,
       ""},
      {{"--history"}, ModeHistory, ""},
      {{"--history", "--csv", "--db", "r.db"}, ModeHistory, ""},
      {{"--history", "--json"}, ModeHistory, ""},
      {{"--check", "/dev/sdb", "--db", "r.db", "--progress-fd", "2"}, ModeCheck, ""},
      {{"--check", "/dev/sdb", "--restore-first"}, ModeCheck, ""},
      {{"--history", "--csv", "--json"}, -1, "--csv and --json do not go together"},
      {{"--csv"}, -1, "--csv goes with --history"},
      {{"--station", "--check", "/dev/sdb"}, -1, "do not go together"},
      {{"--station", "--history"}, -1, "do not go together"},
      {{"--list", "--history"}, -1, "do not go together"},
      {{"--station", "-v"}, -1, "--station takes"},
      {{"--station", "--log", "x"}, -1, "--station takes"},
      {{"--station", "--max-gb", "8"}, -1, "--station takes"},
      {{"--history", "--full"}, -1, "--history takes only"},
      {{"--db", "r.db"}, -1, "--db goes with"},
      {{"--list", "--db", "r.db"}, -1, "--db goes with"},
      {{"--db", ""}, -1, "--db needs a file"},
      {{"--unmount"}, -1, "--unmount goes with --station"},
      {{"--check", "/dev/sdb", "--jobs", "2"}, -1, "--jobs goes with --station"},
      {{"--station", "--jobs", "0"}, -1, "--jobs takes a whole number"},
      {{"--station", "--jobs", "x"}, -1, "--jobs takes a whole number"},
      {{"--progress-fd", "2"}, -1, "--progress-fd goes with --check"},
      {{"--restore-first"}, -1, "--restore-first goes with --check"},
      {{"--check", "/dev/sdb", "--progress-fd", "0"}, -1, "from 1 to 65535"},
      {{"--check", "/dev/sdb", "--progress-fd", "999"}, -1, "descriptor not open"},
      {{"--h"}, -1, "ambiguous; possibilities: '--help' '--history'"},
  };
  for (const Case& c : cases) {
    // The arguments joined together name the case in a failure message, since the loop sets no
    // trace of its own.
    std::string shown;
    for (const std::string& arg : c.Args) shown += arg + " ";
    CommandLine line;
    int code = parse(c.Args, &line);
    if (c.Mode >= 0) {
      EXPECT_EQ(code, 0) << shown << line.Error;
      EXPECT_EQ(line.Mode, c.Mode) << shown;
    } else {
      EXPECT_EQ(code, ExitUsage) << shown;
      // Only a part of the reason is compared, so its wording may grow around that part without
      // touching the table.
      EXPECT_NE(line.Error.find(c.Error), std::string::npos) << shown << ": " << line.Error;
    }
  }
  CommandLine line;
  ASSERT_EQ(parse({"--station", "--jobs", "3", "--unmount", "--db", "/tmp/r.db"}, &line), 0);
  EXPECT_EQ(line.Jobs, 3);
  EXPECT_TRUE(line.Unmount);
  EXPECT_EQ(line.DbPath, "/tmp/r.db");
  // The same CommandLine is parsed into again on purpose: Jobs was 3 a moment ago and must be 0
  // now, so a parse may not leave values of the one before it.
  ASSERT_EQ(parse({"--station"}, &line), 0);
  EXPECT_EQ(line.Jobs, 0);
  EXPECT_EQ(line.ProgressFd, -1);
}

// --- The JSON read back -----------------------------------------------------------

TEST(FlatJson, readsTheObjectsTheProgramWrites) {
  JsonFields fields;
  // The hard cases in one object: an escaped quote, a null, a character of two UTF-8 bytes, a
  // surrogate pair, and a nested array. The pair d83d dcbe is U+1F4BE: 0x10000 + 0x3d * 0x400 +
  // 0xbe, in UTF-8 the four bytes f0 9f 92 be.
  ASSERT_TRUE(
      parseFlatJson("{\"event\":\"result\",\"device\": \"/dev/s\\\"b\",\"n\": 12.5,\"x\": null,"
                    "\"t\": true,\"u\": \"K\\u00fc \\ud83d\\udcbe\\n\",\"a\": [1, {\"b\": \"]\"}]}",
                    &fields));
  EXPECT_EQ(jsonFieldText(fields, "event"), "result");
  EXPECT_EQ(jsonFieldText(fields, "device"), "/dev/s\"b");
  EXPECT_EQ(jsonFieldNumber(fields, "n", -1), 12.5);
  // A null reads like a field that is not there: empty as text, and the caller's fallback as a
  // number. Text that is no number gives the fallback as well.
  EXPECT_EQ(jsonFieldText(fields, "x"), "");
  EXPECT_EQ(jsonFieldNumber(fields, "x", -1), -1);
  EXPECT_EQ(jsonFieldNumber(fields, "device", -1), -1);
  EXPECT_EQ(jsonFieldText(fields, "t"), "true");
  EXPECT_EQ(jsonFieldText(fields, "u"), "K\xc3\xbc \xf0\x9f\x92\xbe\n");
  // A nested value comes back as its raw text, spaces included. The bracket inside the string "]"
  // must not end the array, so the reader has to follow strings while it looks for the end.
  EXPECT_EQ(jsonFieldText(fields, "a"), "[1, {\"b\": \"]\"}]");
  EXPECT_EQ(jsonFieldText(fields, "missing"), "");
  // The fields of the parse above are still in here, so an empty result shows that each parse
  // starts by clearing them.
  EXPECT_TRUE(parseFlatJson("{}", &fields));
  EXPECT_TRUE(fields.empty());
  // Each text breaks one rule: no object at all, an object left open, a missing value, a comma too
  // many, an unclosed string, text after the end, an unknown escape, a missing comma.
  for (const char* broken : {"", "[]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"a\":\"x}",
                             "{\"a\":1} x", "{\"a\":\"\\q\"}", "{\"a\":1 \"b\":2}"}) {
    EXPECT_FALSE(parseFlatJson(broken, &fields)) << broken;
  }
  // Line breaks and indentation go, but the two spaces inside the string "x  y" stay: folding has
  // to know when it is within a string.
  EXPECT_EQ(jsonOnOneLine("{\n  \"a\": \"x  y\",\n  \"b\": [\n    1\n  ]\n}"),
            "{\"a\": \"x  y\",\"b\": [1]}");
}

// --- The table ---------------------------------------------------------------------

Slot slotOf(const std::string& port, int phase) {
  Slot slot;
  slot.Port = port;
  slot.Node = "/dev/sdb";
  slot.Vendor = "Kingstone";
  // The control byte at the end is there for the table, which has to show it as a question mark.
  slot.Model = "DataTravel\x01";
  slot.Serial = "AA01";
  // 62521344 sectors of 512 bytes are 62521344 / 2048 = 30528 MB, the size the table shows.
  slot.Sectors = 62521344;
  slot.Phase = phase;
  return slot;
}

TEST(StationTable, eachRowSaysInDutchWhatItsStickDoes) {
  Slot running = slotOf("p", SlotRunning);
  running.TestPhase = "full pass";
  running.Percent = 42;
  // Shown with one decimal and a Dutch decimal comma: 12,3.
  running.Rate = 12.34;
  // 3723 seconds are 3600 + 2 * 60 + 3, shown as 1:02:03.
  running.SecondsLeft = 3723;
  // Running, but with no phase reported yet: the row says that it begins and gives no percentage.
  Slot beginning = slotOf("p", SlotRunning);
  Slot back = slotOf("p", SlotRunning);
  // Once the stick's data is back, the row says so ahead of the phase that still runs. Rate and
  // time left are not set here, and the text leaves them out.
  back.WrittenBack = true;
  back.TestPhase = "top-block check";
  back.Percent = 5;
  Slot done = slotOf("p", SlotDone);
  done.Result = "fake: 4095.999 MB good of 30528 MB (limbo)";
  Slot refused = slotOf("p", SlotRefused);
  refused.Result = "in use: mounted: /dev/sdb1 on /media/x";
  Slot kept = slotOf("p", SlotPulled);
  // The only difference from the plain pulled row; it adds that the journal was kept.
  kept.JournalLeft = true;
  Slot failed = slotOf("p", SlotFailed);
  failed.Result = "read failed (EIO, status 5, at sector 1)";
  const struct {
    Slot Row;
    const char* Status;
  } cases[] = {
      {slotOf("p", SlotEmpty), "wacht op een stick"},
      {slotOf("p", SlotWaiting), "wacht op zijn beurt"},
      {beginning, "begint"},
      {running, "volledige test 42% 12,3 MB/s nog 1:02:03"},
      {back, "teruggezet; bovenste blok 5%"},
      {done, "fake: 4095.999 MB good of 30528 MB (limbo)"},
      {refused, "geweigerd: in use: mounted: /dev/sdb1 on /media/x"},
      {failed, "mislukt: read failed (EIO, status 5, at sector 1)"},
      {slotOf("p", SlotPulled), "uitgetrokken tijdens de test"},
      {kept, "uitgetrokken tijdens de test; herstelbestand bewaard"},
      {slotOf("p", SlotStopped), "gestopt"},
  };
  for (const auto& c : cases) EXPECT_EQ(slotStatusText(c.Row), c.Status);
}

// A slot takes two rows, the stick and below it its status, starting at row 5. Nine slots fill
// rows 5 to 22, and row 25 says which of them are in view.
TEST(StationTable, rowsFitTheScreenAndScroll) {
  std::vector<Slot> slots;
  for (int i = 0; i < 12; ++i) {
    Slot slot = slotOf("pci-0000:00:14.0-usb-0:" + std::to_string(i) + ":1.0-scsi-0:0:0:0",
                       i == 0 ? SlotDone : SlotWaiting);
    // Every slot gets a sound result, also those that wait, yet the counts below must come to one
    // tested stick.
    slot.Result = "sound: 30528 MB";
    slot.Verdict = "sound";
    slots.push_back(slot);
  }
  slots[1].Phase = SlotRefused;
  slots[1].EverRefused = true;
  slots[1].Result = "write-protected";
  // The slot keeps its node and names, so the blank columns checked below come from its phase and
  // not from missing data.
  slots[2].Phase = SlotEmpty;
  // Finished tests are handed over apart from the slots; slot 0 stands in both, and must be
  // counted once.
  std::vector<Slot> finished = {slots[0]};
  startStationTable();
  drawStationTable(slots, finished, 0, false);
  EXPECT_EQ(
      screenRow(3).rfind("  Getest: 1   in orde: 1   fout: 0   beschadigd: 0   geweigerd: 1 ", 0),
      0U);
  EXPECT_EQ(screenRow(4).rfind("  Poort", 0), 0U);
  // A long port shows its end; names keep to printable ASCII.
  EXPECT_EQ(screenRow(5).rfind(
                "  ..0:1.0-scsi-0:0:0:0 /dev/sdb     Kingstone DataTravel? AA01         30528", 0),
            0U)
      << screenRow(5);
  EXPECT_EQ(screenRow(6).rfind("    sound: 30528 MB ", 0), 0U);
  EXPECT_EQ(screenRow(8).rfind("    geweigerd: write-protected ", 0), 0U);
  // A port without a stick names no stick.
  EXPECT_EQ(screenRow(9).substr(23, 40), std::string(40, ' '));
  EXPECT_NE(screenRow(25).find("(1-9 van 12)"), std::string::npos) << screenRow(25);
  // A scroll position past the end is held at the last full page: 12 slots less 9 in view is 3, so
  // the first one shown is the 4th. The flag brings up the text about writing back.
  drawStationTable(slots, finished, 99, true);
  EXPECT_NE(screenRow(25).find("(4-12 van 12)"), std::string::npos) << screenRow(25);
  EXPECT_NE(screenRow(25).find("zet terug"), std::string::npos);
  // Each row is exactly 80 columns wide; a name or port that is too long must be cut and not push
  // the row out.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screenRow(row).size(), 80U);

  std::string summary = summaryText(slots, finished);
  EXPECT_EQ(summary.substr(0, summary.find('\n')),
            "Teststation. Getest: 1, in orde: 1, fout: 0, beschadigd: 0, geweigerd: 1.");
  // No duration was set in the slot, hence the 0.0 s.
  EXPECT_NE(summary.find("): sound: 30528 MB, 0.0 s\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("): geweigerd: write-protected\n"), std::string::npos) << summary;
}

// --- The record and --history ---------------------------------------------------------

class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = scratchDir();
    ASSERT_FALSE(Dir.empty());
    Path = Dir + "/results.sqlite";
  }
  void TearDown() override {
    // The record is closed before its folder goes, as a test may end with it still open. It may
    // also be closed already: the history test does that itself.
    closeTestRecord();
    std::string command = "rm -rf '" + Dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Dir;
  std::string Path;
};

// Makes a row the way a real result becomes one, through rowOfResult, so the reading of the JSON
// is tested along with the record. Only serial, verdict and exit code vary; the good sectors and
// the result text stay those of a fake, whatever the verdict.
TestRow sampleRow(const std::string& serial, const std::string& verdict, int exitCode) {
  TestRow row = rowOfResult(
      "{\"device\": \"/dev/sdb\", \"node\": \"/dev/sdb\", \"vendor\": \"Kingstone\","
      " \"model\": \"Data, \\\"Travel\\\"\", \"serial\": \"" +
      serial +
      "\", \"reported_sectors\": 62521344, \"good_sectors\": 8388607,"
      " \"verdict\": \"" +
      verdict +
      "\", \"kind\": \"limbo\", \"cache_mb\": 32,"
      " \"test\": \"quick\", \"seconds\": 12.25, \"exit_code\": " +
      std::to_string(exitCode) + ", \"result\": \"fake: 4095.999 MB good of 30528 MB (limbo)\"}");
  // Port and fingerprint are not in the JSON above, so they are filled in afterwards.
  row.Port = "pci-0000:00:14.0-usb-0:2:1.0-scsi-0:0:0:0";
  row.Fingerprint = "66a56dd0d9090e9d";
  return row;
}

TEST_F(Record, rowsGoInAndComeBackAsWritten) {
  std::string problem;
  ASSERT_EQ(openTestRecord(Path, &problem), 0) << problem;
  TestRow first = sampleRow("AA01", "fake", 1);
  ASSERT_EQ(addTestRow(first, &problem), 0) << problem;
  TestRow refused = sampleRow("AA01", "error", 3);
  // -1 stands for a size that is not known. It has to come back as -1, and not as 0 or multiplied
  // by the sector size.
  refused.ReportedBytes = -1;
  refused.GoodBytes = -1;
  refused.CacheBytes = -1;
  ASSERT_EQ(addTestRow(refused, &problem), 0) << problem;
  ASSERT_EQ(addTestRow(sampleRow("BB02", "sound", 0), &problem), 0) << problem;

  std::vector<TestRow> rows;
  // Read by its path while the record is still open for writing.
  ASSERT_EQ(readTestRows(Path, &rows, &problem), 0) << problem;
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].Model, "Data, \"Travel\"");
  // The JSON gives sectors and megabytes, the record holds bytes: sectors times 512, and the
  // cache's 32 MB as 32 << 20 = 33554432.
  EXPECT_EQ(rows[0].ReportedBytes, 62521344LL * 512);
  EXPECT_EQ(rows[0].GoodBytes, 8388607LL * 512);
  EXPECT_EQ(rows[0].CacheBytes, 32LL << 20);
  EXPECT_EQ(rows[0].Seconds, 12.25);
  EXPECT_EQ(rows[0].ExitCode, 1);
  EXPECT_EQ(rows[0].Version, MEETVLAG_VERSION);
  // The time is that of the test run, so only its length is compared, against a sample of the same
  // form.
  EXPECT_EQ(rows[0].Time.size(), std::string("2027-01-04T09:48:05Z").size());
  EXPECT_EQ(rows[1].ReportedBytes, -1);
  EXPECT_EQ(rows[1].Verdict, "error");

  // The last verdict of the stick, not a refusal and not another stick.
  TestRow last;
  // AA01 has two rows, and the later one is the refusal with exit code 3; the answer has to be the
  // fake before it. The serial alone is not enough: with another fingerprint nothing is found.
  ASSERT_TRUE(lastTestOf("AA01", "66a56dd0d9090e9d", &last));
  EXPECT_EQ(last.ExitCode, 1);
  EXPECT_FALSE(lastTestOf("AA01", "0000000000000000", &last));
  EXPECT_FALSE(lastTestOf("CC03", "66a56dd0d9090e9d", &last));

  // Written ahead: another reader sees every committed row while it is open.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  // The text from sqlite3_column_text is gone after this, so it is compared first. Finalizing
  // comes before closing, because sqlite3_close refuses while a statement is left.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(Record, historyInEachFormat) {
  std::string problem;
  ASSERT_EQ(openTestRecord(Path, &problem), 0) << problem;
  ASSERT_EQ(addTestRow(sampleRow("AA01", "fake", 1), &problem), 0);
  TestRow tabbed = sampleRow("BB02", "sound", 0);
  // A tab in a serial would shift the columns of the tab-separated lines. There it becomes a
  // space, while the JSON keeps it as \t.
  tabbed.Serial = "BB\t02";
  ASSERT_EQ(addTestRow(tabbed, &problem), 0);
  closeTestRecord();

  // Google Test allows one capture of standard output at a time, so each format's output is
  // fetched before the next capture starts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(printHistory(Path, HistoryLines), 0);
  std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].rfind("time\thost\tport\tnode\tdevice\tserial\t", 0), 0U);
  // The sizes are in bytes: 62521344 * 512 = 32010928128 and 8388607 * 512 = 4294966784. The
  // seconds have three decimals.
  EXPECT_NE(lines[1].find("\tAA01\tKingstone\tData, \"Travel\"\t66a56dd0d9090e9d\t32010928128\t"
                          "4294966784\tfake\tlimbo\t33554432\tquick\t12.250\t1\t"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\tBB 02\t"), std::string::npos) << lines[2];

  testing::internal::CaptureStdout();
  EXPECT_EQ(printHistory(Path, HistoryCsv), 0);
  lines = linesOf(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].rfind("time,host,port,node,device,serial,vendor,model,fingerprint,", 0), 0U);
  // The model holds a comma and quotes, so the CSV field is quoted and each quote in it doubled.
  EXPECT_NE(lines[1].find(",AA01,Kingstone,\"Data, \"\"Travel\"\"\",66a56dd0d9090e9d,"),
            std::string::npos)
      << lines[1];
  // The version is written out here, unlike the comparison with MEETVLAG_VERSION in the test
  // above, so this line has to change along with it.
  EXPECT_NE(lines[1].find(",1,6.0.0,fake: 4095.999 MB good of 30528 MB (limbo)"), std::string::npos)
      << lines[1];

  testing::internal::CaptureStdout();
  EXPECT_EQ(printHistory(Path, HistoryJson), 0);
  std::string json = testing::internal::GetCapturedStdout();
  EXPECT_NE(json.find("\"serial\": \"BB\\t02\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"good_bytes\": 4294966784,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"cache_bytes\": 33554432,"), std::string::npos) << json;

  testing::internal::CaptureStderr();
  EXPECT_EQ(printHistory(Dir + "/none.sqlite", HistoryLines), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot read the record"),
            std::string::npos);
}

TEST_F(Record, neverThroughALinkInASharedDirectoryNorIntoADevice) {
  std::string problem;
  EXPECT_EQ(openTestRecord("/dev/null", &problem), ENODEV);
  EXPECT_EQ(problem, "not a regular file");
  // /tmp is sticky and writable by all.
  std::string target = Dir + "/target";
  // The name is put behind the folder's, without a slash, so the link lies in /tmp itself.
  // TearDown removes only the folder, which is why the test unlinks it by hand.
  std::string link = Dir + ".link.sqlite";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(openTestRecord(link, &problem), ELOOP);
  EXPECT_EQ(problem, "a symbolic link in a shared directory");
  struct stat info {};
  // The target was not there before. Had the open gone through the link, it would have created the
  // file, and stat would succeed.
  EXPECT_NE(stat(target.c_str(), &info), 0) << "the link was followed";
  unlink(link.c_str());
  // A planted companion file is refused too.
  std::string planted = Dir + ".planted.sqlite";
  // Only the -wal name is planted and the database itself does not exist: SQLite opens its
  // companion files by name, so they need the same check as the main file.
  ASSERT_EQ(symlink(target.c_str(), (planted + "-wal").c_str()), 0);
  EXPECT_EQ(openTestRecord(planted, &problem), ELOOP);
  unlink((planted + "-wal").c_str());
  // In a folder of one's own a link is followed, as for --log.
  ASSERT_EQ(symlink(target.c_str(), (Dir + "/own.sqlite").c_str()), 0);
  // mkdtemp makes the folder for its owner alone, so here the link may be followed, even though
  // its target has yet to be created.
  EXPECT_EQ(openTestRecord(Dir + "/own.sqlite", &problem), 0) << problem;
}

// --- --check's progress stream and record on simulated sticks --------------------------

CommandLine CheckLine;
// runEntry is given a function without parameters, so the command line reaches runCheck through
// the global above, which has to be filled in first.
void checkEntry() { runCheck(CheckLine); }

// Runs whole checks one after the other into a single open record, and compares what each says in
// four places: exit code, standard output, progress stream and record. The record grows by one row
// a case, also for a check that is refused.
TEST_F(Record, checkStreamsItsPhasesAndRecordsItsResult) {
  struct Case {
    const char* Name;
    SimDrive Stick;
    int Exit;
    const char* Verdict;
  };
  SimDrive unwritable = soundStick(62521344);
  // Writes fail from 8388608 sectors on, 4 GB into a stick that reports 30528 MB; that has to
  // count as a fake and not as an error.
  unwritable.WriteErrorsFrom = 8388608;
  SimDrive repeating = soundStick(1000000);
  repeating.RepeatStart = 600000;
  repeating.RepeatPeriod = 64;
  // 200000 sectors are not quite 98 MB, too little for the test: exit code 3, and the verdict
  // error in stream and record.
  SimDrive tooSmall = soundStick(200000);
  const Case cases[] = {
      {"sound", soundStick(62521344), 0, "sound"},
      {"limbo", limboStick(62521344, 8388608), 1, "fake"},
      {"repeating", repeating, 1, "fake"},
      {"unwritable", unwritable, 1, "fake"},
      {"too small", tooSmall, 3, "error"},
  };
  std::string problem;
  ASSERT_EQ(openTestRecord(Path, &problem), 0) << problem;
  // Set once for the whole loop; this is how a result of runCheck gets into the record opened
  // above.
  setResultRecorder(recordCheckResult);
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share the simulated drives, so each starts from a clean set. The stick under test
    // is always the second one, /dev/sim1.
    resetSimDrives();
    SimDrives[0] = soundStick(500000000);
    SimDrives[1] = c.Stick;
    std::string streamPath = Dir + "/stream" + std::to_string(done);
    FILE* stream = std::fopen(streamPath.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // The check writes to the bare descriptor, so the FILE has to stay open until the run is over.
    openProgressStream(fileno(stream));
    CheckLine = CommandLine{};
    // The parser is not used here, so the fields the check needs are set by hand, the default size
    // limit among them.
    CheckLine.Mode = ModeCheck;
    CheckLine.CheckDevice = "/dev/sim1";
    CheckLine.MaxGb = DefaultMaxGb;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunOutcome outcome = runEntry({}, checkEntry);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Closed before the file is read back below.
    std::fclose(stream);
    EXPECT_EQ(outcome.ExitCode, c.Exit);
    // From here on done is the number of rows the record must hold; the stream's file name above
    // still used the old value.
    ++done;

    std::vector<std::string> lines = linesOf(readAll(streamPath));
    ASSERT_FALSE(lines.empty());
    int lastPercent = -1;
    std::string lastPhase;
    // Every line but the last is a phase event. The sum i + 1 keeps the bound from wrapping round,
    // which lines.size() - 1 would do at zero.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      JsonFields fields;
      ASSERT_TRUE(parseFlatJson(lines[i], &fields)) << lines[i];
      ASSERT_EQ(jsonFieldText(fields, "event"), "phase") << lines[i];
      std::string phase = jsonFieldText(fields, "phase");
      int percent = static_cast<int>(jsonFieldNumber(fields, "percent", -1));
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 100);
      // The percentage may not fall within one phase, but the next phase may start low again.
      if (phase == lastPhase) {
        EXPECT_GE(percent, lastPercent) << lines[i];
      }
      lastPhase = phase;
      lastPercent = percent;
    }
    JsonFields result;
    ASSERT_TRUE(parseFlatJson(lines.back(), &result)) << lines.back();
    EXPECT_EQ(jsonFieldText(result, "event"), "result");
    EXPECT_EQ(jsonFieldText(result, "verdict"), c.Verdict);
    EXPECT_EQ(jsonFieldNumber(result, "exit_code", -1), c.Exit);
    // Only a check that reached a verdict, sound or fake, is held to the one line on standard
    // output and to the sizes further down.
    if (c.Exit <= 1) {
      EXPECT_EQ(out, "/dev/sim1: " + jsonFieldText(result, "result") + "\n");
    }

    std::vector<TestRow> rows;
    ASSERT_EQ(readTestRows(Path, &rows, &problem), 0) << problem;
    ASSERT_EQ(rows.size(), static_cast<size_t>(done));
    const TestRow& row = rows.back();
    EXPECT_EQ(row.Verdict, c.Verdict);
    EXPECT_EQ(row.ExitCode, c.Exit);
    // The record, the stream and standard output must all carry the same result text.
    EXPECT_EQ(row.Result, jsonFieldText(result, "result"));
    EXPECT_EQ(row.Device, "/dev/sim1");
    if (c.Exit <= 1) {
      EXPECT_EQ(row.ReportedBytes, static_cast<int64_t>(c.Stick.ReportedSectors) * 512);
      // The stream counts in sectors and the record in bytes, so the good area is multiplied by
      // 512 before the two are compared.
      EXPECT_EQ(row.GoodBytes,
                static_cast<int64_t>(jsonFieldNumber(result, "good_sectors", -1)) * 512);
      EXPECT_EQ(row.Fingerprint.size(), 16U);
    }
  }
  // Recorder and stream are settings of the whole process and would outlast this test. The
  // descriptor is closed by now, and its number could be given to another file.
  setResultRecorder(nullptr);
  openProgressStream(-1);
}

}  // namespace
