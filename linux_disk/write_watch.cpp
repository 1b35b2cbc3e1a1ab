// Writes to a claimed stick that this process did not make (see
// linux_disk/write_watch.h).
#include "linux_disk/write_watch.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "linux_disk/sysfs.h"
#include "record/run_state.h"

namespace {

// A disk whose written sectors are counted, and its count at the start.
struct Counted {
  std::string Name;
  uint64_t Start = 0;
  bool Own = false;     // the drive's own disk: the run's writes go here
  std::string Diskseq;  // a disk attached anew counts from 0 again
};

struct Watch {
  bool On = false;
  std::vector<Counted> Disks;
  uint64_t OwnBytes = 0;  // handed to the drive since the counts started
  int Events = -1;        // fanotify group on the file behind the stick
  bool Written = false;   // seen so far
  int Writer = 0;
};

std::array<Watch, MaxDriveNumber + 1>& watches() {
  static std::array<Watch, MaxDriveNumber + 1> all;
  return all;
}

Watch* watchOf(int drive) {
  if (drive < 0 || drive > MaxDriveNumber) return nullptr;
  return &watches()[static_cast<size_t>(drive)];
}

// Sectors written, the seventh field of the disk's stat; false when the
// kernel gives none.
bool sectorsWritten(const std::string& name, uint64_t* sectors) {
  const std::string stat = linuxBlockAttribute(name, "stat");
  unsigned long long written = 0;
  if (std::sscanf(stat.c_str(), "%*u %*u %*u %*u %*u %*u %llu", &written) != 1) return false;
  *sectors = written;
  return true;
}

// Another process's writes to the watched file; ours only go by.
void drainEvents(Watch* watch) {
  if (watch->Events < 0) return;
  alignas(fanotify_event_metadata) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t length = read(watch->Events, buffer.data(), buffer.size());
    if (length <= 0) return;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
    ssize_t left = length;
    for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd >= 0) close(event->fd);
      // Events lost to a full queue may have been anyone's.
      if ((event->mask & FAN_Q_OVERFLOW) != 0 || event->pid != getpid()) {
        watch->Written = true;
        if (watch->Writer == 0 && (event->mask & FAN_Q_OVERFLOW) == 0) watch->Writer = event->pid;
      }
    }
  }
}

// A writer's dirty pages reach the disk, and its count, only when flushed.
void flushDisk(const std::string& name) {
  const int fd = open(linuxDeviceNodeOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// The counts against their start and the run's own writes.
void compareCounts(Watch* watch) {
  for (const Counted& disk : watch->Disks) {
    flushDisk(disk.Name);
    uint64_t now = 0;
    if (linuxBlockAttribute(disk.Name, "diskseq") != disk.Diskseq) continue;
    if (!sectorsWritten(disk.Name, &now)) continue;
    const uint64_t own = disk.Own ? (watch->OwnBytes + 511) / 512 : 0;
    if (now >= disk.Start && now - disk.Start > own) watch->Written = true;
  }
}

void addDisk(Watch* watch, const std::string& name, bool own) {
  Counted disk{name, 0, own, linuxBlockAttribute(name, "diskseq")};
  if (!name.empty() && sectorsWritten(name, &disk.Start)) watch->Disks.push_back(disk);
}

void watchFile(Watch* watch, const LinuxDeviceKey& file, const std::string& path) {
  // Without CAP_SYS_ADMIN there is no fanotify; the counts still tell.
  const int events = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (events < 0) return;
  struct stat node {};
  LinuxDeviceKey marked;
  if (fanotify_mark(events, FAN_MARK_ADD, FAN_MODIFY, AT_FDCWD, path.c_str()) != 0 ||
      stat(path.c_str(), &node) != 0 || !linuxKeyOf(node, &marked) || !linuxSameKey(marked, file)) {
    close(events);
    return;
  }
  watch->Events = events;
}

}  // namespace

void linuxWatchWrites(int drive, const LinuxDeviceKey& key, const std::string& path, bool held) {
  Watch* watch = watchOf(drive);
  if (watch == nullptr) return;
  if (watch->On && held) linuxWatchCheckpoint(drive);
  watch->Disks.clear();
  watch->OwnBytes = 0;
  LinuxDeviceKey file = key;
  std::string filePath;
  std::string name;
  if (key.Block) {
    name = linuxKernelNameOf(key.Device);
    addDisk(watch, name, true);
    file = LinuxDeviceKey{};
    if (linuxLoopBacking(name, &file) && !file.Block) {
      filePath = linuxBlockAttribute(name, "loop/backing_file");
    }
  }
  // The other loop devices over the stick's file write to it as well.
  if (!file.Block) {
    for (const std::string& loop : linuxLoopsBackedBy(file)) {
      if (loop != name) addDisk(watch, loop, false);
    }
  }
  if (!watch->On && !file.Block) {
    if (!key.Block) filePath = path;
    if (!filePath.empty()) watchFile(watch, file, filePath);
  }
  watch->On = true;
}

void linuxNoteOwnWrite(int drive, uint64_t bytes) {
  Watch* watch = watchOf(drive);
  if (watch == nullptr || !watch->On) return;
  watch->OwnBytes += bytes;
  drainEvents(watch);
}

void linuxWatchCheckpoint(int drive) {
  Watch* watch = watchOf(drive);
  if (watch == nullptr || !watch->On) return;
  drainEvents(watch);
  compareCounts(watch);
}

bool linuxOthersWrote(int drive, int* pid) {
  *pid = 0;
  Watch* watch = watchOf(drive);
  if (watch == nullptr || !watch->On) return false;
  drainEvents(watch);
  compareCounts(watch);
  *pid = watch->Writer;
  return watch->Written;
}

void linuxForgetWatch(int drive) {
  Watch* watch = watchOf(drive);
  if (watch == nullptr) return;
  if (watch->Events >= 0) close(watch->Events);
  *watch = Watch{};
}
