// One stick, one lock, whatever node reaches it, and the writes of others
// seen, on real loop devices. Needs root and losetup; skips otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/disk_backend.h"
#include "linux_disk/linux_disk.h"
#include "linux_disk/other_users.h"
#include "record/run_state.h"
#include "shell_and_pattern.h"

namespace {

using testkit::capture;
using testkit::run;

constexpr uint64_t Sector = 512;
constexpr uint64_t DiskBytes = 64ULL << 20;

void useDrives(const std::string& stick) {
  setenv("MEETVLAG_DRIVES", ("," + stick).c_str(), 1);
  resetLinuxDriveList();
}

// What a child gets, as another run on the same host would: it forgets the
// parent's claims first (the lock it shares is let go by its first lock).
template <typename Body>
int inChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    resetLinuxDriveList();
    _exit(body());
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One write in a process of its own, which opens target for it and ends.
pid_t writeOnce(const std::string& target, uint64_t lba) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    std::string data(Sector, 'w');
    const bool wrote =
        fd >= 0 && pwrite(fd, data.data(), Sector, static_cast<off_t>(lba * Sector)) ==
                       static_cast<ssize_t>(Sector);
    if (fd >= 0) close(fd);
    _exit(wrote ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? child : -1;
}

class KeepOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 ||
        !run("losetup --version")) {
      GTEST_SKIP() << "loop devices unavailable: needs root, /dev/loop-control and losetup";
    }
    char dir[] = "/tmp/keep_out_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Dir = dir;
  }

  void TearDown() override {
    for (int drive = 0; drive <= MaxDriveNumber; ++drive) platformForgetDrive(drive);
    platformUnlockStick();
    for (auto it = Loops.rbegin(); it != Loops.rend(); ++it) run("losetup -d " + *it);
    if (!Dir.empty()) run("rm -rf " + Dir);
    unsetenv("MEETVLAG_DRIVES");
    resetLinuxDriveList();
  }

  std::string file(const std::string& name, const std::string& first = "") {
    const std::string path = Dir + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool made = ftruncate(fd, static_cast<off_t>(DiskBytes)) == 0;
    if (!first.empty()) made = made && pwrite(fd, first.data(), first.size(), 0) > 0;
    close(fd);
    return made ? path : std::string();
  }

  std::string loop(const std::string& backing, const std::string& options = "") {
    std::string node = testkit::attachLoopDevice(backing, options);
    if (!node.empty()) Loops.push_back(node);
    return node;
  }

  // A disk with one partition from sector 2048 (losetup -P), and that
  // partition's node.
  bool partitioned(std::string* disk, std::string* partition) {
    std::string mbr(Sector, '\0');
    mbr[446 + 4] = static_cast<char>(0x83);
    const uint32_t start = 2048;
    const uint32_t sectors = DiskBytes / Sector - start;
    for (size_t i = 0; i < 4; ++i) {
      mbr[446 + 8 + i] = static_cast<char>((start >> (8 * i)) & 0xff);
      mbr[446 + 12 + i] = static_cast<char>((sectors >> (8 * i)) & 0xff);
    }
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xaa);
    *disk = loop(file("partitioned.img", mbr), "-P");
    if (disk->empty()) return false;
    *partition = *disk + "p1";
    if (access(partition->c_str(), F_OK) != 0) run("partx -a " + *disk);
    for (int look = 0; look < 100 && access(partition->c_str(), F_OK) != 0; ++look) usleep(20000);
    return access(partition->c_str(), F_OK) == 0;
  }

  std::string Dir;
  std::vector<std::string> Loops;
};

// Two nodes of one stick share its lock; the child is told who holds it.
TEST_F(KeepOutTest, TheStickLockIsOneWhateverNodeReachesIt) {
  const std::string image = file("stick.img");
  ASSERT_FALSE(image.empty());
  const std::string first = loop(image);
  const std::string second = loop(image);
  const std::string other = loop(file("other.img"));
  std::string disk;
  std::string partition;
  ASSERT_TRUE(partitioned(&disk, &partition));
  const std::string overPartition = loop(partition);
  ASSERT_FALSE(first.empty() || second.empty() || other.empty() || overPartition.empty());
  struct Row {
    const char* Name;
    std::string Held, Other;
  };
  const std::vector<Row> rows = {
      {"two loop devices over one file", first, second},
      {"a loop device and its file", first, image},
      {"the file and a loop device over it", image, second},
      {"a disk and a loop device over its partition", disk, overPartition},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    useDrives(row.Held);
    ASSERT_EQ(platformLockStick(1), 0);
    const pid_t self = getpid();
    EXPECT_EQ(inChild([&] {
                useDrives(row.Other);
                DriveInUse holder;
                if (platformLockStick(1, &holder) != EBUSY) return 1;
                return holder.Use == DriveBusy && holder.Pid == self ? 0 : 2;
              }),
              0);
    // Another stick is free meanwhile.
    EXPECT_EQ(inChild([&] {
                useDrives(other);
                return platformLockStick(1);
              }),
              0);
    platformUnlockStick();
    EXPECT_EQ(inChild([&] {
                useDrives(row.Other);
                return platformLockStick(1);
              }),
              0);
  }
}

