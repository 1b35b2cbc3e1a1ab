// The Linux device layer against real loop devices: sparse files attached
// with losetup, reached through MEETVLAG_DRIVES, or through a fake sysfs and
// /dev as on a system without udev. Needs root and /dev/loop-control; skips
// otherwise.
#include "linux_disk/linux_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/disk_backend.h"
#include "linux_disk/disks.h"
#include "linux_disk/drives.h"
#include "linux_disk/sysfs.h"
#include "record/le_bytes.h"
#include "record/mbr_layout.h"
#include "record/run_state.h"
#include "shell_and_pattern.h"

namespace {

using testkit::attachLoopDevice;
using testkit::capture;
using testkit::pattern;
using testkit::run;

constexpr uint64_t Sector = 512;
constexpr uint64_t GiB = 1024ULL * 1024 * 1024;

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path, uint64_t lba, uint64_t count) {
  Bytes data(count * Sector, 0xEE);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = pread(fd, data.data(), data.size(), static_cast<off_t>(lba * Sector));
    if (got < 0 || static_cast<size_t>(got) != data.size()) data.assign(data.size(), 0xEE);
    close(fd);
  }
  return data;
}

bool writeFile(const std::string& path, uint64_t lba, const Bytes& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t put = pwrite(fd, data.data(), data.size(), static_cast<off_t>(lba * Sector));
  close(fd);
  return put >= 0 && static_cast<size_t>(put) == data.size();
}

bool allBytes(const Bytes& data, uint8_t value) {
  return std::all_of(data.begin(), data.end(), [value](uint8_t b) { return b == value; });
}

int transfer(int drive, uint64_t lba, Bytes& data, bool write) {
  return platformTransfer(drive, lba, static_cast<uint32_t>(data.size() / Sector), data.data(),
                          write);
}

uint64_t geometrySectors(int drive, bool* ok) {
  uint64_t sectors = 0;
  *ok = platformSectorCount(drive, &sectors);
  return sectors;
}

void useDrives(const std::vector<std::string>& paths) {
  std::string list;
  for (size_t i = 0; i < paths.size(); ++i) list += (i == 0 ? "" : ",") + paths[i];
  setenv("MEETVLAG_DRIVES", list.c_str(), 1);
  resetLinuxDriveList();
}

struct MbrEntry {
  uint32_t Start;
  uint32_t Sectors;
  uint8_t Type;
};

Bytes mbrWith(const std::vector<MbrEntry>& partitions) {
  Bytes mbr(Sector, 0);
  for (size_t i = 0; i < partitions.size(); ++i) {
    uint8_t* entry = &mbr[MbrTableOffset + MbrEntryBytes * i];
    entry[MbrEntryTypeOffset] = partitions[i].Type;
    putLe32(entry + MbrEntryStartOffset, partitions[i].Start);
    putLe32(entry + MbrEntrySizeOffset, partitions[i].Sectors);
  }
  mbr[MbrSignatureOffset] = MbrSignature[0];
  mbr[MbrSignatureOffset + 1] = MbrSignature[1];
  return mbr;
}

// Device nodes of new partitions appear a moment after the disk.
bool waitForPath(const std::string& path) {
  for (int tries = 0; tries < 100; ++tries) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(20000);
  }
  return false;
}

// A detach waits for the device's last opener, and losetup -j or mount -o
// loop anywhere on the machine open every loop device for a moment.
bool waitForLoopsGone(const std::string& image) {
  for (int tries = 0; tries < 250; ++tries) {
    if (linuxLoopsBackedBy(image).empty()) return true;
    usleep(20000);
  }
  return false;
}

std::string kernelName(const std::string& device) { return device.substr(device.rfind('/') + 1); }

std::string readText(const std::string& path) {
  int exitCode = 0;
  return capture("cat " + path, &exitCode);
}

bool failedNotOpenOrProtect(int status) {
  return status != StatusOk && status != StatusOpenFailed && status != StatusWriteProtected;
}

class LinuxDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
        !run("losetup --version")) {
      GTEST_SKIP() << "loop devices unavailable: needs root, /dev/loop-control and losetup";
    }
    char dir[] = "/tmp/linux_disk_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Dir = dir;
  }

  void TearDown() override {
    // Claims hold the devices open: let go of them before the detach.
    for (int drive = 0; drive <= MaxDriveNumber; ++drive) platformForgetDrive(drive);
    for (const int fd : Held) close(fd);
    for (const std::string& swap : Swaps) run("swapoff " + swap);
    for (const std::string& mount : Mounts) run("umount -l " + mount);
    for (const std::string& device : Devices) {
      // A number that was freed may belong to another test by now.
      const std::string backing =
          readText("/sys/block/" + kernelName(device) + "/loop/backing_file");
      if (backing.rfind(Dir + "/", 0) != 0) continue;
      // A --setro flag outlives the detach: clear it, so the next user of
      // this loop device gets a writable one.
      run("blockdev --setrw " + device);
      run("losetup -d " + device);
    }
    if (!Dir.empty()) run("rm -rf " + Dir);
    unsetenv("MEETVLAG_DRIVES");
    resetLinuxDriveList();
  }

  std::string makeFile(const std::string& name, uint64_t bytes, const std::string& dir = "") {
    const std::string path = (dir.empty() ? Dir : dir) + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    return sized ? path : std::string();
  }

  // A loop device over a fresh sparse file; the backing file's path is left
  // in *backing. Empty on failure.
  std::string makeLoop(uint64_t bytes, const std::string& options = "",
                       std::string* backing = nullptr) {
    const std::string file = makeFile("backing" + std::to_string(++Files), bytes);
    if (file.empty()) return {};
    if (backing != nullptr) *backing = file;
    return attachLoop(file, options);
  }

  // A loop device with partitions (losetup -P) over a file that starts with
  // an MBR holding these partitions. A kernel built without MBR support
  // (KernelReadsMbr false) does not find them: they are then added by hand.
  std::string makePartitionedLoop(uint64_t bytes, const std::vector<MbrEntry>& partitions,
                                  std::string* backing = nullptr) {
    const std::string file = makeFile("backing" + std::to_string(++Files), bytes);
    if (file.empty() || !writeFile(file, 0, mbrWith(partitions))) return {};
    if (backing != nullptr) *backing = file;
    std::string device = attachLoop(file, "-P");
    if (device.empty()) return {};
    const std::string name = kernelName(device);
    KernelReadsMbr = access(("/sys/block/" + name + "/" + name + "p1").c_str(), F_OK) == 0;
    for (size_t i = 1; i <= partitions.size(); ++i) {
      const std::string number = std::to_string(i);
      std::string addpart = "addpart ";
      for (const std::string& word : {device, number, std::to_string(partitions[i - 1].Start),
                                      std::to_string(partitions[i - 1].Sectors)}) {
        addpart += word;
        addpart += ' ';
      }
      if (!KernelReadsMbr && !run(addpart)) return {};
      if (!waitForPath(std::string(device).append("p").append(number))) return {};
    }
    return device;
  }

  // Gives a loop device of ours another backing file, by ioctls rather
  // than two losetup runs, so that the device is free only for a moment.
  // False when another process took it meanwhile.
  static bool reattachLoop(const std::string& device, const std::string& file) {
    const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
    // The kernel lets go of the old file at the last close.
    const bool cleared = loop >= 0 && ioctl(loop, LOOP_CLR_FD) == 0;
    if (loop >= 0) close(loop);
    loop = cleared ? open(device.c_str(), O_RDWR | O_CLOEXEC) : -1;
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    const bool attached = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    if (backing >= 0) close(backing);
    if (loop >= 0) close(loop);
    return attached;
  }

  std::string attachLoop(const std::string& file, const std::string& options) {
    std::string device = attachLoopDevice(file, options);
    if (!device.empty()) Devices.push_back(device);
    return device;
  }

  std::string Dir;
  int Files = 0;
  bool KernelReadsMbr = true;
  std::vector<std::string> Devices;
  std::vector<std::string> Mounts;
  std::vector<std::string> Swaps;
  std::vector<int> Held;  // descriptors closed at the end
};

// Sectors past 4 GiB need the upper half of the 64-bit offset; a 32-bit
// slip would land them on low sectors, which are written too and checked.
TEST_F(LinuxDiskTest, SectorsPastFourGibRoundTrip) {
  std::string backing;
  const std::string device = makeLoop(6 * GiB, "", &backing);
  ASSERT_FALSE(device.empty());
  useDrives({"", device});
  const uint64_t last = 6 * GiB / Sector - 1;
  const uint64_t lbas[] = {0, 1, 8388607, 8388608, 8388609, 9000000, last};
  for (const uint64_t lba : lbas) {
    Bytes data = pattern(lba, 1, 1);
    ASSERT_EQ(transfer(1, lba, data, true), StatusOk) << "write at " << lba;
  }
  for (const uint64_t lba : lbas) {
    EXPECT_EQ(readFile(backing, lba, 1), pattern(lba, 1, 1)) << "backing at " << lba;
    Bytes back(Sector, 0xAA);
    EXPECT_EQ(transfer(1, lba, back, false), StatusOk) << "read at " << lba;
    EXPECT_EQ(back, pattern(lba, 1, 1)) << "read at " << lba;
  }
}

// The program's own calls (State.TransferBuffer, LastStatus, SectorCount)
// on top of this layer.
TEST_F(LinuxDiskTest, CoreSectorCallsReachTheDevice) {
  std::string backing;
  const std::string device = makeLoop(6 * GiB, "", &backing);
  ASSERT_FALSE(device.empty());
  useDrives({"", device});
  resetRunState();
  const Bytes data = pattern(9000000, 1, 2);
  std::memcpy(State.TransferBuffer.Bytes, data.data(), Sector);
  EXPECT_EQ(writeSector(1, 9000000), StatusOk);
  EXPECT_EQ(readFile(backing, 9000000, 1), data);
  std::memset(State.TransferBuffer.Bytes, 0, Sector);
  EXPECT_EQ(readSector(1, 9000000), StatusOk);
  EXPECT_EQ(Bytes(State.TransferBuffer.Bytes, State.TransferBuffer.Bytes + Sector), data);
  queryGeometry(1);
  EXPECT_EQ(State.SectorCount, 6 * GiB / Sector);
  EXPECT_EQ(readSector(0, 0), StatusOpenFailed);
  EXPECT_EQ(State.LastStatus, StatusOpenFailed);
}

TEST_F(LinuxDiskTest, DrivesThatCannotBeOpenedGiveStatusSix) {
  const std::string device = makeLoop(1024 * 1024);
  ASSERT_FALSE(device.empty());
  useDrives({"/nonexistent/meetvlag-no-such-disk", "", device, Dir});
  struct Case {
    int Drive;
    int Status;
  };
  const Case cases[] = {
      {0, StatusOpenFailed},  // missing path
      {1, StatusOpenFailed},  // empty entry
      {2, StatusOk},          // the one real drive, for contrast
      {3, StatusOpenFailed},  // a directory
      {4, StatusOpenFailed},  // past the list
      {15, StatusOpenFailed}, {16, StatusOpenFailed}, {-1, StatusOpenFailed},
  };
  for (const Case& c : cases) {
    for (const bool write : {false, true}) {
      Bytes data(2 * Sector, 0xAA);
      EXPECT_EQ(transfer(c.Drive, 0, data, write), c.Status)
          << "drive " << c.Drive << (write ? " write" : " read");
      if (!write && c.Status != StatusOk) {
        EXPECT_TRUE(allBytes(data, 0)) << "drive " << c.Drive;
      }
    }
    uint64_t sectors = 77;
    EXPECT_EQ(platformSectorCount(c.Drive, &sectors), c.Status == StatusOk) << "drive " << c.Drive;
    if (c.Status != StatusOk) {
      EXPECT_EQ(sectors, 77U);
    }
  }
}

