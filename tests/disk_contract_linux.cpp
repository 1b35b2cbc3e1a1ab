// The contract's bench on the Linux layer: each stick a loop device over a
// sparse file of a temporary folder, reached through MEETVLAG_DRIVES; its
// content read and changed in the backing file; put in use by mounting,
// swap or an exclusive open. Needs root and /dev/loop-control. Everything
// is undone after each row: claims, mounts, swap, the read-only flag, the
// loop devices and the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk_contract.h"
#include "linux_disk/linux_disk.h"
#include "linux_disk/sysfs.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"
#include "shell_and_pattern.h"

namespace {

using testkit::attachLoopDevice;
using testkit::capture;
using testkit::run;

// Drive numbers run from 0 to MaxDriveNumber inclusive, so each array below can be indexed by the
// drive number itself.
constexpr int DriveCount = MaxDriveNumber + 1;

// The state of one row. The arrays run in parallel by drive number, and an empty string means that
// the drive has nothing of that kind.
struct LinuxBench {
  std::string Dir;
  int Files = 0;
  std::array<std::string, DriveCount> Paths;    // what MEETVLAG_DRIVES names
  std::array<std::string, DriveCount> Backing;  // the file behind it
  std::array<std::string, DriveCount> Loops;    // the loop device
  std::array<bool, DriveCount> Partitioned{};
  // Kept apart from Loops, because a device whose setup fails after the attach never reaches Loops
  // and still has to be detached.
  std::vector<std::string> Attached;
  std::array<std::string, DriveCount> Mounted;  // mount point
  std::array<std::string, DriveCount> Swap;     // swap node
  // Filled with -1 because 0 is a valid descriptor: a zeroed array would have the teardown close
  // descriptor 0 for drives that hold nothing.
  std::array<int, DriveCount> Held = [] {       // an exclusive descriptor, or -1
    std::array<int, DriveCount> none{};
    none.fill(-1);
    return none;
  }();
};

LinuxBench Bench;

// Device nodes and sysfs entries appear some time after the command that causes them. Gives up
// after 100 tries of 20 ms, about two seconds.
bool waitForPath(const std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(20000);
  }
  return false;
}

// A pattern of the file's own in every sector, written in one go.
std::string makeFile(uint64_t sectors) {
  const std::string path = Bench.Dir + "/backing" + std::to_string(++Bench.Files);
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  Bytes data(sectors * SectorSize);
  for (size_t i = 0; i < data.size(); ++i) {
    // The sector term is what tells sectors apart: 512 * 13 is a multiple of 256, so i * 13 starts
    // each sector alike. In file 1, sector 0 begins with 1 and sector 1 with 8. The file number
    // makes two sticks differ.
    data[i] =
        static_cast<uint8_t>((i / SectorSize) * 7 + i * 13 + static_cast<size_t>(Bench.Files));
  }
  const bool written = pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
  close(fd);
  return written ? path : std::string();
}

// Addresses count in SectorSize units, whatever logical sector size the loop device has. A short
// write counts as a failure.
bool writeAt(const std::string& path, uint64_t lba, const Bytes& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t put = pwrite(fd, data.data(), data.size(), static_cast<off_t>(lba * SectorSize));
  close(fd);
  return put == static_cast<ssize_t>(data.size());
}

// Partition 1 from sector 2048 for 8192 sectors, 2 from 10240 to the end.
Bytes twoPartitions(uint64_t sectors) {
  Bytes mbr(SectorSize, 0);
  const uint32_t starts[2] = {2048, 10240};
  // Needs more than 10240 sectors, or the unsigned subtraction wraps. A stick of 16384 gets a
  // second partition of 6144.
  const uint32_t sizes[2] = {8192, static_cast<uint32_t>(sectors - 10240)};
  const uint8_t types[2] = {0x83, 0x82};
  for (size_t i = 0; i < 2; ++i) {
    uint8_t* entry = &mbr[MbrTableOffset + MbrEntryBytes * i];
    entry[MbrEntryTypeOffset] = types[i];
    putLe32(entry + MbrEntryStartOffset, starts[i]);
    putLe32(entry + MbrEntrySizeOffset, sizes[i]);
  }
  mbr[MbrSignatureOffset] = MbrSignature[0];
  mbr[MbrSignatureOffset + 1] = MbrSignature[1];
  return mbr;
}

