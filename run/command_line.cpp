/*
 * Turns argv into a CommandLine in three steps: getopt_long collects the options, the combinations
 * are checked, and only then is a mode chosen. A refusal stores its reason in Error and returns
 * ExitUsage; nothing is printed here, so the caller decides where the text goes. getopt keeps its
 * position in globals, so two parses must not run at once.
 */
#include "run/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Starts at 256, above every character code, so a long-only option cannot be taken for a letter.
enum LongOnly { OptionList = 256, OptionCheck, OptionLog, OptionMaxGb };

const option Options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, OptionList},
    {"check", required_argument, nullptr, OptionCheck},
    {"log", required_argument, nullptr, OptionLog},
    {"max-gb", required_argument, nullptr, OptionMaxGb},
    {nullptr, 0, nullptr, 0},
};

int refuse(CommandLine* line, const std::string& reason) {
  line->Error = reason;
  return ExitUsage;
}

// The option as it was typed, for the message about it.
std::string typed(char* const argv[], int index) {
  // getopt has already stepped past the option: after an unknown --foo in argv[1], optind is 2.
  return index > 0 && argv[index - 1] != nullptr ? argv[index - 1] : "?";
}

bool readMaxGb(const char* text, int* gb) {
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // would spoil a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Text without digits, or with something after them, is refused: "32" passes, "32GB" and "0" do
  // not. The upper bound also keeps the value within an int.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > LargestMaxGb) return false;
  *gb = static_cast<int>(value);
  return true;
}

}  // namespace

int parseCommandLine(int argc, char* const argv[], CommandLine* line) {
  *line = CommandLine{};
  line->MaxGb = DefaultMaxGb;
  bool help = false;
  bool version = false;
  bool list = false;
  bool maxGbGiven = false;
  // Silences getopt's own messages; the reason is reported through Error.
  opterr = 0;
  optind = 0;  // glibc: start afresh, also on a second call
  for (;;) {
    int index = 0;
    // The plus stops at the first word that is not an option, which is refused after the loop. The
    // colon makes a missing argument come back as ':' instead of '?'.
    int option = getopt_long(argc, argv, "+:hVv", Options, &index);
    if (option == -1) break;
    switch (option) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'v':
        line->Verbose = true;
        break;
      case OptionList:
        list = true;
        break;
      case OptionCheck:
        // An empty CheckDevice stands for "not given", here and in the checks below, so an empty
        // argument has to be refused too.
        if (!line->CheckDevice.empty()) return refuse(line, "--check is given twice");
        line->CheckDevice = optarg;
        if (line->CheckDevice.empty()) return refuse(line, "--check needs a device");
        break;
      case OptionLog:
        // Given twice, the last file counts.
        line->LogPath = optarg;
        if (line->LogPath.empty()) return refuse(line, "--log needs a file");
        break;
      case OptionMaxGb:
        if (!readMaxGb(optarg, &line->MaxGb)) {
          return refuse(line, "--max-gb takes a whole number of GB from 1 to 4096");
        }
        maxGbGiven = true;
        break;
      case ':':
        return refuse(line, "option " + typed(argv, optind) + " needs an argument");
      default:
        // For an unknown letter optopt holds that letter. For an unknown long name it is 0, and
        // the word is named as typed.
        if (optopt != 0 && optopt < 256) {
          return refuse(line, std::string("unknown option -") + static_cast<char>(optopt));
        }
        return refuse(line, "unknown option " + typed(argv, optind));
    }
  }
  if (optind < argc) return refuse(line, std::string("unexpected argument ") + argv[optind]);
  bool check = !line->CheckDevice.empty();
  // The combinations are judged before help and version, so "--help -v" is refused as well.
  if (list && check) return refuse(line, "--list and --check do not go together");
  if (line->Verbose && !check) return refuse(line, "-v goes with --check");
  if (maxGbGiven && !list && !check) return refuse(line, "--max-gb goes with --list or --check");
  if (list && !line->LogPath.empty()) return refuse(line, "--log goes with a test, not --list");
  // Help goes before version, and version before list or check. With none of them Mode keeps its
  // zero, ModeInteractive.
  if (help) {
    line->Mode = ModeHelp;
  } else if (version) {
    line->Mode = ModeVersion;
  } else if (list) {
    line->Mode = ModeList;
  } else if (check) {
    line->Mode = ModeCheck;
  }
  return 0;
}

const char* usageText() {
  // The default bound and the exit codes are written out here, so they must follow the constants
  // in the header.
  return "Usage: meetvlag [--log FILE]\n"
         "       meetvlag --list [--max-gb N]\n"
         "       meetvlag --check DEVICE [-v] [--max-gb N] [--log FILE]\n"
         "Test a USB stick or memory card for fake capacity.\n"
         "\n"
         "Without options, the interactive test (in Dutch) on a terminal of 80 x 25.\n"
         "      --list          list drives 0 to 15 and whether each would be offered\n"
         "      --check DEVICE  test the whole disk DEVICE without questions and print\n"
         "                      one result line; nothing is repaired\n"
         "  -v, --verbose       with --check: the phases and progress on standard error\n"
         "      --max-gb N      size bound in GB for --list and --check (default 32)\n"
         "      --log FILE      append one line per run to FILE\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Exit status of --check: 0 sound, 1 fake, 2 usage, 3 device not usable\n"
         "(cannot be opened, in use or not offered), 4 I/O failure without a verdict.\n";
}

// MEETVLAG_VERSION must be a string literal, as it is joined to its neighbours at compile time.
const char* versionText() { return "meetvlag 6.00 (" MEETVLAG_VERSION ")\n"; }
