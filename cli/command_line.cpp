/*
 * Turns argv into a CommandLine in two stages. A getopt_long loop first stores each option and
 * checks its own argument; then a chain of tests refuses combinations that do not belong together,
 * and one mode is picked at the end. The first problem found ends the parse through refuse, which
 * puts the reason in Error. The option table serves both getopt and the message for an ambiguous
 * abbreviation. The parse works through getopt's global variables, so two parses must not run at
 * the same time.
 */
#include "cli/command_line.h"

#include <fcntl.h>
#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outcome/exit_codes.h"
#include "outcome/speed_map.h"

namespace {

// Values start at 256, above any character, so a long-only option cannot be taken for a short one.
// optionError leans on the same border when it looks at optopt.
enum LongOnly {
  OptionList = 256,
  OptionCheck,
  OptionLog,
  OptionSpeedMap,
  OptionMaxGb,
  OptionJson,
  OptionFull,
  OptionCacheMb,
  OptionAll,
  OptionProgressFd,
  OptionDb,
  OptionHistory,
  OptionCsv,
  OptionStation,
  OptionUnmount,
  OptionJobs,
  OptionRestoreFirst
};

// The null flag field makes getopt_long return the last field of the row. The all-null row at the
// end is where both getopt_long and longMatches stop, so new options go above it.
const option Options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, OptionList},
    {"check", required_argument, nullptr, OptionCheck},
    {"log", required_argument, nullptr, OptionLog},
    {"speed-map", required_argument, nullptr, OptionSpeedMap},
    {"max-gb", required_argument, nullptr, OptionMaxGb},
    {"json", no_argument, nullptr, OptionJson},
    {"full", no_argument, nullptr, OptionFull},
    {"cache-mb", required_argument, nullptr, OptionCacheMb},
    {"all", no_argument, nullptr, OptionAll},
    {"progress-fd", required_argument, nullptr, OptionProgressFd},
    {"db", required_argument, nullptr, OptionDb},
    {"history", no_argument, nullptr, OptionHistory},
    {"csv", no_argument, nullptr, OptionCsv},
    {"station", no_argument, nullptr, OptionStation},
    {"unmount", no_argument, nullptr, OptionUnmount},
    {"jobs", required_argument, nullptr, OptionJobs},
    {"restore-first", no_argument, nullptr, OptionRestoreFirst},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit code so that a check can store the reason and leave in one statement. The other
// fields stay as far as the parse had filled them, so after a refusal only Error is meaningful.
int refuse(CommandLine* line, const std::string& reason) {
  line->Error = reason;
  return ExitUsage;
}

// The option as it was typed, for the message about it.
std::string typed(char* const argv[], int index) {
  // The index passed in is optind, which already points past the refused option, hence the step
  // back by one.
  return index > 0 && argv[index - 1] != nullptr ? argv[index - 1] : "?";
}