std::string attach(const std::string& file, const std::string& options) {
  std::string device = attachLoopDevice(file, options);
  if (!device.empty()) Bench.Attached.push_back(device);
  return device;
}

// A drive's number is its place in the list, so gaps stay as empty entries: with drive 2 alone the
// list is ",," followed by its path. Entries after the last drive in use are left off.
void publishDrives() {
  std::string list;
  size_t count = 0;
  for (size_t i = 0; i < Bench.Paths.size(); ++i) {
    if (!Bench.Paths[i].empty()) count = i + 1;
  }
  for (size_t i = 0; i < count; ++i) list += (i == 0 ? "" : ",") + Bench.Paths[i];
  setenv("MEETVLAG_DRIVES", list.c_str(), 1);
  // Comes after setenv, so that a list built from here on sees the new value.
  resetLinuxDriveList();
}

// The arrays are filled only once every step has worked, so a drive that fails halfway is never
// published.
bool addLoop(int drive, const BenchStick& stick) {
  const auto at = static_cast<size_t>(drive);
  const std::string file = makeFile(stick.Sectors);
  if (file.empty()) return false;
  // The table has to be in the file before the attach, since -P has the kernel scan for partitions
  // at that moment.
  if (stick.Partitioned && !writeAt(file, 0, twoPartitions(stick.Sectors))) return false;
  std::string options;
  if (stick.LogicalSectorBytes != SectorSize) {
    options += "--sector-size " + std::to_string(stick.LogicalSectorBytes);
  }
  if (stick.Partitioned) options += " -P";
  const std::string loop = attach(file, options);
  if (loop.empty()) return false;
  if (stick.Partitioned) {
    // A kernel without MBR support finds no partitions: they are added
    // by hand then.
    const std::string name = loop.substr(loop.rfind('/') + 1);
    // Partition 2 is the one waited for, being the last in the table.
    const bool scanned = waitForPath("/sys/block/" + name + "/" + name + "p2");
    if (!scanned &&
        (!run("addpart " + loop + " 1 2048 8192") ||
         !run("addpart " + loop + " 2 10240 " + std::to_string(stick.Sectors - 10240)))) {
      return false;
    }
    // The nodes under /dev are waited for separately, as they can appear later than the sysfs
    // entries.
    if (!waitForPath(loop + "p1") || !waitForPath(loop + "p2")) return false;
  }
  Bench.Paths[at] = loop;
  Bench.Backing[at] = file;
  Bench.Loops[at] = loop;
  Bench.Partitioned[at] = stick.Partitioned;
  publishDrives();
  return true;
}

std::string partitionOf(int drive, int number) {
  const std::string& loop = Bench.Loops[static_cast<size_t>(drive)];
  return loop.empty() ? loop : loop + "p" + std::to_string(number);
}

}  // namespace

std::string benchUnavailable() {
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
      !run("losetup --version")) {
    return "loop devices unavailable: needs root, /dev/loop-control and losetup";
  }
  return "";
}

void benchSetUp() {
  Bench = LinuxBench{};
  char dir[] = "/tmp/disk_contract.XXXXXX";
  // Stored in canonical form because benchTearDown compares it with the backing path that sysfs
  // reports. If mkdtemp fails, Dir stays empty and the teardown neither detaches nor deletes.
  if (mkdtemp(dir) != nullptr) Bench.Dir = linuxCanonicalPath(dir);
  publishDrives();
}

// The order matters: holders go first, then the loop devices, then the folder with their backing
// files and mount points.
void benchTearDown() {
  // Claims hold the devices open: let go of them before the detach.
  for (int drive = 0; drive < DriveCount; ++drive) {
    platformForgetDrive(drive);
    benchTakeOutOfUse(drive);
  }
  for (const std::string& device : Bench.Attached) {
    // A number that was freed may belong to another test by now.
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string backing = linuxReadAttribute("/sys/block/" + name + "/loop/backing_file");
    // The slash keeps a folder whose name merely begins like this one from matching. With an empty
    // Dir the prefix would be "/" and match every absolute path, hence the check before it.
    if (Bench.Dir.empty() || backing.rfind(Bench.Dir + "/", 0) != 0) continue;
    run("blockdev --setrw " + device);
    run("losetup -d " + device);
  }
  if (!Bench.Dir.empty()) run("rm -rf " + Bench.Dir);
  unsetenv("MEETVLAG_DRIVES");
  resetLinuxDriveList();
  Bench = LinuxBench{};
}

