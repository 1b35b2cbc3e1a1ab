// Other processes and loop devices on a disk, and the host-wide lock of a
// stick (see linux_disk/other_users.h).
#include "linux_disk/other_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "linux_disk/sysfs.h"
#include "record/mix.h"

namespace {

// Picks the PID directories out of /proc and the descriptors out of a fd directory, so that ".",
// ".." and names such as "self" drop out. An empty name is no number.
bool isNumber(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

bool oneOf(const std::vector<uint64_t>& devices, uint64_t device) {
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// Gives "" for a file that cannot be opened as well as for an empty one, so callers cannot tell
// the two apart. A line longer than 4095 bytes is cut there.
std::string firstLineOf(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return "";
  std::array<char, 4096> line{};
  std::string text;
  if (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) text = line.data();
  std::fclose(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The open flags of a descriptor, from its fdinfo ("flags:\t0100002").
bool openFlagsOf(const std::string& fdinfo, unsigned long* flags) {
  FILE* file = std::fopen(fdinfo.c_str(), "re");
  if (file == nullptr) return false;
  std::array<char, 256> line{};
  bool found = false;
  while (!found && std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr) {
    // The kernel prints the flags in octal, hence %lo. Lines with another label, such as "pos:",
    // convert nothing and the loop reads on.
    found = std::sscanf(line.data(), "flags: %lo", flags) == 1;
  }
  std::fclose(file);
  return found;
}

std::string linkTarget(const std::string& path) {
  std::array<char, 4096> target{};
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
  return length > 0 ? std::string(target.data(), static_cast<size_t>(length)) : "";
}

// A device of the list, or a file of the list.
bool isWatched(const struct stat& node, const std::vector<uint64_t>& devices,
               const std::vector<LinuxDeviceKey>& files) {
  // A device node is matched by st_rdev, the device it stands for; its st_dev would be the file
  // system that holds the node.
  if (S_ISBLK(node.st_mode)) return oneOf(devices, node.st_rdev);
  LinuxDeviceKey key;
  if (!linuxKeyOf(node, &key)) return false;
  return std::any_of(files.begin(), files.end(),
                     [&key](const LinuxDeviceKey& file) { return linuxSameKey(file, key); });
}

// Adds one entry per matching descriptor, so a process that has the disk open twice appears twice.
void usersOfProcess(const std::string& pid, const std::vector<uint64_t>& devices,
                    const std::vector<LinuxDeviceKey>& files, bool writersOnly,
                    std::vector<DiskWriter>* writers) {
  const std::string base = "/proc/" + pid;
  DIR* fds = opendir((base + "/fd").c_str());
  if (fds == nullptr) return;  // gone, or not ours to look into
  while (const dirent* entry = readdir(fds)) {
    if (!isNumber(entry->d_name)) continue;
    const std::string fd = base + "/fd/" + entry->d_name;
    struct stat node {};
    // stat follows the /proc link to the open file itself, so a descriptor is matched by what it
    // refers to and not by its path.
    if (stat(fd.c_str(), &node) != 0 || !isWatched(node, devices, files)) continue;
    unsigned long flags = 0;
    // The process may close the descriptor, or end, between the two looks; the entry is then
    // passed over.
    if (!openFlagsOf(base + "/fdinfo/" + entry->d_name, &flags)) continue;
    // The access mode is a two-bit value, not separate flags: 0100002 masks to 2, O_RDWR, and is
    // kept, while 0100000 masks to 0, O_RDONLY, and is skipped.
    if (writersOnly && (flags & O_ACCMODE) == O_RDONLY) continue;
    writers->push_back({std::atoi(pid.c_str()), firstLineOf(base + "/comm"), linkTarget(fd)});
  }
  closedir(fds);
}

int LockFd = -1;  // the held lock
// The process that took the lock. After a fork the child sees a PID other than its own here, which
// tells linuxLockStick that the descriptor is an inherited copy.
pid_t LockOwner = 0;
std::string LockPath;

std::vector<DiskWriter> usersOf(const std::vector<uint64_t>& devices,
                                const std::vector<LinuxDeviceKey>& files, bool writersOnly) {
  std::vector<DiskWriter> writers;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return writers;
  const std::string self = std::to_string(getpid());
  while (const dirent* entry = readdir(proc)) {
    if (isNumber(entry->d_name) && self != entry->d_name) {
      usersOfProcess(entry->d_name, devices, files, writersOnly, &writers);
    }
  }
  closedir(proc);
  return writers;
}

}  // namespace

std::vector<DiskWriter> linuxWritersOf(const std::vector<uint64_t>& devices,
                                       const std::vector<LinuxDeviceKey>& files) {
  return usersOf(devices, files, true);
}

std::vector<DiskWriter> linuxOpenersOf(const std::vector<uint64_t>& devices) {
  return usersOf(devices, {}, false);
}

// Matches by device and inode, as /proc/locks gives no path. The device is in hex and the inode in
// decimal: fd:01:1234 is major 253, minor 1, inode 1234.
int linuxFlockHolder(const struct stat& node) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  std::array<char, 512> line{};
  int holder = 0;
  while (holder == 0 && std::fgets(line.data(), static_cast<int>(line.size()), locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 4711 fd:01:1234 0 EOF"; a waiter has "->".
    std::array<char, 16> kind{};
    int pid = 0;
    unsigned int high = 0;
    unsigned int low = 0;
    unsigned long long inode = 0;
    if (std::strstr(line.data(), "->") != nullptr ||
        std::sscanf(line.data(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind.data(), &pid, &high, &low,
                    &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind.data(), "FLOCK") == 0 && makedev(high, low) == node.st_dev &&
        inode == node.st_ino) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

bool linuxProcessIsEnding(int pid) {
  const std::string stat = firstLineOf("/proc/" + std::to_string(pid) + "/stat");
  // The comm stands in brackets and may itself hold blanks or brackets, so the fields are counted
  // from the last ')': in "47 (a) b) S 1" the state is S.
  const size_t comm = stat.rfind(')');
  if (comm == std::string::npos) return true;  // gone already
  // After the comm: the state, then six numbers, then the flags.
  char state = 0;
  unsigned long flags = 0;
  // The five skipped numbers are ppid, pgrp, session, tty_nr and tpgid. Suppressed fields do not
  // count, so a full match returns 2.
  if (std::sscanf(stat.c_str() + comm + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) {
    return true;
  }
  constexpr unsigned long ProcessExiting = 0x4;  // PF_EXITING
  if (state == 'Z' || state == 'X' || (flags & ProcessExiting) != 0) return true;
  // Killed in the middle of a transfer, it exits when that returns.
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (status == nullptr) return true;
  std::array<char, 256> line{};
  bool killed = false;
  while (!killed && std::fgets(line.data(), static_cast<int>(line.size()), status) != nullptr) {
    unsigned long long pending = 0;
    if (std::sscanf(line.data(), "SigPnd: %llx", &pending) == 1 ||
        std::sscanf(line.data(), "ShdPnd: %llx", &pending) == 1) {
      // Signal n is bit n - 1 of the mask: SIGKILL is 9, so the bit is 0x100. SigPnd holds what is
      // pending for the thread, ShdPnd for the whole process.
      killed = (pending & (1ULL << (SIGKILL - 1))) != 0;
    }
  }
  std::fclose(status);
  return killed;
}

namespace {
// One clock for the whole process: a new start resets the time for whoever is still waiting on it.
timespec EndingWaitStart{};
}  // namespace

void linuxStartWaitingForEnding() { clock_gettime(CLOCK_MONOTONIC, &EndingWaitStart); }

bool linuxWaitForEnding(bool seen) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s gives 2000 - 800
  // = 1200 ms, too long for an unseen holder but not for a seen one.
  const int64_t waited = (int64_t{now.tv_sec} - EndingWaitStart.tv_sec) * 1000 +
                         (now.tv_nsec - EndingWaitStart.tv_nsec) / 1000000;
  if (waited >= (seen ? EndingWaitSeconds * 1000 : 1000)) return false;
  const timespec pause{0, 100 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  return true;
}

std::string linuxProgramOf(int pid) {
  return firstLineOf("/proc/" + std::to_string(pid) + "/comm");
}

std::vector<std::string> linuxLoopsOver(const std::vector<uint64_t>& devices) {
  std::vector<std::string> loops;
  DIR* block = opendir("/sys/block");
  if (block == nullptr) return loops;
  while (const dirent* entry = readdir(block)) {
    const std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    const std::string backing = firstLineOf("/sys/block/" + name + "/loop/backing_file");
    struct stat node {};
    if (backing.empty() || stat(backing.c_str(), &node) != 0) continue;
    if (S_ISBLK(node.st_mode) && oneOf(devices, node.st_rdev)) loops.push_back(name);
  }
  closedir(block);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(loops.begin(), loops.end());
  return loops;
}

std::string linuxStickLockPath(const std::string& key) {
  // Sixteen hex digits and the terminating zero.
  std::array<char, 17> hex{};
  const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
  std::snprintf(hex.data(), hex.size(), "%016" PRIx64, fnv1a(bytes, key.size()));
  struct stat lockDir {};
  const std::string dir = stat("/run/lock", &lockDir) == 0 ? "/run/lock" : "/run";
  return dir + "/meetvlag-" + hex.data() + ".lock";
}

int linuxLockStick(const std::string& key, int* holder) {
  // A forked child shares its parent's lock: its copy of the descriptor
  // goes, the lock and its file stay the parent's.
  if (LockFd >= 0 && LockOwner != getpid()) {
    // A flock belongs to the open file description that parent and child share, so closing this
    // copy does not release it. With LockFd at -1 the unlock below returns at once and leaves the
    // parent's file in place.
    close(LockFd);
    LockFd = -1;
  }
  linuxUnlockStick();
  const std::string path = linuxStickLockPath(key);
  // A run that ends removes the file while it holds the lock; a run that
  // opened the old file meanwhile finds it is no longer the one at the path
  // and starts over on the new one.
  linuxStartWaitingForEnding();
  // Bounds both kinds of retry. With pauses of 100 ms the five-second wait normally ends after
  // some 50 rounds, well before this count.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // With O_NOFOLLOW a symbolic link at this path makes the open fail instead of creating or
    // locking the file it points to.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another user's lock file in the sticky /run/lock: a read is enough
    // to lock it.
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      struct stat file {};
      const int pid = error == EBUSY && fstat(fd, &file) == 0 ? linuxFlockHolder(file) : 0;
      close(fd);
      // A run just killed lets go within moments, as its descriptors close;
      // its lock does not always show whose it is.
      if ((pid == 0 || linuxProcessIsEnding(pid)) && linuxWaitForEnding(pid != 0)) continue;
      // Set on a refused flock; the other returns leave *holder as the caller had it.
      if (holder != nullptr) *holder = pid;
      return error;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      LockFd = fd;
      LockOwner = getpid();
      LockPath = path;
      return 0;
    }
    close(fd);
  }
  return EAGAIN;
}

void linuxUnlockStick() {
  if (LockFd < 0) return;
  // The file goes while the lock is still held. Closed first, another run could lock the file and
  // then lose its name to this unlink, and a third would lock a new file beside it.
  unlink(LockPath.c_str());
  close(LockFd);
  LockFd = -1;
  LockPath.clear();
}