// A long option as given, without its argument: "--check" of "--check=x".
std::string longName(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// The long options that start with what was typed.
std::vector<std::string> longMatches(const std::string& typedName) {
  std::vector<std::string> matches;
  for (const option* o = Options; o->name != nullptr; ++o) {
    std::string name = std::string("--") + o->name;
    // rfind with position 0 can match only at the very start, so this is a prefix test. "--s"
    // gives "--speed-map" and "--station".
    if (name.rfind(typedName, 0) == 0) matches.push_back(name);
  }
  return matches;
}

// getopt's refusal in the words people know from the other tools. A
// short option that is refused leaves its letter in optopt; a long one
// its value, or 0 when none fits, and getopt has moved past it.
std::string optionError(char* const argv[], int option) {
  // "--help=x" leaves 'h' in optopt although a long option was typed. The letters h, V and v take
  // no argument and so are not refused as short options; finding one of them here means its long
  // form was meant.
  bool isShort = optopt > 0 && optopt < 256 && std::strchr("hVv", optopt) == nullptr;
  if (isShort) {
    std::string letter(1, static_cast<char>(optopt));
    if (option == ':') return "option requires an argument -- '" + letter + "'";
    return "invalid option -- '" + letter + "'";
  }
  std::string name = longName(typed(argv, optind));
  // getopt returns ':' for a missing argument only because the option string has a colon right
  // after its plus sign.
  if (option == ':') return "option '" + name + "' requires an argument";
  // A nonzero optopt here belongs to a long option that was recognised but came with "=value" and
  // takes none. Zero is left for a name that is unknown or ambiguous.
  if (optopt != 0) return "option '" + name + "' doesn't allow an argument";
  std::vector<std::string> matches = longMatches(name);
  // getopt accepts an abbreviation that fits one option, so a name refused as ambiguous fits at
  // least two. Fewer matches mean the name is unknown.
  if (matches.size() < 2) return "unrecognized option '" + name + "'";
  std::string text = "option '" + name + "' is ambiguous; possibilities:";
  for (const std::string& match : matches) text += " '" + match + "'";
  return text;
}

// Accepts 1 up to largest and writes the result only on success, so a refused text leaves the
// default in place.
bool readWhole(const char* text, int largest, int* result) {
  // Digits only: strtol would also take " 32" and "+32".
  if (text[0] < '0' || text[0] > '9') return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // The whole text has to be the number: "12x" stops at the x and is refused, as is "0x10". "0"
  // fails the lower bound, while "007" is taken as 7.
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > largest) return false;
  *result = static_cast<int>(value);
  return true;
}

}  // namespace

