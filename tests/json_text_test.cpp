// The JSON strings: escaped for any parser and for a terminal line.
#include "outcome/json_text.h"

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
#include "cli/command_line.h"
#include "cli/drive_list.h"
#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "harness.h"
#include "outcome/exit_codes.h"
#include "outcome/result_log.h"
#include "record/le_bytes.h"
#include "record/run_state.h"
#include "undo/journal.h"
#include "undo/journal_problem.h"
#include "undo/stick_identity.h"

namespace {

// Any name a drive reports must come out as a JSON string a parser takes:
// controls escaped, broken UTF-8 replaced, valid UTF-8 kept.
TEST(JsonText, stringsAreEscapedForAnyParser) {
  const struct {
    std::string In;
    const char* Out;
  } cases[] = {
      {"SanDisk", "\"SanDisk\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"K\xc3\xbcnstler \xe2\x82\xac \xf0\x9f\x92\xbe",
       "\"K\xc3\xbcnstler \xe2\x82\xac \xf0\x9f\x92\xbe\""},
      {"\xff\xc3", "\"\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(jsonString(c.In), c.Out);
  }
  EXPECT_EQ(jsonStringOrNull(""), "null");
}

// A name on a line of text: nothing that splits the line or reaches the
// terminal as a control, and the same bytes as \xNN whatever they are.
TEST(JsonText, namesAreEscapedForATerminalLine) {
  const struct {
    std::string In;
    const char* Out;
  } cases[] = {
      {"/dev/sdb", "/dev/sdb"},
      {"/dev/disk/by-id/usb-Generic_Flash\\x20Disk", "/dev/disk/by-id/usb-Generic_Flash\\x20Disk"},
      {"stick\nfake: x", "stick\\x0afake: x"},
      {"\x1b]2;owned\x07\x1b[2J", "\\x1b]2;owned\\x07\\x1b[2J"},
      {"tab\tcr\r\x7f", "tab\\x09cr\\x0d\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"K\xc3\xbcnstler \xe2\x82\xac \xf0\x9f\x92\xbe",
       "K\xc3\xbcnstler \xe2\x82\xac \xf0\x9f\x92\xbe"},
      {"csi\xc2\x9b"
       "2J nbsp\xc2\xa0",
       "csi\\xc2\\x9b2J nbsp\xc2\xa0"},  // C1 CSI; U+00A0 stays
      {"\x9b\xff\xc3", "\\x9b\\xff\\xc3"},
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(escapedName(c.In), c.Out);
  }
}

}  // namespace