bool benchAddSystemDisk(const BenchStick& disk) { return addLoop(0, disk); }

bool benchAddStick(int drive, const BenchStick& stick) { return addLoop(drive, stick); }

// A symlink gives the same disk a second path. Loops stays empty for this number, so only calls
// that go by Backing, such as benchPeek, work on it.
bool benchAddSystemDiskAgain(int drive) {
  const std::string link = Bench.Dir + "/system-link";
  if (Bench.Loops[0].empty() || symlink(Bench.Loops[0].c_str(), link.c_str()) != 0) return false;
  const auto at = static_cast<size_t>(drive);
  Bench.Paths[at] = link;
  Bench.Backing[at] = Bench.Backing[0];
  publishDrives();
  return true;
}

// Reads the backing file, not the device under test. A failed or short read gives 0xEE throughout,
// never a mix of real and filler bytes.
Bytes benchPeek(int drive, uint64_t lba, uint64_t count) {
  Bytes data(count * SectorSize, 0xEE);
  const int fd = open(Bench.Backing[static_cast<size_t>(drive)].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  const ssize_t got = pread(fd, data.data(), data.size(), static_cast<off_t>(lba * SectorSize));
  close(fd);
  if (got != static_cast<ssize_t>(data.size())) data.assign(data.size(), 0xEE);
  return data;
}

bool benchPoke(int drive, uint64_t lba, const Bytes& data) {
  return writeAt(Bench.Backing[static_cast<size_t>(drive)], lba, data);
}

// The flag sits on the loop device only, so benchPoke can still change the backing file meanwhile.
bool benchSetReadOnly(int drive, bool readOnly) {
  return run(std::string("blockdev ") + (readOnly ? "--setro " : "--setrw ") +
             Bench.Loops[static_cast<size_t>(drive)]);
}

// Fills expected with the names a claim should report. Mounting takes partition 1 and swap
// partition 2, or the whole device when there is no table.
bool benchPutInUse(int drive, int use, DriveInUse* expected) {
  const auto at = static_cast<size_t>(drive);
  const std::string& loop = Bench.Loops[at];
  *expected = DriveInUse{};
  expected->Use = use;
  if (use == DriveMounted) {
    const std::string node = Bench.Partitioned[at] ? partitionOf(drive, 1) : loop;
    const std::string point = Bench.Dir + "/mount" + std::to_string(drive);
    // mkdir refuses an existing folder and benchTakeOutOfUse leaves it behind, so a drive can be
    // mounted once per row.
    if (mkdir(point.c_str(), 0700) != 0 || !run("mkfs.ext2 -q -F " + node) ||
        !run("mount " + node + " " + point)) {
      return false;
    }
    Bench.Mounted[at] = point;
    expected->Node = node;
    expected->MountPoint = point;
    return true;
  }
  if (use == DriveSwap) {
    const std::string node = Bench.Partitioned[at] ? partitionOf(drive, 2) : loop;
    if (!run("mkswap " + node) || !run("swapon " + node)) return false;
    Bench.Swap[at] = node;
    expected->Node = node;
    return true;
  }
  if (use == DriveBusy) {
    // On a block device O_EXCL without O_CREAT asks for exclusive use, which shuts out mounts and
    // other exclusive opens while the descriptor lives. Nothing has a name here, so expected
    // carries only the use.
    Bench.Held[at] = open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return Bench.Held[at] >= 0;
  }
  return false;
}

void benchTakeOutOfUse(int drive) {
  const auto at = static_cast<size_t>(drive);
  // A lazy unmount is the fallback when the mount point is still busy.
  if (!Bench.Mounted[at].empty() && !run("umount " + Bench.Mounted[at])) {
    run("umount -l " + Bench.Mounted[at]);
  }
  if (!Bench.Swap[at].empty()) run("swapoff " + Bench.Swap[at]);
  if (Bench.Held[at] >= 0) close(Bench.Held[at]);
  // Clearing makes a second call harmless: the teardown calls this for every drive, and closing an
  // old descriptor number again could hit an unrelated file.
  Bench.Mounted[at].clear();
  Bench.Swap[at].clear();
  Bench.Held[at] = -1;
}

std::string benchDiskPath(int drive) { return Bench.Loops[static_cast<size_t>(drive)]; }

std::string benchPartitionPath(int drive) { return partitionOf(drive, 1); }

std::string benchHostPath() { return Bench.Dir; }