int parseCommandLine(int argc, char* const argv[], CommandLine* line) {
  *line = CommandLine{};
  // The fields whose "not given" value is not zero are set by hand after the clearing above.
  // Descriptor 0 is a real one, so -1 stands for none.
  line->MaxGb = DefaultMaxGb;
  line->CacheMb = DefaultCacheMb;
  line->ProgressFd = -1;
  // The local flags serve the checks after the loop. CacheMb alone cannot tell a typed 512 from
  // the default 512, so the fact that the option was given is kept apart.
  bool cacheMbGiven = false;
  bool history = false;
  bool station = false;
  bool jobsGiven = false;
  bool help = false;
  bool version = false;
  bool list = false;
  // Silences getopt's own messages, since optionError words them and the caller prints them.
  opterr = 0;
  optind = 0;  // glibc: start afresh, also on a second call
  for (;;) {
    int index = 0;
    // The plus sign stops at the first operand instead of moving operands to the end. In "sdb
    // --list" nothing is read as an option, and sdb is refused as an extra operand.
    int option = getopt_long(argc, argv, "+:hVv", Options, &index);
    if (option == -1) break;
    switch (option) {
      // Help is only noted here and the loop goes on, so a wrong option after --help is still
      // refused.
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
        // A second --check is seen by the device already being set, which works because an empty
        // device is refused just below. Other options given twice keep the last value.
        if (!line->CheckDevice.empty()) return refuse(line, "--check is given twice");
        line->CheckDevice = optarg;
        // "--check=" passes an empty argument. Left in, it would look as if --check had not been
        // given, and the interactive test would start instead.
        if (line->CheckDevice.empty()) return refuse(line, "--check needs a device");
        break;
      case OptionFull:
        line->Full = true;
        break;
      case OptionLog:
        line->LogPath = optarg;
        if (line->LogPath.empty()) return refuse(line, "--log needs a file");
        break;
      case OptionSpeedMap:
        line->SpeedMapPath = optarg;
        // The file name is judged during the parse, so an unknown format is refused before a long
        // test has run.
        if (!speedMapFormatKnown(line->SpeedMapPath))
          return refuse(line, "--speed-map needs a file ending in .png or .svg");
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
        // Kept beside the value because the default typed out in full looks the same as no option,
        // and the checks below need to know which it was.
        line->MaxGbGiven = true;
        break;
      case OptionCacheMb:
        if (!readWhole(optarg, LargestCacheMb, &line->CacheMb)) {
          return refuse(line, "--cache-mb takes a whole number of MiB from 1 to " +
                                  std::to_string(LargestCacheMb));
        }
        cacheMbGiven = true;
        break;
      case OptionProgressFd:
        if (!readWhole(optarg, 65535, &line->ProgressFd))
          return refuse(line, "--progress-fd takes a descriptor number from 1 to 65535");
        // F_GETFD fails when the descriptor is not open, so a wrong number is refused here and not
        // at the first write to it.
        if (fcntl(line->ProgressFd, F_GETFD) < 0)
          return refuse(line, "--progress-fd " + std::string(optarg) + ": descriptor not open");
        break;
      case OptionDb:
        line->DbPath = optarg;
        if (line->DbPath.empty()) return refuse(line, "--db needs a file");
        break;
      case OptionHistory:
        history = true;
        break;
      case OptionCsv:
        line->Csv = true;
        break;
      case OptionStation:
        station = true;
        break;
      case OptionUnmount:
        line->Unmount = true;
        break;
      case OptionJobs:
        // Jobs stays 0, no cap, only when the option is left out; "--jobs 0" fails the lower bound
        // of readWhole.
        if (!readWhole(optarg, 1000, &line->Jobs))
          return refuse(line, "--jobs takes a whole number from 1 to 1000");
        jobsGiven = true;
        break;
      case OptionRestoreFirst:
        line->RestoreFirst = true;
        break;
      // Both of getopt's refusals come here: '?' for a wrong option and ':' for a missing
      // argument. optionError has to read optopt and optind before another getopt call changes
      // them.
      default:
        return refuse(line, optionError(argv, option));
    }
  }
  // The loop leaves optind at the first operand, also after a bare "--". No mode takes operands;
  // the device belongs to --check itself.
  if (optind < argc) return refuse(line, std::string("extra operand '") + argv[optind] + "'");
  bool check = !line->CheckDevice.empty();
  // This pair would also fail the count below; tested first, it gets a message naming just the
  // two.
  if (list && check) return refuse(line, "--list and --check do not go together");
  // Help and version are not counted, so "--help --list" passes and shows the help.
  int modes = (list ? 1 : 0) + (check ? 1 : 0) + (history ? 1 : 0) + (station ? 1 : 0);
  if (modes > 1) return refuse(line, "--list, --check, --history and --station do not go together");
  // Only the options that no later check would refuse for --history are tested here. The others,
  // such as --jobs or -v, meet their own check further down.
  if (history && (line->Full || cacheMbGiven || !line->LogPath.empty() || line->MaxGbGiven))
    return refuse(line, "--history takes only --json, --csv and --db");
  // Works like the check for --history: --csv, --all, --progress-fd and the rest that --station
  // cannot take are refused by the checks below.
  if (station && (line->Verbose || line->MaxGbGiven || !line->LogPath.empty()))
    return refuse(line, "--station takes --full, --cache-mb, --unmount, --jobs, --db and --json");
  if (line->Csv && !history) return refuse(line, "--csv goes with --history");
  if (line->Csv && line->Json) return refuse(line, "--csv and --json do not go together");
  if (!line->DbPath.empty() && !check && !history && !station)
    return refuse(line, "--db goes with --check, --history or --station");
  // With both options given, the message names --unmount only.
  if ((line->Unmount || jobsGiven) && !station)
    return refuse(line,
                  std::string(line->Unmount ? "--unmount" : "--jobs") + " goes with --station");
  // ProgressFd needs no flag of its own: a given number is at least 1 and the default is -1.
  if ((line->ProgressFd >= 0 || line->RestoreFirst) && !check)
    return refuse(line, std::string(line->ProgressFd >= 0 ? "--progress-fd" : "--restore-first") +
                            " goes with --check");
  if (line->Verbose && !check) return refuse(line, "-v goes with --check");
  // The interactive test has no --max-gb, so its bound stays at DefaultMaxGb.
  if (line->MaxGbGiven && !list && !check)
    return refuse(line, "--max-gb goes with --list or --check");
  if (list && cacheMbGiven) return refuse(line, "--cache-mb goes with a test, not --list");
  if (list && !line->LogPath.empty()) return refuse(line, "--log goes with a test, not --list");
  if (line->Json && !list && !check && !history && !station)
    return refuse(line, "--json goes with --list, --check, --history or --station");
  if (list && line->Full) return refuse(line, "--full goes with a test, not --list");
  if (line->All && !list) return refuse(line, "--all goes with --list");
  // --station does take --full, so asking for Full alone would let "--station --full --speed-map
  // x.png" through. That is why the modes are named as well.
  if (!line->SpeedMapPath.empty() && (!line->Full || list || history || station))
    return refuse(line, "--speed-map goes with --full, for a test or --check");
  // Help wins over version, and both win over the other modes. The choice comes after the checks
  // above, so "--help --csv" is refused and shows no help. The remaining modes exclude each other
  // by now, so their order does not matter.
  if (help) {
    line->Mode = ModeHelp;
  } else if (version) {
    line->Mode = ModeVersion;
  } else if (list) {
    line->Mode = ModeList;
  } else if (check) {
    line->Mode = ModeCheck;
  } else if (history) {
    line->Mode = ModeHistory;
  } else if (station) {
    line->Mode = ModeStation;
  }
  // With no mode option, Mode is still the 0 set at the start, which is ModeInteractive.
  return 0;
}

