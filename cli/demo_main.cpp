// The program on simulated drives, for anyone without a fake stick at
// hand: no root and no device needed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "disk/sim_disk.h"
#include "run/run_driver.h"

namespace {

// A cheap stick's pace, so that each phase of the test takes a few
// seconds and its bar can be watched: small requests cost most, as on
// flash that rewrites a whole erase block for each.
void takeTheTimeOfAStick(SimDrive& stick) {
  stick.ReadRequestUs = 1000;
  stick.WriteRequestUs = 40000;
  stick.ReadUsPerMib = 10000;
  stick.WriteUsPerMib = 30000;
}

// The demo's journals are of simulated sticks: they go to a directory of
// its own, never among the real ones (as root, /var/lib/meetvlag), and go
// with it at the end.
std::string DemoState;

void removeDemoState() {
  if (DemoState.empty()) return;
  if (DIR* handle = opendir(DemoState.c_str())) {
    while (const dirent* entry = readdir(handle)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        unlink((DemoState + "/" + entry->d_name).c_str());
      }
    }
    closedir(handle);
  }
  rmdir(DemoState.c_str());
}

// Where no private directory can be made, the run says it has no journal
// and asks, as the real program would without one.
void useDemoState() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/meetvlag-demo-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    // A relative directory is none: no journal rather than the real one.
    setenv("MEETVLAG_STATE_DIR", "demo", 1);
    return;
  }
  DemoState = path;
  setenv("MEETVLAG_STATE_DIR", path.c_str(), 1);
  std::atexit(removeDemoState);
}

// 0, or 1 when standard output did not take the text.
int printed(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool instant = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--instant") == 0) {
      instant = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return printed(
          "Usage: meetvlag-demo [--instant]\n"
          "meetvlag on simulated drives: no root and no device needed.\n"
          "\n"
          "      --instant      the simulated sticks take no time\n"
          "  -h, --help         show this help and exit\n"
          "  -V, --version      show the version and exit\n");
    } else if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      return printed(versionText("meetvlag-demo"));
    } else {
      std::fprintf(stderr,
                   "meetvlag-demo: unrecognized option '%s'\n"
                   "Try 'meetvlag-demo --help' for more information.\n",
                   argv[i]);
      return 2;
    }
  }
  useDemoState();
  resetSimDrives();
  SimDrive& system = SimDrives[0];
  system.Present = true;
  system.ReportedSectors = 500118192;  // a 256 GB system disk
  system.Sector0 = simMbr(2048, 500116144);

  SimDrive& disk = SimDrives[1];  // a hard disk above the default bound
  disk = system;
  disk.ReportedSectors = 1953525168;
  disk.Transport = "sata";
  disk.Removable = false;
  disk.Seed = 2;

  SimDrive& fake = SimDrives[2];  // "32 GB" that holds only 4 GB
  fake.Present = true;
  fake.ReportedSectors = 62521344;
  fake.RealSectors = 8388608;
  fake.Sector0 = simMbr(2048, 62519296);
  fake.Seed = 3;

  SimDrive& sound = SimDrives[3];  // a sound 8 GB stick
  sound.Present = true;
  sound.ReportedSectors = 15728640;
  sound.Sector0 = simMbr(63, 15728577);
  sound.Seed = 4;

  if (!instant) {
    takeTheTimeOfAStick(fake);
    takeTheTimeOfAStick(sound);
  }
  runProgram();
}