// A read-only medium opens and reads; every write gives 19 and changes
// nothing.
TEST_F(LinuxDiskTest, ReadOnlyDevicesReadAndRefuseWrites) {
  struct Case {
    const char* Name;
    const char* LosetupOptions;
    const char* AfterAttach;  // command run with the device appended
  };
  const Case cases[] = {
      {"losetup -r", "-r", nullptr},
      {"blockdev --setro", "", "blockdev --setro "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string backing;
    const std::string device = makeLoop(1024 * 1024, c.LosetupOptions, &backing);
    ASSERT_FALSE(device.empty());
    const Bytes before = pattern(0, 8, 3);
    ASSERT_TRUE(writeFile(backing, 0, before));
    if (c.AfterAttach != nullptr) {
      ASSERT_TRUE(run(c.AfterAttach + device));
    }
    useDrives({"", device});
    Bytes data(8 * Sector, 0);
    EXPECT_EQ(transfer(1, 0, data, false), StatusOk);
    EXPECT_EQ(data, before);
    for (const uint64_t count : {1ULL, 8ULL}) {
      Bytes other = pattern(0, count, 4);
      EXPECT_EQ(transfer(1, 0, other, true), StatusWriteProtected) << count << " sectors";
    }
    Bytes again(8 * Sector, 0);
    EXPECT_EQ(transfer(1, 0, again, false), StatusOk);
    EXPECT_EQ(again, before);
    bool ok = false;
    EXPECT_EQ(geometrySectors(1, &ok), 2048U);
    EXPECT_TRUE(ok);
  }
}

// An image on a read-only file system: O_RDWR fails with EROFS, the layer
// falls back to reading.
TEST_F(LinuxDiskTest, ImageOnReadOnlyFileSystemReadsAndRefusesWrites) {
  const std::string mount = Dir + "/rofs";
  ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
  if (!run("mount -t tmpfs -o size=8m tmpfs " + mount)) GTEST_SKIP() << "cannot mount tmpfs";
  Mounts.push_back(mount);
  const std::string image = makeFile("image", 1024 * 1024, mount);
  ASSERT_FALSE(image.empty());
  const Bytes before = pattern(5, 2, 5);
  ASSERT_TRUE(writeFile(image, 5, before));
  ASSERT_TRUE(run("mount -o remount,ro " + mount));
  useDrives({"", image});
  Bytes data(2 * Sector, 0);
  EXPECT_EQ(transfer(1, 5, data, false), StatusOk);
  EXPECT_EQ(data, before);
  Bytes other = pattern(5, 2, 6);
  EXPECT_EQ(transfer(1, 5, other, true), StatusWriteProtected);
  EXPECT_EQ(readFile(image, 5, 2), before);
}

// At and past the end a transfer fails with a number of its own (never 6
// or 19), and a failed read leaves no sector content behind, not even the
// part that was inside the device.
TEST_F(LinuxDiskTest, TransfersAtAndPastTheEndFail) {
  for (const uint64_t blockSize : {512ULL, 4096ULL}) {
    SCOPED_TRACE("logical block " + std::to_string(blockSize));
    const uint64_t sectors = 2048;
    std::string backing;
    const std::string device =
        makeLoop(sectors * Sector, "--sector-size " + std::to_string(blockSize), &backing);
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(writeFile(backing, sectors - 8, pattern(sectors - 8, 8, 7)));
    useDrives({"", device});
    Bytes lastSector(Sector, 0);
    EXPECT_EQ(transfer(1, sectors - 1, lastSector, false), StatusOk);
    EXPECT_EQ(lastSector, pattern(sectors - 1, 1, 7));

    struct Case {
      uint64_t Lba;
      uint64_t Count;
      bool Write;
    };
    const Case cases[] = {
        {sectors, 1, false},          {sectors + 100, 1, false},   {sectors - 1, 2, false},
        {sectors - 3, 16, false},     {1ULL << 40, 1, false},      {UINT64_MAX, 1, false},
        {UINT64_MAX / 512, 1, false}, {sectors, 1, true},          {sectors + 100, 1, true},
        {sectors - 1, 2, true},       {UINT64_MAX / 512, 1, true}, {UINT64_MAX, 1, true},
    };
    for (const Case& c : cases) {
      Bytes data(c.Count * Sector, 0xAA);
      const int status = transfer(1, c.Lba, data, c.Write);
      EXPECT_TRUE(failedNotOpenOrProtect(status))
          << "lba " << c.Lba << " count " << c.Count << (c.Write ? " write" : " read") << " status "
          << status;
      if (!c.Write) {
        EXPECT_TRUE(allBytes(data, 0)) << "lba " << c.Lba << " count " << c.Count;
      }
    }
    bool ok = false;
    EXPECT_EQ(geometrySectors(1, &ok), sectors);
    EXPECT_TRUE(ok);
  }
}

TEST_F(LinuxDiskTest, GeometryGivesTheExactSize) {
  struct Case {
    uint64_t Bytes;
    const char* Options;
    bool PlainImage;
    uint64_t Sectors;
  };
  const Case cases[] = {
      {12345 * Sector, "", false, 12345},
      {6 * GiB, "", false, 6 * GiB / Sector},
      {1000 * 4096, "--sector-size 4096", false, 8000},
      {1000 * Sector + 100, "", true, 1000},  // a partial last sector does not count
      {0, "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bytes) + " bytes " + c.Options);
    const std::string path = c.PlainImage ? makeFile("image" + std::to_string(c.Bytes), c.Bytes)
                                          : makeLoop(c.Bytes, c.Options);
    ASSERT_FALSE(path.empty());
    useDrives({path});
    bool ok = false;
    EXPECT_EQ(geometrySectors(0, &ok), c.Sectors);
    EXPECT_TRUE(ok);
  }
}

// On a device with 4096-byte logical blocks, 512-byte sectors are read out
// of their block and written by read-modify-write; the other sectors of the
// block keep their content.
TEST_F(LinuxDiskTest, FourKibBlockDeviceMovesSingleSectors) {
  std::string backing;
  const uint64_t sectors = 256;
  const std::string device = makeLoop(sectors * Sector, "--sector-size 4096", &backing);
  ASSERT_FALSE(device.empty());
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int blockSize = 0;
  ASSERT_EQ(ioctl(fd, BLKSSZGET, &blockSize), 0);
  close(fd);
  ASSERT_EQ(blockSize, 4096) << "losetup --sector-size not in effect";

  Bytes model = pattern(0, sectors, 8);
  ASSERT_TRUE(writeFile(backing, 0, model));
  useDrives({"", device});
  for (const uint64_t lba : {1ULL, 7ULL, 9ULL, 255ULL}) {
    Bytes one(Sector, 0);
    EXPECT_EQ(transfer(1, lba, one, false), StatusOk) << "read at " << lba;
    EXPECT_EQ(one, Bytes(model.begin() + static_cast<long>(lba * Sector),
                         model.begin() + static_cast<long>((lba + 1) * Sector)))
        << "read at " << lba;
  }
  struct Write {
    uint64_t Lba;
    uint64_t Count;
  };
  const Write writes[] = {{1, 1},  {7, 1},  {9, 1},   {13, 6}, {23, 2},
                          {40, 8}, {33, 3}, {255, 1}, {60, 20}};
  uint8_t pass = 9;
  for (const Write& w : writes) {
    Bytes data = pattern(w.Lba, w.Count, pass++);
    ASSERT_EQ(transfer(1, w.Lba, data, true), StatusOk) << "write at " << w.Lba;
    std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(w.Lba * Sector));
  }
  EXPECT_EQ(readFile(backing, 0, sectors), model);
  Bytes all(sectors * Sector, 0);
  EXPECT_EQ(transfer(1, 0, all, false), StatusOk);
  EXPECT_EQ(all, model);
}

// Runs longer than one 1 MiB chunk, from an unaligned start and through an
// unaligned caller pointer, on both block sizes; the sectors around the
// run stay as they were.
TEST_F(LinuxDiskTest, LongRunsCrossTheChunkBoundary) {
  struct Case {
    uint64_t Lba;
    uint64_t Count;
  };
  const Case cases[] = {{1000, 2048 + 3}, {0, 4096}, {3, 2051}, {2047, 4099}};
  for (const uint64_t blockSize : {512ULL, 4096ULL}) {
    const uint64_t sectors = 16384;
    std::string backing;
    const std::string device =
        makeLoop(sectors * Sector, "--sector-size " + std::to_string(blockSize), &backing);
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(writeFile(backing, 0, pattern(0, sectors, 20)));
    useDrives({"", device});
    uint8_t pass = 21;
    for (const Case& c : cases) {
      SCOPED_TRACE("block " + std::to_string(blockSize) + " lba " + std::to_string(c.Lba) +
                   " count " + std::to_string(c.Count));
      const Bytes data = pattern(c.Lba, c.Count, pass++);
      Bytes unaligned(data.size() + 1);
      std::copy(data.begin(), data.end(), unaligned.begin() + 1);
      ASSERT_EQ(
          platformTransfer(1, c.Lba, static_cast<uint32_t>(c.Count), unaligned.data() + 1, true),
          StatusOk);
      EXPECT_EQ(readFile(backing, c.Lba, c.Count), data);
      if (c.Lba > 0) {
        EXPECT_EQ(readFile(backing, c.Lba - 1, 1), pattern(c.Lba - 1, 1, 20));
      }
      EXPECT_EQ(readFile(backing, c.Lba + c.Count, 1), pattern(c.Lba + c.Count, 1, 20));

      Bytes back(data.size() + 1, 0);
      ASSERT_EQ(platformTransfer(1, c.Lba, static_cast<uint32_t>(c.Count), back.data() + 1, false),
                StatusOk);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 1));
      // Restore, so the next case sees the base pattern around it.
      ASSERT_TRUE(writeFile(backing, c.Lba, pattern(c.Lba, c.Count, 20)));
    }
  }
}

// Reads bypass the device's page cache. A descriptor of our own keeps the
// loop device open, so its cache outlives the layer's open/close; the
// backing file is then changed under the loop device. A buffered reader
// still sees the old sector (which shows the check means something); the
// layer must see the new one.
TEST_F(LinuxDiskTest, ReadsBypassThePageCache) {
  std::string backing;
  const std::string device = makeLoop(1024 * 1024, "", &backing);
  ASSERT_FALSE(device.empty());
  ASSERT_TRUE(writeFile(backing, 5, pattern(5, 1, 30)));
  useDrives({device});
  const int held = open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  Bytes cached(Sector, 0);
  ASSERT_EQ(pread(held, cached.data(), Sector, 5 * Sector), static_cast<ssize_t>(Sector));
  EXPECT_EQ(cached, pattern(5, 1, 30));
  Bytes data(Sector, 0);
  EXPECT_EQ(transfer(0, 5, data, false), StatusOk);
  EXPECT_EQ(data, pattern(5, 1, 30));

  ASSERT_TRUE(writeFile(backing, 5, pattern(5, 1, 31)));
  ASSERT_EQ(pread(held, cached.data(), Sector, 5 * Sector), static_cast<ssize_t>(Sector));
  const bool stale = cached == pattern(5, 1, 30);
  const int status = transfer(0, 5, data, false);
  close(held);  // only now: the last close drops the device's cache
  if (!stale) GTEST_SKIP() << "page cache not kept here; check proves nothing";
  EXPECT_EQ(status, StatusOk);
  EXPECT_EQ(data, pattern(5, 1, 31));
}