TEST_F(KeepOutTest, ABusyClaimNamesTheProgramThatHoldsIt) {
  const std::string node = loop(file("stick.img"));
  ASSERT_FALSE(node.empty());
  useDrives(node);
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  const pid_t self = getpid();
  const std::string program = linuxProgramOf(self);
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(inChild([&] {
              useDrives(node);
              DriveInUse inUse;
              if (platformClaimDrive(1, &inUse) != DriveBusy) return 1;
              return inUse.Pid == self && inUse.Program == program ? 0 : 2;
            }),
            0);
}

TEST_F(KeepOutTest, AFlockHolderAndAnEndingProcessAreKnown) {
  const std::string path = file("lock");
  struct stat node {};
  ASSERT_EQ(stat(path.c_str(), &node), 0);
  EXPECT_EQ(linuxFlockHolder(node), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char state = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    pause();
    _exit(0);
  }
  char state = 'n';
  (void)!read(ready[0], &state, 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(state, 'y');
  EXPECT_EQ(linuxFlockHolder(node), holder);
  EXPECT_FALSE(linuxProcessIsEnding(holder));
  // Killed, and not yet reaped: a zombie holds nothing any more.
  kill(holder, SIGKILL);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(holder), &info, WEXITED | WNOWAIT);
  EXPECT_TRUE(linuxProcessIsEnding(holder));
  EXPECT_EQ(linuxFlockHolder(node), 0);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(linuxProcessIsEnding(holder)) << "a process that is gone";
}

// The run's own writes, a single sector on a 4 KiB disk too, are its own;
// one write by a process that opened the stick for a moment is seen,
// through the node, another loop device over the file, or the file.
TEST_F(KeepOutTest, AWriterThatCameAndWentIsSeen) {
  const std::string image = file("stick.img");
  const std::string node = loop(image);
  const std::string second = loop(image);
  const std::string large = loop(file("large.img"), "--sector-size 4096");
  const std::string plain = file("plain.img");
  ASSERT_FALSE(node.empty() || second.empty() || large.empty() || plain.empty());
  struct Row {
    const char* Name;
    std::string Drive, Writer;
    bool Named;  // the writer's PID is known (an event on the file)
  };
  const std::vector<Row> rows = {
      {"through the node", node, node, false},
      {"through another loop device", node, second, false},
      {"into the file behind it", node, image, true},
      {"on a 4 KiB disk", large, large, false},
      {"into an image", plain, plain, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    useDrives(row.Drive);
    ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
    std::string sectors(8 * Sector, 'r');
    for (const uint64_t lba : {1U, 9U, 100U, 4095U, 70000U}) {
      ASSERT_EQ(platformTransfer(1, lba, 1, reinterpret_cast<uint8_t*>(sectors.data()), true),
                StatusOk);
    }
    ASSERT_EQ(platformTransfer(1, 200, 8, reinterpret_cast<uint8_t*>(sectors.data()), true),
              StatusOk);
    EXPECT_EQ(platformOthersOnDrive(1, nullptr), DriveFree) << "the run's own writes";
    const pid_t writer = writeOnce(row.Writer, 3000);
    ASSERT_GT(writer, 0);
    DriveInUse inUse;
    EXPECT_EQ(platformOthersOnDrive(1, &inUse), DriveWritten);
    if (row.Named) {
      EXPECT_EQ(inUse.Pid, writer);
    }
    // Seen once, it stays seen for the run.
    EXPECT_EQ(platformOthersOnDrive(1, nullptr), DriveWritten);
    platformForgetDrive(1);
  }
}

// While the run has let go of the stick (the re-plug) a write is no
// write of the test; while it holds it again, one is.
TEST_F(KeepOutTest, OnlyWritesWhileTheStickIsClaimedCount) {
  const std::string node = loop(file("stick.img"));
  ASSERT_FALSE(node.empty());
  useDrives(node);
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  platformReleaseDrive(1);
  ASSERT_GT(writeOnce(node, 5), 0);
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(platformOthersOnDrive(1, nullptr), DriveFree);
  ASSERT_GT(writeOnce(node, 6), 0);
  platformReleaseDrive(1);
  ASSERT_EQ(platformClaimDrive(1, nullptr), DriveFree);
  EXPECT_EQ(platformOthersOnDrive(1, nullptr), DriveWritten) << "kept across the release";
}

}  // namespace
