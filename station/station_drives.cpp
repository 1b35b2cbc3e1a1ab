#include "station/station_drives.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "outcome/json_text.h"
#include "outcome/result_log.h"
#include "record/run_state.h"
#include "station/flat_json.h"
#include "station/hotplug.h"
#include "station/station_events.h"
#include "station/station_state.h"
#include "station/test_record.h"

// The children: /proc/self/exe with the station's environment. fd 3 gets
// the write end of stream when it is given.
pid_t spawn(const std::vector<std::string>& args, int stream, int output) {
  // Made before the fork: the child only execs.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t station = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A station killed outright ends its tests as SIGTERM would.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != station) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup2(null, STDIN_FILENO);
  dup2(output >= 0 ? output : null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  if (stream >= 0) dup2(stream, 3);
  // dup2 onto itself keeps close-on-exec.
  if (stream == 3) fcntl(3, F_SETFD, 0);
  execv("/proc/self/exe", argv.data());
  _exit(127);
}

namespace {

// Without an event the drive list is looked at this often anyway.
constexpr int64_t ScanEveryNs = Second;

// The objects of a JSON array of flat objects, each as its text.
std::vector<std::string> arrayObjects(const std::string& array) {
  std::vector<std::string> objects;
  int depth = 0;
  bool inString = false;
  size_t start = 0;
  for (size_t i = 0; i < array.size(); ++i) {
    char c = array[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      if (depth++ == 0) start = i;
    } else if (c == '}' && --depth == 0) {
      objects.push_back(array.substr(start, i - start + 1));
    }
  }
  return objects;
}

// The drives 1 to 15 as --list sees them now: a child of its own, so the
// list is made afresh each time, as a --check child will make it.
std::vector<JsonFields> listedDrives() {
  std::vector<JsonFields> drives;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return drives;
  pid_t pid = spawn({"meetvlag", "--list", "--all", "--json", "--max-gb", "16384"}, -1, pipeFds[1]);
  close(pipeFds[1]);
  std::string text;
  int64_t deadline = now() + 10 * Second;
  char buffer[4096];
  for (;;) {
    pollfd in{pipeFds[0], POLLIN, 0};
    int64_t left = (deadline - now()) / 1000000;
    if (left <= 0 || poll(&in, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR && left > 0) continue;
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  size_t array = text.find("\"drives\"");
  if (array == std::string::npos) return drives;
  for (const std::string& object : arrayObjects(text.substr(array))) {
    JsonFields fields;
    if (parseFlatJson(object, &fields)) drives.push_back(fields);
  }
  return drives;
}

// MEETVLAG_DRIVES as given: the name of a port that waits for its stick.
std::vector<std::string> namedDrives() {
  std::vector<std::string> names;
  const char* list = std::getenv("MEETVLAG_DRIVES");
  if (list == nullptr) return names;
  std::string text = list;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    names.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The fingerprint of sectors 0 and 1 (disk/disk.h), read without writing
// anything, before the test; "" when they cannot be read.
std::string readFingerprint(const std::string& node) {
  int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0) fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  void* buffer = nullptr;
  std::string fingerprint;
  if (posix_memalign(&buffer, 4096, 4096) == 0) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (pread(fd, bytes, 4096, 0) >= 2 * SectorSize) {
      fingerprint = contentFingerprint(bytes, bytes + SectorSize);
    }
    std::free(buffer);
  }
  close(fd);
  return fingerprint;
}

Slot* slotOfPort(const std::string& port) {
  for (Slot& slot : S.Slots) {
    if (slot.Port == port) return &slot;
  }
  S.Slots.push_back(Slot{});
  S.Slots.back().Port = port;
  return &S.Slots.back();
}

bool hasStick(const Slot& slot) { return slot.Phase != SlotEmpty && slot.Phase != SlotPulled; }

void stickCame(Slot& slot, const JsonFields& drive) {
  slot.Vendor = jsonFieldText(drive, "vendor");
  slot.Model = jsonFieldText(drive, "model");
  slot.Serial = jsonFieldText(drive, "serial");
  slot.Sectors = static_cast<uint64_t>(jsonFieldNumber(drive, "sectors", 0));
  slot.Fingerprint = readFingerprint(slot.Node);
  slot.Phase = SlotWaiting;
  slot.TestPhase.clear();
  slot.Percent = -1;
  slot.Result.clear();
  slot.Verdict.clear();
  slot.WrittenBack = false;
  slot.GotResult = false;
  slot.LastRefusal.clear();
  slot.EverRefused = false;
  slot.RetryAtNs = 0;
  slot.LastResult.clear();
  TestRow last;
  if (lastTestOf(slot.Serial, slot.Fingerprint, &last)) {
    slot.LastResult = last.Verdict + " (" + last.Time + "): " + last.Result;
  }
  say(eventHead("seen", slot) + ",\"vendor\":" + jsonStringOrNull(slot.Vendor) + ",\"model\":" +
      jsonStringOrNull(slot.Model) + ",\"serial\":" + jsonStringOrNull(slot.Serial) +
      ",\"reported_mb\":" + megabyteText(slot.Sectors) + ",\"fingerprint\":" +
      jsonStringOrNull(slot.Fingerprint) + ",\"last_result\":" + jsonStringOrNull(slot.LastResult));
}

// A running test's row says it was pulled when the test has ended; one
// that ended without a verdict says so at once (its journal may be out).
void stickWent(Slot& slot) {
  bool running = slot.Phase == SlotRunning;
  bool unfinished = slot.Phase == SlotFailed || slot.Phase == SlotPulled;
  saySimple("pulled", slot);
  if (!running) slot.Phase = unfinished ? SlotPulled : SlotEmpty;
}

}  // namespace

// A look at the drive list: sticks that came, went or were swapped.
void scan() {
  S.NextScanNs = now() + ScanEveryNs;
  if (S.Stopping) return;
  std::string named = S.EventNames;
  S.EventNames.clear();
  std::vector<std::string> names = namedDrives();
  for (Slot& slot : S.Slots) slot.Seen = false;
  for (const JsonFields& drive : listedDrives()) {
    auto number = static_cast<size_t>(jsonFieldNumber(drive, "drive", 0));
    if (number == 0) continue;
    std::string node = jsonFieldText(drive, "node");
    if (node.empty() && number < names.size()) node = names[number];
    if (node.empty()) continue;
    // A physical port keeps its row across re-plugs; so does a name of
    // MEETVLAG_DRIVES, whichever disk it leads to now.
    std::string port = diskPortPath(baseName(node));
    if (port.empty() && number < names.size()) port = names[number];
    Slot& slot = *slotOfPort(port.empty() ? node : port);
    slot.Seen = true;
    uint64_t sectors = static_cast<uint64_t>(jsonFieldNumber(drive, "sectors", 0));
    bool medium = !jsonFieldText(drive, "node").empty() && sectors > 0;
    if (!medium) {
      if (hasStick(slot) && !slot.Node.empty()) stickWent(slot);
      if (slot.Phase != SlotRunning) slot.Node = node;
      continue;
    }
    bool swapped = slot.Phase != SlotRunning &&
                   (slot.Sectors != sectors || slot.Serial != jsonFieldText(drive, "serial"));
    if (!hasStick(slot) || swapped) {
      slot.Node = node;
      stickCame(slot, drive);
    } else if (slot.Phase == SlotRefused &&
               named.find(baseName(node) + "\n") != std::string::npos) {
      slot.RetryAtNs = 0;  // something changed on it
    }
  }
  for (Slot& slot : S.Slots) {
    if (!slot.Seen && hasStick(slot)) stickWent(slot);
  }
}