// Plain image files serve as drives too, on a disk file system, on tmpfs
// and on ramfs (which refuses O_DIRECT), and never grow past their size.
TEST_F(LinuxDiskTest, ImageFilesServeAsDrives) {
  const uint64_t sectors = 3000;
  std::vector<std::string> images = {makeFile("image", sectors * Sector)};
  for (const char* fileSystem : {"tmpfs", "ramfs"}) {
    const std::string mount = Dir + "/" + fileSystem;
    ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
    if (!run(std::string("mount -t ") + fileSystem + " " + fileSystem + " " + mount)) {
      GTEST_SKIP() << "cannot mount " << fileSystem;
    }
    Mounts.push_back(mount);
    images.push_back(makeFile("image", sectors * Sector, mount));
  }
  for (const std::string& image : images) ASSERT_FALSE(image.empty());
  images.insert(images.begin(), "");  // drive 0 is never written
  useDrives(images);
  for (int drive = 1; drive < static_cast<int>(images.size()); ++drive) {
    const std::string& image = images[static_cast<size_t>(drive)];
    SCOPED_TRACE(image);
    for (const uint64_t lba : {uint64_t{0}, uint64_t{777}, sectors - 4}) {
      Bytes data = pattern(lba, 4, 40);
      EXPECT_EQ(transfer(drive, lba, data, true), StatusOk);
      EXPECT_EQ(readFile(image, lba, 4), pattern(lba, 4, 40));
      Bytes back(4 * Sector, 0);
      EXPECT_EQ(transfer(drive, lba, back, false), StatusOk);
      EXPECT_EQ(back, pattern(lba, 4, 40));
    }
    for (const uint64_t lba : {sectors - 1, sectors, sectors + 10}) {
      Bytes read(2 * Sector, 0xAA);
      EXPECT_TRUE(failedNotOpenOrProtect(transfer(drive, lba, read, false))) << lba;
      EXPECT_TRUE(allBytes(read, 0)) << lba;
      Bytes write = pattern(lba, 2, 41);
      EXPECT_TRUE(failedNotOpenOrProtect(transfer(drive, lba, write, true))) << lba;
    }
    struct stat node {};
    ASSERT_EQ(stat(image.c_str(), &node), 0);
    EXPECT_EQ(static_cast<uint64_t>(node.st_size), sectors * Sector);
    bool ok = false;
    EXPECT_EQ(geometrySectors(drive, &ok), sectors);
  }
}

// The list is read once: later changes of MEETVLAG_DRIVES do not move a
// drive number. Each call opens the path anew, so a stick that goes away
// gives 6 and, back under the same name (here on another loop device, as
// after a re-plug), is reached again under its own number.
TEST_F(LinuxDiskTest, DriveNumbersKeepTheirPathAcrossReplug) {
  std::string firstBacking;
  std::string secondBacking;
  const std::string first = makeLoop(1024 * 1024, "", &firstBacking);
  const std::string second = makeLoop(1024 * 1024, "", &secondBacking);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(writeFile(firstBacking, 0, pattern(0, 1, 50)));
  ASSERT_TRUE(writeFile(secondBacking, 0, pattern(0, 1, 51)));
  const std::string stick = Dir + "/by-id-stick";
  ASSERT_EQ(symlink(first.c_str(), stick.c_str()), 0);
  useDrives({"", stick});
  EXPECT_EQ(linuxDrivePath(1), stick);

  Bytes data(Sector, 0);
  EXPECT_EQ(transfer(1, 0, data, false), StatusOk);
  EXPECT_EQ(data, pattern(0, 1, 50));

  setenv("MEETVLAG_DRIVES", second.c_str(), 1);  // no reset: must not be seen
  EXPECT_EQ(linuxDrivePath(0), "");
  EXPECT_EQ(linuxDrivePath(1), stick);

  ASSERT_EQ(unlink(stick.c_str()), 0);  // pulled
  EXPECT_EQ(transfer(1, 0, data, false), StatusOpenFailed);
  ASSERT_EQ(symlink(second.c_str(), stick.c_str()), 0);  // back, under another kernel name
  EXPECT_EQ(transfer(1, 0, data, false), StatusOk);
  EXPECT_EQ(data, pattern(0, 1, 51));
}

