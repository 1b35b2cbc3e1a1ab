#include "cli/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outcome/exit_codes.h"

namespace {

enum LongOnly {
  OptionList = 256,
  OptionCheck,
  OptionLog,
  OptionMaxGb,
  OptionJson,
  OptionFull,
  OptionCacheMb,
  OptionAll
};

const option Options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, OptionList},
    {"check", required_argument, nullptr, OptionCheck},
    {"log", required_argument, nullptr, OptionLog},
    {"max-gb", required_argument, nullptr, OptionMaxGb},
    {"json", no_argument, nullptr, OptionJson},
    {"full", no_argument, nullptr, OptionFull},
    {"cache-mb", required_argument, nullptr, OptionCacheMb},
    {"all", no_argument, nullptr, OptionAll},
    {nullptr, 0, nullptr, 0},
};

int refuse(CommandLine* line, const std::string& reason) {
  line->Error = reason;
  return ExitUsage;
}

// The option as it was typed, for the message about it.
std::string typed(char* const argv[], int index) {
  return index > 0 && argv[index - 1] != nullptr ? argv[index - 1] : "?";
}

// A long option as given, without its argument: "--check" of "--check=x".
std::string longName(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// The long options that start with what was typed.
std::vector<std::string> longMatches(const std::string& typedName) {
  std::vector<std::string> matches;
  for (const option* o = Options; o->name != nullptr; ++o) {
    std::string name = std::string("--") + o->name;
    if (name.rfind(typedName, 0) == 0) matches.push_back(name);
  }
  return matches;
}

// getopt's refusal in the words people know from the other tools. A
// short option that is refused leaves its letter in optopt; a long one
// its value, or 0 when none fits, and getopt has moved past it.
std::string optionError(char* const argv[], int option) {
  bool isShort = optopt > 0 && optopt < 256 && std::strchr("hVv", optopt) == nullptr;
  if (isShort) {
    std::string letter(1, static_cast<char>(optopt));
    if (option == ':') return "option requires an argument -- '" + letter + "'";
    return "invalid option -- '" + letter + "'";
  }
  std::string name = longName(typed(argv, optind));
  if (option == ':') return "option '" + name + "' requires an argument";
  if (optopt != 0) return "option '" + name + "' doesn't allow an argument";
  std::vector<std::string> matches = longMatches(name);
  if (matches.size() < 2) return "unrecognized option '" + name + "'";
  std::string text = "option '" + name + "' is ambiguous; possibilities:";
  for (const std::string& match : matches) text += " '" + match + "'";
  return text;
}

bool readWhole(const char* text, int largest, int* result) {
  // Digits only: strtol would also take " 32" and "+32".
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > largest) return false;
  *result = static_cast<int>(value);
  return true;
}

}  // namespace

int parseCommandLine(int argc, char* const argv[], CommandLine* line) {
  *line = CommandLine{};
  line->MaxGb = DefaultMaxGb;
  line->CacheMb = DefaultCacheMb;
  bool cacheMbGiven = false;
  bool help = false;
  bool version = false;
  bool list = false;
  opterr = 0;
  optind = 0;  // glibc: start afresh, also on a second call
  for (;;) {
    int index = 0;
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
        if (!line->CheckDevice.empty()) return refuse(line, "--check is given twice");
        line->CheckDevice = optarg;
        if (line->CheckDevice.empty()) return refuse(line, "--check needs a device");
        break;
      case OptionFull:
        line->Full = true;
        break;
      case OptionLog:
        line->LogPath = optarg;
        if (line->LogPath.empty()) return refuse(line, "--log needs a file");
        break;
      case OptionJson:
        line->Json = true;
        break;
      case OptionAll:
        line->All = true;
        break;
      case OptionMaxGb:
        if (!readWhole(optarg, LargestMaxGb, &line->MaxGb)) {
          return refuse(line, "--max-gb takes a whole number of GB from 1 to " +
                                  std::to_string(LargestMaxGb));
        }
        line->MaxGbGiven = true;
        break;
      case OptionCacheMb:
        if (!readWhole(optarg, LargestCacheMb, &line->CacheMb)) {
          return refuse(line, "--cache-mb takes a whole number of MiB from 1 to " +
                                  std::to_string(LargestCacheMb));
        }
        cacheMbGiven = true;
        break;
      default:
        return refuse(line, optionError(argv, option));
    }
  }
  if (optind < argc) return refuse(line, std::string("extra operand '") + argv[optind] + "'");
  bool check = !line->CheckDevice.empty();
  if (list && check) return refuse(line, "--list and --check do not go together");
  if (line->Verbose && !check) return refuse(line, "-v goes with --check");
  if (line->MaxGbGiven && !list && !check)
    return refuse(line, "--max-gb goes with --list or --check");
  if (list && cacheMbGiven) return refuse(line, "--cache-mb goes with a test, not --list");
  if (list && !line->LogPath.empty()) return refuse(line, "--log goes with a test, not --list");
  if (line->Json && !list && !check) return refuse(line, "--json goes with --list or --check");
  if (list && line->Full) return refuse(line, "--full goes with a test, not --list");
  if (line->All && !list) return refuse(line, "--all goes with --list");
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
  return "Usage: meetvlag [--full] [--cache-mb N] [--log FILE]\n"
         "       meetvlag --list [--all] [--json] [--max-gb N]\n"
         "       meetvlag --check DEVICE [--full] [--json] [-v] [--max-gb N] [--cache-mb N]\n"
         "                [--log FILE]\n"
         "Test a USB stick or memory card for fake capacity.\n"
         "\n"
         "Without options, the interactive test (in Dutch) on a terminal of 80 x 25.\n"
         "      --list          list the drives there are and whether each would be\n"
         "                      offered\n"
         "      --all           with --list: every drive number, 0 to 15, also those\n"
         "                      with no drive\n"
         "      --check DEVICE  test the whole disk DEVICE without questions and print\n"
         "                      one result line; nothing is repaired\n"
         "      --full          after the quick test, write and read back every sector\n"
         "                      it found good, each put back (hours on a large stick)\n"
         "      --json          with --list or --check: one JSON object on standard output\n"
         "  -v, --verbose       with --check: the phases and progress on standard error\n"
         "      --max-gb N      size bound in GB for --list (default 32) and --check\n"
         "                      (default none), up to 16384\n"
         "      --cache-mb N    overwhelm write caches of up to N MiB (default 256)\n"
         "      --log FILE      append one line per run to FILE\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Exit status of --check: 0 sound, 1 fake, 2 usage, 3 device not usable\n"
         "(cannot be opened, in use or not offered), 4 I/O failure without a verdict,\n"
         "5 the result could not be written, 6 damaged (--full: sound but for ranges\n"
         "that fail to read or write). Otherwise 1 when output fails.\n";
}

std::string versionText(const char* program) {
  return std::string(program) +
         " " MEETVLAG_VERSION
         "\n"
         "Copyright (C) 2026 Meetvlag developers <meetvlag@example.org>\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}