// The defaults and bounds in this text are typed out, not taken from the constants: 512 is
// DefaultCacheMb, for one. A change to a constant, an option or an exit code has to be made here
// too.
const char* usageText() {
  return "Usage: meetvlag [--full [--speed-map FILE]] [--cache-mb N] [--log FILE]\n"
         "       meetvlag --list [--all] [--json] [--max-gb N]\n"
         "       meetvlag --check DEVICE [--full [--speed-map FILE]] [--json] [-v] [--max-gb N]\n"
         "                [--cache-mb N] [--log FILE] [--db FILE] [--progress-fd N]\n"
         "       meetvlag --station [--full] [--cache-mb N] [--unmount] [--jobs N] [--db FILE]\n"
         "                [--json]\n"
         "       meetvlag --history [--json|--csv] [--db FILE]\n"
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
         "      --speed-map FILE with --full: draw the speeds it measured over the stick\n"
         "                      into FILE, a .png or .svg picture\n"
         "      --station       test every stick as it is plugged in, many at once, until\n"
         "                      Ctrl+C; a live table on a terminal, else JSON lines\n"
         "      --history       print the record of finished tests\n"
         "      --json          with --list, --check or --history: one JSON object on\n"
         "                      standard output; with --station: JSON lines\n"
         "      --csv           with --history: comma-separated values\n"
         "  -v, --verbose       with --check: the phases and progress on standard error\n"
         "      --max-gb N      size bound in GB for --list (default 32) and --check\n"
         "                      (default none), up to 16384\n"
         "      --cache-mb N    overwhelm write caches of up to N MiB (default 512)\n"
         "      --log FILE      append one line per run to FILE\n"
         "      --db FILE       the record of tests (SQLite; default results.sqlite in the\n"
         "                      state directory) for --check, --station and --history\n"
         "      --progress-fd N with --check: phases, progress and the result as JSON\n"
         "                      lines on descriptor N\n"
         "      --unmount       with --station: unmount a stick's file systems first\n"
         "      --jobs N        with --station: at most N tests at once (default no cap)\n"
         "      --restore-first with --check: put back what an interrupted run left of this\n"
         "                      very stick first, without a question\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Exit status of --check: 0 sound, 1 fake, 2 usage, 3 device not usable\n"
         "(cannot be opened, in use or not offered), 4 I/O failure without a verdict,\n"
         "5 the result could not be written, 6 damaged (--full: sound but for ranges\n"
         "that fail to read or write). --station: 0, or 4 when a test could not put\n"
         "back every sector. Otherwise 1 when output fails.\n";
}

std::string versionText(const char* program) {
  // MEETVLAG_VERSION has to be a string literal, because it is joined to its neighbours at compile
  // time.
  return std::string(program) +
         " " MEETVLAG_VERSION
         "\n"
         "Copyright (C) 2026 Meetvlag developers <meetvlag@example.org>\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}