// Without MEETVLAG_DRIVES: drive 0 is the whole disk under "/", and no
// loop, zram or other virtual disk is offered as a stick.
TEST_F(LinuxDiskTest, DefaultListStartsWithTheRootDisk) {
  ASSERT_FALSE(makeLoop(1024 * 1024).empty());  // one loop device that must not show up
  unsetenv("MEETVLAG_DRIVES");
  resetLinuxDriveList();
  std::vector<std::string> kernelNames;
  for (int drive = 0; drive <= MaxDriveNumber; ++drive) {
    const std::string path = linuxDrivePath(drive);
    if (path.empty()) continue;
    struct stat node {};
    ASSERT_EQ(stat(path.c_str(), &node), 0) << path;
    ASSERT_TRUE(S_ISBLK(node.st_mode)) << path;
    const std::string sys = "/sys/dev/block/" + std::to_string(major(node.st_rdev)) + ":" +
                            std::to_string(minor(node.st_rdev));
    EXPECT_NE(access((sys + "/partition").c_str(), F_OK), 0) << path << " is a partition";
    char* real = realpath(sys.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
    free(real);
    for (const char* virtualDisk : {"loop", "zram", "ram", "dm-", "md", "sr", "nbd"}) {
      EXPECT_NE(name.rfind(virtualDisk, 0), 0U) << path;
    }
    EXPECT_EQ(std::count(kernelNames.begin(), kernelNames.end(), name), 0) << path;
    kernelNames.push_back(name);
  }

  struct stat root {};
  ASSERT_EQ(stat("/", &root), 0);
  const std::string rootSys = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                              std::to_string(minor(root.st_dev));
  char* rootReal = major(root.st_dev) == 0 ? nullptr : realpath(rootSys.c_str(), nullptr);
  if (rootReal == nullptr) GTEST_SKIP() << "root file system not on a plain block device";
  std::string rootPath(rootReal);
  free(rootReal);
  if (rootPath.find("/dm-") != std::string::npos || rootPath.find("/md") != std::string::npos) {
    GTEST_SKIP() << "root on a dm/md device";
  }
  if (access((rootSys + "/partition").c_str(), F_OK) == 0) {
    rootPath = rootPath.substr(0, rootPath.rfind('/'));
  }
  ASSERT_FALSE(linuxDrivePath(0).empty());
  ASSERT_FALSE(kernelNames.empty());
  EXPECT_EQ(kernelNames.front(), rootPath.substr(rootPath.rfind('/') + 1));
}

// --- Claiming a drive, drive 0, facts --------------------------------------

// What a claim test sets up on drive 1: the path, what the claim must say
// holds it, and how to take the obstacle away again.
struct InUse {
  std::string Path;
  DriveInUse Holds;
  std::function<void()> Undo = [] {};
};

// Whatever has the disk in use keeps the claim off and is named; once it is
// gone, the claim succeeds.
TEST_F(LinuxDiskTest, ClaimIsRefusedWhileTheDiskIsInUse) {
  const std::vector<MbrEntry> table = {{2048, 8192, 0x83}, {10240, 4096, 0x82}};
  const uint64_t bytes = 16384 * Sector;
  struct Case {
    const char* Name;
    int Use;
    std::function<bool(InUse*)> Make;  // false: cannot be set up here
  };
  const Case cases[] = {
      {"nothing in the way", DriveFree,
       [&](InUse* in) {
         in->Path = makeLoop(bytes);
         return !in->Path.empty();
       }},
      {"a partition mounted", DriveMounted,
       [&](InUse* in) {
         in->Path = makePartitionedLoop(bytes, table);
         const std::string mount = Dir + "/mount point";  // mountinfo escapes the blank
         if (in->Path.empty() || mkdir(mount.c_str(), 0700) != 0 ||
             !run("mkfs.ext2 -q " + in->Path + "p1") ||
             !run("mount " + in->Path + "p1 '" + mount + "'")) {
           return false;
         }
         Mounts.push_back("'" + mount + "'");
         in->Holds.Node = in->Path + "p1";
         in->Holds.MountPoint = mount;
         in->Undo = [this, mount] { run("umount '" + mount + "'"); };
         return true;
       }},
      {"swap on a partition", DriveSwap,
       [&](InUse* in) {
         in->Path = makePartitionedLoop(bytes, table);
         const std::string swap = in->Path + "p2";
         if (in->Path.empty() || !run("mkswap " + swap) || !run("swapon " + swap)) return false;
         Swaps.push_back(swap);
         in->Holds.Node = swap;
         in->Undo = [this, swap] { run("swapoff " + swap); };
         return true;
       }},
      {"swap on the whole disk", DriveSwap,
       [&](InUse* in) {
         in->Path = makeLoop(bytes);
         if (in->Path.empty() || !run("mkswap " + in->Path) || !run("swapon " + in->Path)) {
           return false;
         }
         Swaps.push_back(in->Path);
         in->Holds.Node = in->Path;
         in->Undo = [this, in] { run("swapoff " + in->Path); };
         return true;
       }},
      {"another exclusive opener", DriveBusy,
       [&](InUse* in) {
         in->Path = makeLoop(bytes);
         const int fd = open(in->Path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
         if (fd < 0) return false;
         in->Undo = [fd] { close(fd); };
         return true;
       }},
      {"an image behind a loop device", DriveHeld,
       [&](InUse* in) {
         in->Path = makeFile("image" + std::to_string(++Files), bytes);
         const std::string loop = attachLoop(in->Path, "");
         if (loop.empty()) return false;
         in->Holds.Holder = kernelName(loop);
         in->Undo = [this, loop, image = in->Path] {
           run("losetup -d " + loop);
           Devices.erase(std::find(Devices.begin(), Devices.end(), loop));
           waitForLoopsGone(image);
         };
         return true;
       }},
      {"an image mounted", DriveMounted,
       [&](InUse* in) {
         in->Path = makeFile("image" + std::to_string(++Files), bytes);
         const std::string mount = Dir + "/image-mount";
         if (mkdir(mount.c_str(), 0700) != 0 || !run("mkfs.ext2 -q -F " + in->Path) ||
             !run("mount -o loop " + in->Path + " " + mount)) {
           return false;
         }
         Mounts.push_back(mount);
         int exitCode = 0;
         const std::string loop = capture("losetup -j " + in->Path + " -O NAME -n", &exitCode);
         in->Holds.Node = loop;
         in->Holds.MountPoint = mount;
         in->Undo = [this, mount, image = in->Path] {
           run("umount " + mount);
           waitForLoopsGone(image);
         };
         return exitCode == 0 && !loop.empty();
       }},
      {"an image locked by another program", DriveBusy,
       [&](InUse* in) {
         in->Path = makeFile("image" + std::to_string(++Files), bytes);
         const int fd = open(in->Path.c_str(), O_RDONLY | O_CLOEXEC);
         if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
         in->Undo = [fd] { close(fd); };
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InUse in;
    if (!c.Make(&in)) {
      ADD_FAILURE() << "cannot set up: " << c.Name;
      continue;
    }
    useDrives({"", in.Path});
    DriveInUse holds{DriveFree, "stale", "stale", "stale", "", 0};
    EXPECT_EQ(platformClaimDrive(1, &holds), c.Use);
    EXPECT_EQ(holds.Use, c.Use);
    EXPECT_EQ(holds.Node, in.Holds.Node);
    EXPECT_EQ(holds.MountPoint, in.Holds.MountPoint);
    EXPECT_EQ(holds.Holder, in.Holds.Holder);
    in.Undo();
    EXPECT_EQ(platformClaimDrive(1, &holds), DriveFree);
    EXPECT_EQ(holds.Node + holds.MountPoint + holds.Holder, "");
    platformForgetDrive(1);
  }
}

// One run per stick: while one process holds the claim, another (a second
// meetvlag) gets DriveBusy, and so does udev's probe lock; after the
// release the other one gets it.
TEST_F(LinuxDiskTest, ASecondClaimerIsTurnedAway) {
  const std::string loop = makeLoop(4096 * Sector);
  const std::string large = makeLoop(4096 * Sector, "--sector-size 4096");
  const std::string image = makeFile("image", 4096 * Sector);
  ASSERT_FALSE(loop.empty());
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(image.empty());
  auto claimInChild = [] {
    const pid_t child = fork();
    if (child == 0) {
      platformForgetDrive(1);  // the copy of the parent's claim is not this one's
      _exit(platformClaimDrive(1, nullptr));
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  auto probeLockTaken = [](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    return taken;
  };
  for (const std::string& path : {loop, large, image}) {
    SCOPED_TRACE(path);
    useDrives({"", path});
    ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    EXPECT_EQ(claimInChild(), DriveBusy);
    EXPECT_TRUE(probeLockTaken(path));
    // Claiming again in the same process gives the claim back, not Busy.
    EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    platformReleaseDrive(1);
    EXPECT_FALSE(probeLockTaken(path));
    EXPECT_EQ(claimInChild(), DriveFree);
  }
}

// Once claimed, a drive is written only while the disk behind its path is
// the one claimed: another disk there gives 6 and is not written, and so
// does every write after it until a claim has found the first disk again.
TEST_F(LinuxDiskTest, AnotherDiskBehindTheDriveIsNeverWritten) {
  const uint64_t sectors = 4096;
  struct Case {
    const char* Name;
    bool Image;      // the drive is an image file rather than a loop device
    bool SameStart;  // the newcomer starts with the same sectors 0 and 1
    uint64_t OtherSectors;
    bool Reattach;  // the same loop device, attached to another file
    int Claim;      // what a claim says of the newcomer
  };
  const Case cases[] = {
      {"another disk", false, false, sectors, false, DriveDifferent},
      {"same start, other size", false, true, 2 * sectors, false, DriveResized},
      // Without a strong identity only content tells disks apart: a copy of
      // the start passes, as identical sticks without serials do.
      {"same start and size", false, true, sectors, false, DriveFree},
      {"another image file", true, false, sectors, false, DriveDifferent},
      // Last: it may lose its loop device to another process.
      {"loop device attached anew", false, false, sectors, true, DriveDifferent},
  };
  const Bytes start = pattern(0, 2, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string firstBacking;
    std::string first;
    if (c.Image) {
      first = firstBacking = makeFile("first" + std::to_string(++Files), sectors * Sector);
    } else {
      first = makeLoop(sectors * Sector, "", &firstBacking);
    }
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(writeFile(firstBacking, 0, start));
    const std::string otherBacking =
        makeFile("other" + std::to_string(++Files), c.OtherSectors * Sector);
    ASSERT_FALSE(otherBacking.empty());
    const Bytes otherStart = c.SameStart ? start : pattern(0, 2, 101);
    ASSERT_TRUE(writeFile(otherBacking, 0, otherStart));
    const std::string link = Dir + "/drive" + std::to_string(Files);
    ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
    useDrives({"", link});
    ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    Bytes data = pattern(9, 1, 102);
    ASSERT_EQ(transfer(1, 9, data, true), StatusOk);
    platformReleaseDrive(1);  // as when the stick is pulled

    std::string newcomer;
    if (c.Reattach) {
      // Same device number and size; only the diskseq tells the change.
      if (!reattachLoop(first, otherBacking)) {
        Devices.erase(std::find(Devices.begin(), Devices.end(), first));
        GTEST_SKIP() << first << " was taken by another process while it was free";
      }
      newcomer = first;
    } else if (c.Image) {
      ASSERT_EQ(rename(otherBacking.c_str(), firstBacking.c_str()), 0);
      newcomer = firstBacking;
    } else {
      newcomer = attachLoop(otherBacking, "");
      ASSERT_FALSE(newcomer.empty());
      ASSERT_EQ(unlink(link.c_str()), 0);
      ASSERT_EQ(symlink(newcomer.c_str(), link.c_str()), 0);
    }
    const std::string newBacking = c.Image ? firstBacking : otherBacking;
    const Bytes before = readFile(newBacking, 0, 16);
    Bytes write = pattern(9, 1, 103);
    EXPECT_EQ(transfer(1, 9, write, true), StatusOpenFailed);
    EXPECT_EQ(transfer(1, 0, write, true), StatusOpenFailed);
    Bytes read(2 * Sector, 0);
    EXPECT_EQ(transfer(1, 0, read, false), StatusOk);  // reads go on
    EXPECT_EQ(read, otherStart);
    EXPECT_EQ(platformClaimDrive(1, nullptr), c.Claim);
    EXPECT_EQ(transfer(1, 9, write, true), c.Claim == DriveFree ? StatusOk : StatusOpenFailed);
    if (c.Claim != DriveFree) {
      EXPECT_EQ(readFile(newBacking, 0, 16), before) << "the newcomer was written";
    }
    if (!c.Image && !c.Reattach) {
      // The first disk back behind the path: still no write before a claim.
      ASSERT_EQ(unlink(link.c_str()), 0);
      ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
      Bytes again = pattern(9, 1, 104);
      if (c.Claim != DriveFree) {
        EXPECT_EQ(transfer(1, 9, again, true), StatusOpenFailed);
        EXPECT_EQ(readFile(firstBacking, 9, 1), data);
      }
      EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
      EXPECT_EQ(transfer(1, 9, again, true), StatusOk);
      EXPECT_EQ(readFile(firstBacking, 9, 1), again);
    }
    platformForgetDrive(1);
  }
}

// Drive 0 is never written, under whatever name: as itself, as another
// drive with the same path, through a link, as a partition of its disk, or
// as a hard link to its image. Reads still work.
TEST_F(LinuxDiskTest, DriveZeroIsNeverWrittenUnderAnyName) {
  std::string loopBacking;
  const std::string loop = makePartitionedLoop(4096 * Sector, {{2048, 1024, 0x0C}}, &loopBacking);
  const std::string image = makeFile("system-image", 4096 * Sector);
  const std::string other = makeLoop(4096 * Sector);
  ASSERT_FALSE(loop.empty());
  ASSERT_FALSE(image.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(writeFile(image, 0, pattern(0, 4096, 110)));
  const std::string loopLink = Dir + "/loop-link";
  const std::string imageLink = Dir + "/image-link";
  const std::string imageHardLink = Dir + "/image-hard-link";
  ASSERT_EQ(symlink(loop.c_str(), loopLink.c_str()), 0);
  ASSERT_EQ(symlink(image.c_str(), imageLink.c_str()), 0);
  ASSERT_EQ(link(image.c_str(), imageHardLink.c_str()), 0);
  struct Case {
    const char* Name;
    std::vector<std::string> Drives;  // drive 0 first
    std::string Backing;              // what must stay as it is
  };
  const Case cases[] = {
      {"loop device", {loop, loop, loopLink, loop + "p1", other}, loopBacking},
      {"image", {image, image, imageLink, imageHardLink, other}, image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(writeFile(c.Backing, 0, pattern(0, 4096, 110)));
    useDrives(c.Drives);
    for (int drive = 0; drive < 4; ++drive) {
      SCOPED_TRACE("drive " + std::to_string(drive));
      DriveFacts facts{};
      EXPECT_TRUE(platformDriveFacts(drive, &facts));
      EXPECT_EQ(facts.Refusal, RefusalSystemDisk);
      for (const uint64_t lba : {uint64_t{0}, uint64_t{2048}, uint64_t{4095}}) {
        Bytes data = pattern(lba, 1, 111);
        EXPECT_EQ(transfer(drive, lba, data, true), StatusSystemDisk) << lba;
      }
      EXPECT_NE(platformClaimDrive(drive, nullptr), DriveFree);
      EXPECT_EQ(platformRereadPartitions(drive), StatusSystemDisk);
      Bytes read(Sector, 0);
      EXPECT_EQ(transfer(drive, 0, read, false), StatusOk);
    }
    EXPECT_EQ(readFile(c.Backing, 0, 4096), pattern(0, 4096, 110));
    DriveFacts facts{};
    EXPECT_TRUE(platformDriveFacts(4, &facts));  // another disk, for contrast
    EXPECT_EQ(facts.Refusal, RefusalNone);
    Bytes data = pattern(0, 1, 112);
    EXPECT_EQ(transfer(4, 0, data, true), StatusOk);
  }
}

// What the drive list tells of each drive, before any claim.
TEST_F(LinuxDiskTest, DriveFactsDescribeTheDrive) {
  const std::string plain = makeLoop(3000 * Sector);
  const std::string large = makeLoop(1000 * 4096, "--sector-size 4096");
  const std::string parted = makePartitionedLoop(4096 * Sector, {{2048, 1024, 0x0C}});
  const std::string image = makeFile("image", 5000 * Sector + 100);
  const std::string link = Dir + "/link";
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(parted.empty());
  ASSERT_FALSE(image.empty());
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
  useDrives({"", plain, large, parted + "p1", image, Dir, "/nonexistent/meetvlag", link});
  struct Case {
    int Drive;
    bool Present;
    std::string Node;
    std::string Transport;
    uint64_t Sectors;
    uint32_t LogicalSectorBytes;
    int Refusal;
  };
  const Case cases[] = {
      {0, false, "", "", 0, 512, RefusalAbsent},
      {1, true, plain, "", 3000, 512, RefusalNone},
      {2, true, large, "", 8000, 4096, RefusalNone},
      {3, true, parted + "p1", "", 1024, 512, RefusalPartition},
      {4, true, image, "file", 5000, 512, RefusalNone},
      {5, true, Dir, "", 0, 512, RefusalNotBlockDevice},
      {6, false, "", "", 0, 512, RefusalAbsent},
      {7, true, plain, "", 3000, 512, RefusalNone},  // the kernel name, not the link
      {8, false, "", "", 0, 512, RefusalAbsent},
      {16, false, "", "", 0, 512, RefusalAbsent},
      {-1, false, "", "", 0, 512, RefusalAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("drive " + std::to_string(c.Drive));
    DriveFacts facts{};
    facts.Vendor = "stale";
    EXPECT_EQ(platformDriveFacts(c.Drive, &facts), c.Present);
    EXPECT_EQ(facts.Present, c.Present);
    EXPECT_EQ(facts.Node, c.Node);
    EXPECT_EQ(facts.Transport, c.Transport);
    EXPECT_EQ(facts.Sectors, c.Sectors);
    EXPECT_EQ(facts.LogicalSectorBytes, c.LogicalSectorBytes);
    EXPECT_EQ(facts.Refusal, c.Refusal);
    EXPECT_FALSE(facts.Removable);
    EXPECT_EQ(facts.Vendor, "");
    EXPECT_EQ(facts.ById, "");
  }
}

// Reads, geometry, facts and claims open the disk read-only: closing a
// descriptor opened for writing has udev probe the whole disk again. Only
// writes do; the watch sees those, which shows it would see the others.
TEST_F(LinuxDiskTest, OnlyWritesOpenTheDiskForWriting) {
  const std::string loop = makeLoop(4096 * Sector);
  ASSERT_FALSE(loop.empty());
  // A node of our own for the same device: inotify sees the closes made
  // through this inode only, not those of another test that had the same
  // loop number before and lets go of it late.
  struct stat node {};
  ASSERT_EQ(stat(loop.c_str(), &node), 0);
  const std::string device = Dir + "/node";
  ASSERT_EQ(mknod(device.c_str(), S_IFBLK | 0600, node.st_rdev), 0);
  useDrives({"", device});
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  Held.push_back(watch);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  auto closes = [watch] {
    std::map<uint32_t, int> seen;
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = read(watch, buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++seen[event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  };
  Bytes data(8 * Sector, 0);
  bool ok = false;
  DriveFacts facts{};
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"read", [&] { EXPECT_EQ(transfer(1, 0, data, false), StatusOk); }},
      {"geometry", [&] { EXPECT_EQ(geometrySectors(1, &ok), 4096U); }},
      {"facts", [&] { EXPECT_TRUE(platformDriveFacts(1, &facts)); }},
      {"claim",
       [&] {
         EXPECT_EQ(platformClaimDrive(1, nullptr), DriveFree);
         platformReleaseDrive(1);
       }},
      {"reread", [&] { EXPECT_EQ(platformRereadPartitions(1), StatusOk); }},
  };
  // Events are read after each step: inotify merges repeats of one event.
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    std::map<uint32_t, int> seen = closes();
    EXPECT_EQ(seen[IN_CLOSE_WRITE], 0);
    EXPECT_GE(seen[IN_CLOSE_NOWRITE], 1);
  }
  EXPECT_EQ(transfer(1, 0, data, true), StatusOk);
  std::map<uint32_t, int> seen = closes();
  EXPECT_EQ(seen[IN_CLOSE_WRITE], 1);
}

// After sector 0 got a new table, the kernel's partitions are the new
// table's (none on a kernel built without MBR support, where the old ones
// were added by hand): also while the drive is claimed. A partition held
// open keeps the old table, and the call says so; a disk the kernel does
// not scan, and an image, have nothing to re-read.
TEST_F(LinuxDiskTest, RereadingPartitionsShowsTheNewTable) {
  std::string backing;
  const std::vector<MbrEntry> first = {{2048, 1000, 0x0C}, {4096, 700, 0x83}};
  const std::string device = makePartitionedLoop(16384 * Sector, first, &backing);
  const std::string unscanned = makeLoop(16384 * Sector);
  const std::string image = makeFile("image", 16384 * Sector);
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(unscanned.empty());
  ASSERT_FALSE(image.empty());
  const std::string sys = "/sys/block/" + kernelName(device) + "/" + kernelName(device) + "p";
  auto kernelTable = [&] {
    std::vector<std::string> partitions;
    for (int i = 1; i <= 4; ++i) {
      const std::string dir = sys + std::to_string(i);
      if (access(dir.c_str(), F_OK) != 0) continue;
      partitions.push_back(std::to_string(i) + ": " + readText(dir + "/start") + " " +
                           readText(dir + "/size"));
    }
    return partitions;
  };
  auto expected = [&](const std::vector<MbrEntry>& table) {
    std::vector<std::string> partitions;
    for (size_t i = 0; KernelReadsMbr && i < table.size(); ++i) {
      partitions.push_back(std::to_string(i + 1) + ": " + std::to_string(table[i].Start) + " " +
                           std::to_string(table[i].Sectors));
    }
    return partitions;
  };
  const std::vector<std::string> firstTable = {"1: 2048 1000", "2: 4096 700"};
  ASSERT_EQ(kernelTable(), firstTable);
  useDrives({"", device, unscanned, image});
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);

  const std::vector<MbrEntry> second = {{2048, 3000, 0x0C}, {8192, 500, 0x83}};
  Bytes table = mbrWith(second);
  ASSERT_EQ(transfer(1, 0, table, true), StatusOk);
  EXPECT_EQ(platformRereadPartitions(1), StatusOk);
  EXPECT_EQ(kernelTable(), expected(second));

  if (!KernelReadsMbr) {
    ASSERT_TRUE(run("addpart " + device + " 1 2048 3000"));
    ASSERT_TRUE(run("addpart " + device + " 2 8192 500"));
  }
  ASSERT_TRUE(waitForPath(device + "p1"));
  const int held = open((device + "p1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::vector<MbrEntry> third = {{4096, 2000, 0x0C}};
  table = mbrWith(third);
  ASSERT_EQ(transfer(1, 0, table, true), StatusOk);
  const int status = platformRereadPartitions(1);
  close(held);
  EXPECT_TRUE(failedNotOpenOrProtect(status)) << status;
  EXPECT_EQ(kernelTable(), std::vector<std::string>{"1: 2048 3000"});  // the open one stays
  EXPECT_EQ(platformRereadPartitions(1), StatusOk);
  EXPECT_EQ(kernelTable(), expected(third));

  Bytes other = mbrWith(first);
  EXPECT_EQ(transfer(2, 0, other, true), StatusOk);
  EXPECT_EQ(platformRereadPartitions(2), StatusOk);
  EXPECT_EQ(transfer(3, 0, other, true), StatusOk);
  EXPECT_EQ(platformRereadPartitions(3), StatusOk);
  EXPECT_EQ(platformRereadPartitions(4), StatusOpenFailed);
  EXPECT_EQ(readFile(backing, 0, 1), table);
}

// The system's own list: drive 0, the root disk, is refused and cannot be
// claimed.
TEST_F(LinuxDiskTest, TheRootDiskIsNeverOffered) {
  unsetenv("MEETVLAG_DRIVES");
  resetLinuxDriveList();
  if (linuxDrivePath(0).empty()) GTEST_SKIP() << "no root disk found here";
  DriveFacts facts{};
  EXPECT_TRUE(platformDriveFacts(0, &facts));
  EXPECT_EQ(facts.Refusal, RefusalSystemDisk);
  DriveInUse holds;
  EXPECT_NE(platformClaimDrive(0, &holds), DriveFree);
  EXPECT_FALSE(holds.Node.empty());
  for (int drive = 1; drive <= MaxDriveNumber; ++drive) {
    if (!platformDriveFacts(drive, &facts)) continue;
    EXPECT_TRUE(facts.Refusal == RefusalNone || facts.Refusal == RefusalNotRemovable ||
                facts.Refusal == RefusalSystemDisk)
        << facts.Node << " " << facts.Refusal;
  }
}

// --- Disks found without udev ----------------------------------------------

namespace fs = std::filesystem;

// What the fake sysfs says about a disk.
struct Identity {
  const char* Wwid = nullptr;       // device/wwid
  const char* BlockWwid = nullptr;  // wwid of the disk itself, as NVMe has it
  const char* Cid = nullptr;        // device/cid of an MMC/SD card
  const char* UsbSerial = nullptr;  // nullptr: not on USB; "": a USB device without one
  int Lun = 0;
  const char* Model = nullptr;  // device/model beside vendor and rev; nullptr: none of them
};

void writeText(const fs::path& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "we");
  ASSERT_NE(file, nullptr) << path;
  std::fputs((text + "\n").c_str(), file);
  std::fclose(file);
}

std::string deviceNumber(const std::string& node) {
  struct stat info {};
  if (stat(node.c_str(), &info) != 0) return "0:0";
  return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// A fake sysfs and /dev in the test directory, as on a system without
// udev: sys/block/<name> links to a device tree of its own (a SCSI device,
// under a USB device and its root hub when on USB) that holds the identity,
// and dev/<name> links to the loop device or image that plays the disk.
class LinuxDiskIdentityTest : public LinuxDiskTest {
 protected:
  void SetUp() override {
    LinuxDiskTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sys = Dir + "/sys";
    DevRoot = Dir + "/dev";
    unsetenv("MEETVLAG_DRIVES");
  }

  void TearDown() override {
    setLinuxSysRootsForTest(nullptr, nullptr);
    LinuxDiskTest::TearDown();
  }

  void clearSystem() {
    fs::remove_all(Sys);
    fs::remove_all(DevRoot);
    fs::create_directories(Sys + "/block");
    fs::create_directories(DevRoot);
    Plugged.clear();
  }

  // The disk appears as name. Its sysfs dev is that of node, unless
  // sysfsNode names another device.
  void plug(const std::string& name, const Identity& identity, const std::string& node,
            const std::string& sysfsNode = "") {
    const std::string n = std::to_string(++Plugs);
    const fs::path tree = Sys + "/devices/fake" + n;
    fs::path device = tree;
    if (identity.UsbSerial != nullptr) {
      // The root hub has a serial of its own, the same for every stick on it.
      const fs::path hub = tree / ("usb" + n);
      fs::create_directories(hub);
      writeText(hub / "idVendor", "1d6b");
      writeText(hub / "idProduct", "0002");
      writeText(hub / "serial", "0000:00:14.0");
      const fs::path stick = hub / (n + "-1");
      fs::create_directories(stick);
      writeText(stick / "idVendor", "0781");
      writeText(stick / "idProduct", "5567");
      if (*identity.UsbSerial != '\0') writeText(stick / "serial", identity.UsbSerial);
      device = stick / (n + "-1:1.0");
    }
    device /= "host" + n + "/target" + n + ":0:0/" + n + ":0:0:" + std::to_string(identity.Lun);
    const fs::path block = device / "block" / name;
    fs::create_directories(block);
    if (identity.Model != nullptr) {
      writeText(device / "vendor", "SanDisk ");
      writeText(device / "model", identity.Model);
      writeText(device / "rev", "1.00");
    }
    if (identity.Wwid != nullptr) writeText(device / "wwid", identity.Wwid);
    if (identity.BlockWwid != nullptr) writeText(block / "wwid", identity.BlockWwid);
    if (identity.Cid != nullptr) writeText(device / "cid", identity.Cid);
    writeText(block / "dev", deviceNumber(sysfsNode.empty() ? node : sysfsNode));
    fs::create_directory_symlink(device, block / "device");
    fs::create_directory_symlink(block, Sys + "/block/" + name);
    fs::create_symlink(node, DevRoot + "/" + name);
    Plugged[name] = tree;
  }

  void unplug(const std::string& name) {
    fs::remove(Sys + "/block/" + name);
    fs::remove(DevRoot + "/" + name);
    fs::remove_all(Plugged[name]);
    Plugged.erase(name);
  }

  // Resolves the drive list from the fake system; drive 1 is its first
  // disk, as no root disk is found there.
  void resolve() { setLinuxSysRootsForTest(Sys.c_str(), DevRoot.c_str()); }

  std::string Sys;
  std::string DevRoot;
  int Plugs = 0;
  std::map<std::string, fs::path> Plugged;
};

// Drive 1 is the stick, found as sdb when the list is resolved. It is
// pulled; another disk may appear, and the stick may come back, under its
// own or a new kernel name. Drive 1 must then reach the stick, or nothing:
// never the other disk.
TEST_F(LinuxDiskIdentityTest, DriveNumbersFollowTheirDiskNotTheKernelName) {
  const Identity usbStick{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  const Identity sameMake{.UsbSerial = "4C530002", .Model = "Cruzer Blade"};
  const Identity readerSlot0{.UsbSerial = "000000009744", .Lun = 0, .Model = "SD/MMC"};
  const Identity readerSlot1{.UsbSerial = "000000009744", .Lun = 1, .Model = "SD/MMC"};
  const Identity wwidDisk{.Wwid = "naa.5000c500a1b2c3d4", .Model = "Ultra"};
  const Identity otherWwid{.Wwid = "naa.5000c500a1b2ffff", .Model = "Ultra"};
  const Identity nvme{.BlockWwid = "eui.0025388b91b2c3d4"};
  const Identity sdCard{.Cid = "035344534336344780a1b2c3d4013b00"};
  const Identity otherCard{.Cid = "035344534336344780a1b2ffff013b00"};
  const Identity weak{.UsbSerial = "", .Model = "Cruzer Blade"};  // no serial; its hub has one
  const Identity weakOtherModel{.UsbSerial = "", .Model = "Cruzer Fit"};
  const Identity none{};
  struct Case {
    const char* Name;
    Identity Stick;
    const char* StickBackAs;  // nullptr: stays away
    Identity Other;
    const char* OtherAs;  // nullptr: no other disk
    bool Reached;
  };
  const Case cases[] = {
      {"usb serial, back under its name", usbStick, "sdb", {}, nullptr, true},
      {"weak, back under its name", weak, "sdb", {}, nullptr, true},
      {"no identity, back under its name", none, "sdb", {}, nullptr, true},
      {"wwid, back under a new name", wwidDisk, "sdc", {}, nullptr, true},
      {"disk's own wwid, back under a new name", nvme, "sdc", {}, nullptr, true},
      {"card id, back under a new name", sdCard, "sdc", {}, nullptr, true},
      {"another card takes the name", sdCard, nullptr, otherCard, "sdb", false},
      {"usb serial, back under a new name", usbStick, "sdc", {}, nullptr, true},
      {"usb serial, new name, same make on the old one", usbStick, "sdc", sameMake, "sdb", true},
      {"card reader slot, new name, other slot on the old one", readerSlot0, "sdc", readerSlot1,
       "sdb", true},
      {"same make takes the name", usbStick, nullptr, sameMake, "sdb", false},
      {"other slot of the reader takes the name", readerSlot0, nullptr, readerSlot1, "sdb", false},
      {"other wwid takes the name", wwidDisk, nullptr, otherWwid, "sdb", false},
      {"name gone, nothing matches", usbStick, nullptr, {}, nullptr, false},
      {"name gone, same make elsewhere", usbStick, nullptr, sameMake, "sdc", false},
      {"two disks carry the identity", usbStick, "sdc", usbStick, "sdd", false},
      {"weak, another model takes the name", weak, nullptr, weakOtherModel, "sdb", false},
      {"weak, a stick with a serial takes the name", weak, nullptr, sameMake, "sdb", false},
      {"weak, back under a new name", weak, "sdc", {}, nullptr, false},
      {"no identity, another disk takes the name", none, nullptr, none, "sdb", false},
  };
  std::string stickBacking;
  std::string otherBacking;
  const std::string stick = makeLoop(2048 * Sector, "", &stickBacking);
  const std::string other = makeLoop(4096 * Sector, "", &otherBacking);
  ASSERT_FALSE(stick.empty());
  ASSERT_FALSE(other.empty());
  const Bytes stickData = pattern(0, 8, 60);
  const Bytes otherData = pattern(0, 8, 61);
  ASSERT_TRUE(writeFile(otherBacking, 0, otherData));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(writeFile(stickBacking, 0, stickData));
    clearSystem();
    plug("sdb", c.Stick, stick);
    resolve();
    ASSERT_EQ(linuxDrivePath(0), "");
    ASSERT_EQ(linuxDrivePath(1), DevRoot + "/sdb");
    Bytes data(8 * Sector, 0);
    ASSERT_EQ(transfer(1, 0, data, false), StatusOk);
    ASSERT_EQ(data, stickData);

    unplug("sdb");
    if (c.OtherAs != nullptr) plug(c.OtherAs, c.Other, other);
    if (c.StickBackAs != nullptr) plug(c.StickBackAs, c.Stick, stick);

    Bytes read(8 * Sector, 0xAA);
    Bytes written = pattern(0, 8, 62);
    bool ok = false;
    if (c.Reached) {
      EXPECT_EQ(transfer(1, 0, read, false), StatusOk);
      EXPECT_EQ(read, stickData);
      EXPECT_EQ(geometrySectors(1, &ok), 2048U);
      EXPECT_TRUE(ok);
      EXPECT_EQ(transfer(1, 0, written, true), StatusOk);
      EXPECT_EQ(readFile(stickBacking, 0, 8), written);
      EXPECT_EQ(linuxDrivePath(1), DevRoot + "/" + c.StickBackAs);
    } else {
      EXPECT_EQ(transfer(1, 0, read, false), StatusOpenFailed);
      EXPECT_TRUE(allBytes(read, 0));
      EXPECT_EQ(transfer(1, 0, written, true), StatusOpenFailed);
      EXPECT_EQ(geometrySectors(1, &ok), 0U);
      EXPECT_FALSE(ok);
      EXPECT_EQ(readFile(stickBacking, 0, 8), stickData);
    }
    EXPECT_EQ(readFile(otherBacking, 0, 8), otherData) << "the other disk was written";
  }
}

// A stick followed to a new name is looked for there from then on, and
// found again when it goes back to the old one.
TEST_F(LinuxDiskIdentityTest, FollowedStickIsKeptUnderItsNewName) {
  const Identity usbStick{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  const Identity sameMake{.UsbSerial = "4C530002", .Model = "Cruzer Blade"};
  std::string stickBacking;
  std::string otherBacking;
  const std::string stick = makeLoop(2048 * Sector, "", &stickBacking);
  const std::string other = makeLoop(4096 * Sector, "", &otherBacking);
  ASSERT_FALSE(stick.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(writeFile(stickBacking, 0, pattern(0, 1, 70)));
  ASSERT_TRUE(writeFile(otherBacking, 0, pattern(0, 1, 71)));
  clearSystem();
  plug("sdb", usbStick, stick);
  resolve();
  struct Step {
    const char* StickAs;  // nullptr: pulled
    const char* OtherAs;  // nullptr: not there
    int Status;
    const char* Path;  // what drive 1 is known as afterwards
  };
  const Step steps[] = {
      {"sdb", nullptr, StatusOk, "sdb"},          // re-plugged under its name
      {"sdc", "sdb", StatusOk, "sdc"},            // followed to a new name
      {nullptr, "sdb", StatusOpenFailed, "sdc"},  // pulled; the old name is not taken back
      {nullptr, "sdc", StatusOpenFailed, "sdc"},  // nor the new one, by another stick
      {"sdb", "sdc", StatusOk, "sdb"},            // back on the old name
      {"sdb", nullptr, StatusOk, "sdb"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("stick ") + (step.StickAs ? step.StickAs : "-") + " other " +
                 (step.OtherAs ? step.OtherAs : "-"));
    for (const char* name : {"sdb", "sdc"}) {
      if (Plugged.count(name) != 0) unplug(name);
    }
    if (step.OtherAs != nullptr) plug(step.OtherAs, sameMake, other);
    if (step.StickAs != nullptr) plug(step.StickAs, usbStick, stick);
    Bytes data(Sector, 0xAA);
    EXPECT_EQ(transfer(1, 0, data, false), step.Status);
    EXPECT_EQ(data, step.Status == StatusOk ? pattern(0, 1, 70) : Bytes(Sector, 0));
    bool ok = false;
    EXPECT_EQ(geometrySectors(1, &ok), step.Status == StatusOk ? 2048U : 0U);
    EXPECT_EQ(linuxDrivePath(1), DevRoot + "/" + step.Path);
  }
  EXPECT_EQ(readFile(otherBacking, 0, 1), pattern(0, 1, 71));
}

// The node opened must be the disk whose identity was checked: a block
// device with another major:minor than sysfs gives for the name is not
// used. An image file standing in for the node cannot be checked and is.
TEST_F(LinuxDiskIdentityTest, NodeMustBeTheDiskSysfsDescribes) {
  const Identity usbStick{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  std::string stickBacking;
  const std::string stick = makeLoop(2048 * Sector, "", &stickBacking);
  const std::string other = makeLoop(4096 * Sector);
  const std::string image = makeFile("image", 3000 * Sector);
  ASSERT_FALSE(stick.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(writeFile(stickBacking, 0, pattern(0, 1, 80)));
  ASSERT_TRUE(writeFile(image, 0, pattern(0, 1, 81)));
  struct Case {
    const char* Name;
    std::string Node;       // what dev/sdb is
    std::string SysfsNode;  // whose major:minor sysfs gives
    int Status;
    uint64_t Sectors;
  };
  const Case cases[] = {
      {"node and sysfs agree", stick, stick, StatusOk, 2048},
      {"node is another disk", other, stick, StatusOpenFailed, 0},
      {"image file", image, stick, StatusOk, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    clearSystem();
    plug("sdb", usbStick, c.Node, c.SysfsNode);
    resolve();
    Bytes data(Sector, 0xAA);
    EXPECT_EQ(transfer(1, 0, data, false), c.Status);
    if (c.Status != StatusOk) {
      EXPECT_TRUE(allBytes(data, 0));
    }
    bool ok = false;
    EXPECT_EQ(geometrySectors(1, &ok), c.Sectors);
    EXPECT_EQ(ok, c.Status == StatusOk);
  }
}

// A disk with a by-id link is named by it, and paths from MEETVLAG_DRIVES
// are used as given: for neither is an identity checked, so a changed
// sysfs does not stop them.
TEST_F(LinuxDiskIdentityTest, ByIdLinksAndListedPathsAreUsedAsGiven) {
  const Identity usbStick{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  const Identity sameMake{.UsbSerial = "4C530002", .Model = "Cruzer Blade"};
  std::string stickBacking;
  const std::string stick = makeLoop(2048 * Sector, "", &stickBacking);
  const std::string image = makeFile("image", 3000 * Sector);
  ASSERT_FALSE(stick.empty());
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(writeFile(stickBacking, 0, pattern(0, 1, 90)));
  ASSERT_TRUE(writeFile(image, 0, pattern(0, 1, 91)));
  clearSystem();
  plug("sdb", usbStick, stick);
  plug("sdc", sameMake, image);
  const std::string byId = DevRoot + "/disk/by-id";
  const std::string link = byId + "/usb-SanDisk_Cruzer_Blade_4C530001-0:0";
  fs::create_directories(byId);
  fs::create_symlink("../../sdb", link);
  fs::create_symlink("../../sdb", link + "-part1");
  resolve();
  EXPECT_EQ(linuxDrivePath(1), link);
  EXPECT_EQ(linuxDrivePath(2), DevRoot + "/sdc");  // no link: kept by its identity
  setenv("MEETVLAG_DRIVES", (",," + DevRoot + "/sdc").c_str(), 1);
  resetLinuxDriveList();
  EXPECT_EQ(linuxDrivePath(2), DevRoot + "/sdc");

  // sysfs now tells of other disks under both names.
  unplug("sdb");
  unplug("sdc");
  plug("sdb", sameMake, stick);
  plug("sdc", usbStick, image);
  Bytes data(Sector, 0);
  EXPECT_EQ(transfer(2, 0, data, false), StatusOk);
  EXPECT_EQ(data, pattern(0, 1, 91));
  unsetenv("MEETVLAG_DRIVES");
  resetLinuxDriveList();
  EXPECT_EQ(linuxDrivePath(1), link);
  EXPECT_EQ(transfer(1, 0, data, false), StatusOk);
  EXPECT_EQ(data, pattern(0, 1, 90));
}

// Without MEETVLAG_DRIVES only USB and MMC/SD disks, and disks flagged
// removable, are offered; the names come from sysfs.
TEST_F(LinuxDiskIdentityTest, OnlyRemovableDisksAreOffered) {
  const std::string stick = makeLoop(2048 * Sector);
  ASSERT_FALSE(stick.empty());
  struct Case {
    const char* Name;
    Identity Disk;
    bool RemovableFlag;
    const char* Transport;
    const char* Model;
    const char* Serial;
    int Refusal;
  };
  const Case cases[] = {
      {"sdb",
       {.UsbSerial = "4C530001", .Model = "Cruzer Blade"},
       false,
       "usb",
       "Cruzer Blade",
       "4C530001",
       RefusalNone},
      {"sdc",
       {.Wwid = "naa.5000c500a1b2c3d4", .Model = "Ultra"},
       false,
       "scsi",
       "Ultra",
       "",
       RefusalNotRemovable},
      {"sdd",
       {.Wwid = "naa.5000c500a1b2ffff", .Model = "Ultra"},
       true,
       "scsi",
       "Ultra",
       "",
       RefusalNone},
      {"mmcblk0", {.Cid = "035344534336344780a1b2c3d4013b00"}, false, "mmc", "", "", RefusalNone},
      {"nvme0n1",
       {.BlockWwid = "eui.0025388b91b2c3d4"},
       false,
       "nvme",
       "",
       "",
       RefusalNotRemovable},
  };
  clearSystem();
  for (const Case& c : cases) {
    plug(c.Name, c.Disk, stick);
    if (c.RemovableFlag) writeText(Sys + "/block/" + c.Name + "/removable", "1");
  }
  resolve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int drive = 1;  // the list is in name order
    while (drive <= MaxDriveNumber && linuxDrivePath(drive) != DevRoot + "/" + c.Name) ++drive;
    DriveFacts facts{};
    ASSERT_TRUE(platformDriveFacts(drive, &facts));
    EXPECT_EQ(facts.Node, DevRoot + "/" + c.Name);
    EXPECT_EQ(facts.Transport, c.Transport);
    EXPECT_EQ(facts.Model, c.Model);
    EXPECT_EQ(facts.Serial, c.Serial);
    EXPECT_EQ(facts.Vendor, c.Disk.Model != nullptr ? "SanDisk" : "");
    EXPECT_EQ(facts.Removable, c.RemovableFlag);
    EXPECT_EQ(facts.Sectors, 2048U);
    EXPECT_EQ(facts.Refusal, c.Refusal);
  }
  // Named in MEETVLAG_DRIVES, the same disks are offered whatever they are.
  setenv("MEETVLAG_DRIVES", (",," + DevRoot + "/sdc," + DevRoot + "/nvme0n1").c_str(), 1);
  resetLinuxDriveList();
  for (const int drive : {2, 3}) {
    DriveFacts facts{};
    ASSERT_TRUE(platformDriveFacts(drive, &facts));
    EXPECT_EQ(facts.Refusal, RefusalNone) << drive;
  }
}

// A disk that another block device rests on (dm, md, LVM), directly or
// through a partition, is not claimed; the holder is named.
TEST_F(LinuxDiskIdentityTest, HeldDisksAreNotClaimed) {
  const Identity usbStick{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  const std::string stick = makeLoop(2048 * Sector);
  ASSERT_FALSE(stick.empty());
  struct Case {
    const char* Name;
    const char* HolderOf;  // nullptr: none; "" the disk; else a partition
    const char* Holder;
    int Use;
  };
  const Case cases[] = {
      {"no holder", nullptr, "", DriveFree},
      {"held by dm", "", "dm-0", DriveHeld},
      {"partition held by md", "sdb1", "md127", DriveHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    clearSystem();
    plug("sdb", usbStick, stick);
    // How sysfs finds a disk by its number, and its partition.
    const fs::path block = fs::canonical(Sys + "/block/sdb");
    fs::create_directories(Sys + "/dev/block");
    fs::create_directories(Sys + "/class/block");
    fs::create_directory_symlink(block, Sys + "/dev/block/" + deviceNumber(stick));
    fs::create_directory_symlink(block, Sys + "/class/block/sdb");
    fs::create_directories(block / "holders");
    fs::create_directories(block / "sdb1" / "holders");
    writeText(block / "sdb1" / "partition", "1");
    writeText(block / "sdb1" / "dev", "259:99");
    fs::create_directory_symlink(block / "sdb1", Sys + "/class/block/sdb1");
    if (c.HolderOf != nullptr) {
      const fs::path holders = *c.HolderOf == '\0' ? block / "holders" : block / "sdb1" / "holders";
      fs::create_directories(holders / c.Holder);
    }
    resolve();
    DriveInUse holds;
    EXPECT_EQ(platformClaimDrive(1, &holds), c.Use);
    EXPECT_EQ(holds.Holder, c.Holder);
    platformForgetDrive(1);
  }
}

// Without MEETVLAG_DRIVES every disk under the root file system is the
// system disk: here the root is a dm device over sdb and sdc, and a btrfs
// file system that spans it and sde. Drive 0 is sdb; sdc and sde are
// refused and never written, sdd is a stick.
TEST_F(LinuxDiskIdentityTest, DisksUnderTheRootFileSystemAreNeverWritten) {
  struct stat root {};
  ASSERT_EQ(stat("/", &root), 0);
  if (major(root.st_dev) == 0) GTEST_SKIP() << "the root file system has no device number here";
  const std::string rootDev =
      std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  const char* const names[] = {"sdb", "sdc", "sdd", "sde"};
  std::map<std::string, std::string> backing;
  clearSystem();
  int serial = 0;
  for (const char* name : names) {
    const std::string device = makeLoop(2048 * Sector, "", &backing[name]);
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(writeFile(backing[name], 0, pattern(0, 8, 120)));
    const std::string usbSerial = "4C53000" + std::to_string(++serial);
    plug(name, {.UsbSerial = usbSerial.c_str(), .Model = "Cruzer Blade"}, device);
    fs::create_directories(Sys + "/class/block");
    fs::create_directory_symlink(fs::canonical(Sys + "/block/" + name),
                                 Sys + "/class/block/" + name);
  }
  const fs::path dm = Sys + "/devices/virtual/block/dm-0";
  fs::create_directories(dm / "slaves" / "sdb");
  fs::create_directories(dm / "slaves" / "sdc");
  writeText(dm / "dev", rootDev);
  fs::create_directory_symlink(dm, Sys + "/block/dm-0");
  fs::create_directory_symlink(dm, Sys + "/class/block/dm-0");
  fs::create_directories(Sys + "/dev/block");
  fs::create_directory_symlink(dm, Sys + "/dev/block/" + rootDev);
  fs::create_directories(Sys + "/fs/btrfs/7e57/devices/dm-0");
  fs::create_directories(Sys + "/fs/btrfs/7e57/devices/sde");
  fs::create_directories(Sys + "/fs/btrfs/0the4/devices/sdd");  // another file system
  resolve();
  ASSERT_EQ(linuxDrivePath(0), DevRoot + "/sdb");
  struct Case {
    int Drive;
    const char* Name;
    int Refusal;
    int Write;
  };
  const Case cases[] = {
      {0, "sdb", RefusalSystemDisk, StatusSystemDisk},
      {1, "sdc", RefusalSystemDisk, StatusSystemDisk},
      {2, "sdd", RefusalNone, StatusOk},
      {3, "sde", RefusalSystemDisk, StatusSystemDisk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(linuxDrivePath(c.Drive), DevRoot + "/" + c.Name);
    DriveFacts facts{};
    ASSERT_TRUE(platformDriveFacts(c.Drive, &facts));
    EXPECT_EQ(facts.Refusal, c.Refusal);
    Bytes data = pattern(0, 8, 121);
    EXPECT_EQ(transfer(c.Drive, 0, data, true), c.Write);
    EXPECT_EQ(readFile(backing[c.Name], 0, 8), pattern(0, 8, c.Write == StatusOk ? 121 : 120));
  }
}

// A disk with a strong identity is known again by it alone when it is
// claimed anew: another serial is another stick even with the same content,
// and the same serial the same stick even with other content.
TEST_F(LinuxDiskIdentityTest, AStrongIdentityDecidesAClaimAnew) {
  const Identity first{.UsbSerial = "4C530001", .Model = "Cruzer Blade"};
  const Identity second{.UsbSerial = "4C530002", .Model = "Cruzer Blade"};
  const Identity noSerial{.UsbSerial = "", .Model = "Cruzer Blade"};
  std::string stickBacking;
  std::string copyBacking;
  const std::string stick = makeLoop(2048 * Sector, "", &stickBacking);
  const std::string other = makeLoop(2048 * Sector, "", &copyBacking);
  ASSERT_FALSE(stick.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(writeFile(stickBacking, 0, pattern(0, 2, 130)));
  ASSERT_TRUE(writeFile(copyBacking, 0, pattern(0, 2, 131)));
  struct Case {
    const char* Name;
    Identity Now;
    bool SameDevice;  // the same loop device (same content) or the other one
    int Claim;
  };
  const Case cases[] = {
      {"same serial, same device", first, true, DriveFree},
      {"same serial, other content", first, false, DriveFree},
      {"other serial, same content", second, true, DriveDifferent},
      {"no serial any more", noSerial, true, DriveDifferent},
  };
  // The path is given, so sysfs is asked by device number.
  auto plugAs = [&](const Identity& identity, const std::string& node) {
    plug("sdb", identity, node);
    fs::create_directories(Sys + "/dev/block");
    fs::create_directory_symlink(fs::canonical(Sys + "/block/sdb"),
                                 Sys + "/dev/block/" + deviceNumber(node));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    clearSystem();
    fs::remove_all(Sys + "/dev");
    plugAs(first, stick);
    setenv("MEETVLAG_DRIVES", ("," + DevRoot + "/sdb").c_str(), 1);
    resolve();
    ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    platformReleaseDrive(1);
    unplug("sdb");
    fs::remove_all(Sys + "/dev");
    plugAs(c.Now, c.SameDevice ? stick : other);
    EXPECT_EQ(platformClaimDrive(1, nullptr), c.Claim);
    platformForgetDrive(1);
  }
}

// --- The disk list from udev and from sysfs ---------------------------------

// A disk as one line, for comparing the two sources and for carrying a
// child's findings back.
std::string lineOf(const LinuxDisk& disk) {
  return disk.Name + "|" + disk.Dev + "|" + std::to_string(disk.Sectors) + "|" + disk.Transport +
         "|" + disk.ById + "|" + disk.Vendor + "|" + disk.Model + "|" + disk.Serial + "|" +
         (disk.Removable ? "removable" : "fixed");
}

// The lines of the listed disks that are among names, by name.
std::map<std::string, std::string> listedAmong(const std::vector<LinuxDisk>& disks,
                                               const std::vector<std::string>& names) {
  std::map<std::string, std::string> found;
  for (const LinuxDisk& disk : disks) {
    if (std::find(names.begin(), names.end(), disk.Name) != names.end()) {
      found[disk.Name] = lineOf(disk);
    }
  }
  return found;
}

class LinuxDiskSourceTest : public LinuxDiskTest {
 protected:
  void TearDown() override {
    unsetenv("MEETVLAG_NO_UDEV");
    LinuxDiskTest::TearDown();
  }

  // Loop devices of these sizes, by kernel name.
  std::vector<std::string> makeLoops(const std::vector<uint64_t>& sectors) {
    std::vector<std::string> names;
    for (const uint64_t count : sectors) {
      const std::string device = makeLoop(count * Sector);
      if (device.empty()) return {};
      names.push_back(kernelName(device));
    }
    return names;
  }
};

// Without udev, or with MEETVLAG_NO_UDEV set, sysfs lists every disk with
// its size and number; a loop device has no transport and no names.
TEST_F(LinuxDiskSourceTest, SysfsListsTheDisksWhereUdevIsNotAsked) {
  const std::vector<std::string> loops = makeLoops({2048, 3000});
  ASSERT_EQ(loops.size(), 2U);
  setenv("MEETVLAG_NO_UDEV", "1", 1);
  EXPECT_FALSE(linuxUdevRuns());
  const std::map<std::string, std::string> listed =
      listedAmong(linuxListDisks(LinuxDiskSource::Auto), loops);
  ASSERT_EQ(listed.size(), 2U);
  const uint64_t sizes[] = {2048, 3000};
  for (size_t i = 0; i < loops.size(); ++i) {
    const std::string dev = readText("/sys/block/" + loops[i] + "/dev");
    EXPECT_EQ(listed.at(loops[i]),
              loops[i] + "|" + dev + "|" + std::to_string(sizes[i]) + "||||||fixed");
    LinuxDisk disk;
    ASSERT_TRUE(linuxDescribeDisk(loops[i], LinuxDiskSource::Auto, &disk));
    EXPECT_EQ(lineOf(disk), listed.at(loops[i]));
  }
  EXPECT_EQ(listedAmong(linuxListDisks(LinuxDiskSource::Sysfs), loops), listed);
  LinuxDisk gone;
  EXPECT_FALSE(linuxDescribeDisk("loop-none", LinuxDiskSource::Auto, &gone));
  // A fake sysfs is never mixed with the real udev's database.
  setenv("MEETVLAG_NO_UDEV", "", 1);
  setLinuxSysRootsForTest((Dir + "/sys").c_str(), (Dir + "/dev").c_str());
  EXPECT_FALSE(linuxUdevRuns());
  setLinuxSysRootsForTest(nullptr, nullptr);
}

// Where udev runs, it and sysfs list the same loop devices with the same
// numbers, sizes and transport. Skipped without udev's database.
TEST_F(LinuxDiskSourceTest, UdevAndSysfsListTheSameDisks) {
  if (!linuxUdevRuns()) GTEST_SKIP() << "udev does not run here (no /run/udev/control)";
  const std::vector<std::string> loops = makeLoops({2048, 4096, 1000});
  ASSERT_EQ(loops.size(), 3U);
  run("udevadm settle --timeout=10");
  std::map<std::string, std::string> fromUdev;
  for (int tries = 0; tries < 100; ++tries) {
    fromUdev = listedAmong(linuxListDisks(LinuxDiskSource::Udev), loops);
    if (fromUdev.size() == loops.size()) break;
    usleep(50000);
  }
  const std::map<std::string, std::string> fromSysfs =
      listedAmong(linuxListDisks(LinuxDiskSource::Sysfs), loops);
  ASSERT_EQ(fromSysfs.size(), loops.size());
  ASSERT_EQ(fromUdev.size(), loops.size()) << "udev did not finish with the loop devices";
  // Name, number, size and transport; the rest is udev's own.
  const auto firstFields = [](const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 4; ++field) at = line.find('|', at) + 1;
    return line.substr(0, at);
  };
  for (const std::string& name : loops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(firstFields(fromUdev.at(name)), firstFields(fromSysfs.at(name)));
  }
  EXPECT_EQ(listedAmong(linuxListDisks(LinuxDiskSource::Auto), loops), fromUdev);
}

// Runs body in a child with a mount namespace of its own, in which /dev
// and /run are fresh tmpfs mounts the caller fills (prepare), so that the
// child can see a udev database no other process sees. The child's text,
// or nullopt when the namespace could not be made.
std::optional<std::string> inPrivateSystem(const std::function<bool()>& prepare,
                                           const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const bool ready = unshare(CLONE_NEWNS) == 0 &&
                       mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0 &&
                       mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0 && prepare();
    if (!ready) _exit(77);
    const std::string text = body();
    const bool written =
        write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

bool makeNode(const std::string& path, const std::string& dev) {
  unsigned int high = 0;
  unsigned int low = 0;
  if (std::sscanf(dev.c_str(), "%u:%u", &high, &low) != 2) return false;
  return mknod(path.c_str(), S_IFBLK | 0600, makedev(high, low)) == 0;
}

bool writeWhole(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// The udev path on loop devices, with a database written for them in a
// namespace of the test's own: the database's names win, what it lacks
// comes from sysfs, a disk udev has not finished with is left to sysfs,
// and MEETVLAG_NO_UDEV leaves it all to sysfs.
TEST_F(LinuxDiskSourceTest, UdevDatabaseNamesTheDisk) {
  const std::vector<std::string> loops = makeLoops({2048, 3000, 4096});
  ASSERT_EQ(loops.size(), 3U);
  const std::string& named = loops[0];       // a full database entry
  const std::string& bare = loops[1];        // an entry without names
  const std::string& unfinished = loops[2];  // no entry: udev not done with it
  std::vector<std::string> devs;
  devs.reserve(loops.size());
  for (const std::string& name : loops) devs.push_back(readText("/sys/block/" + name + "/dev"));
  const std::string link = "/dev/disk/by-id/usb-SanDisk_Cruzer_Blade_4C530001-0:0";
  const auto prepare = [&]() {
    for (size_t i = 0; i < loops.size(); ++i) {
      if (!makeNode("/dev/" + loops[i], devs[i])) return false;
    }
    std::error_code error;
    fs::create_directories("/dev/disk/by-id", error);
    fs::create_directories("/run/udev/data", error);
    fs::create_symlink("../../" + named, link, error);
    fs::create_symlink("../../" + named, link + "-part1", error);
    fs::create_symlink("../../" + bare, "/dev/disk/by-id/usb-Stale_Link-0:0", error);
    return !error && writeWhole("/run/udev/control", "") &&
           writeWhole("/run/udev/data/b" + devs[0],
                      "S:disk/by-id/usb-SanDisk_Cruzer_Blade_4C530001-0:0\n"
                      "S:disk/by-id/usb-SanDisk_Cruzer_Blade_4C530001-0:0-part1\n"
                      "I:1000000\n"
                      "E:ID_BUS=ata\n"
                      "E:ID_VENDOR=SanDisk\n"
                      "E:ID_VENDOR_FROM_DATABASE=SanDisk Corp.\n"
                      "E:ID_MODEL=Cruzer_Blade\n"
                      "E:ID_MODEL_ENC=Cruzer\\x20Blade\\x20\\x20\n"
                      "E:ID_SERIAL_SHORT=4C530001\n") &&
           writeWhole("/run/udev/data/b" + devs[1], "I:1000000\nE:ID_VENDOR=Generic\n");
  };
  const auto body = [&]() {
    std::string text = linuxUdevRuns() ? "runs\n" : "not running\n";
    const std::map<std::string, std::string> listed =
        listedAmong(linuxListDisks(LinuxDiskSource::Udev), loops);
    for (const std::string& name : loops) {
      if (listed.count(name) != 0) text += "udev " + listed.at(name) + "\n";
    }
    for (const std::string& name : loops) {
      LinuxDisk disk;
      if (linuxDescribeDisk(name, LinuxDiskSource::Auto, &disk))
        text += "auto " + lineOf(disk) + "\n";
    }
    setenv("MEETVLAG_DRIVES", (",/dev/" + named).c_str(), 1);
    resetLinuxDriveList();
    DriveFacts facts{};
    if (platformDriveFacts(1, &facts)) {
      text += "facts " + facts.ById + "|" + facts.Vendor + "|" + facts.Model + "|" + facts.Serial +
              "|" + facts.Transport + "\n";
    }
    setenv("MEETVLAG_NO_UDEV", "1", 1);
    text += linuxUdevRuns() ? "forced: runs\n" : "forced: not running\n";
    LinuxDisk disk;
    if (linuxDescribeDisk(named, LinuxDiskSource::Auto, &disk))
      text += "forced " + lineOf(disk) + "\n";
    return text;
  };
  const std::optional<std::string> seen = inPrivateSystem(prepare, body);
  if (!seen) GTEST_SKIP() << "no mount namespace of our own here";
  const std::string udevNamed =
      named + "|" + devs[0] + "|2048|sata|" + link + "|SanDisk Corp.|Cruzer Blade|4C530001|fixed";
  // The stale link leads to the disk, but udev does not name it.
  const std::string udevBare = bare + "|" + devs[1] + "|3000|||Generic|||fixed";
  const std::string fromSysfs = unfinished + "|" + devs[2] + "|4096||||||fixed";
  const std::string expected =
      "runs\n"
      "udev " +
      udevNamed +
      "\n"
      "udev " +
      udevBare +
      "\n"
      "auto " +
      udevNamed +
      "\n"
      "auto " +
      udevBare +
      "\n"
      "auto " +
      fromSysfs +
      "\n"
      "facts " +
      link +
      "|SanDisk Corp.|Cruzer Blade|4C530001|sata\n"
      "forced: not running\n"
      "forced " +
      named + "|" + devs[0] + "|2048||" + link + "||||fixed\n";
  EXPECT_EQ(*seen, expected);
}

}  // namespace
