// Other processes and stacked loop devices on a disk, and the host-wide
// stick lock, on real loop devices. Needs root and losetup; skips otherwise.
#include "linux_disk/other_users.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell_and_pattern.h"

namespace {

using testkit::capture;

uint64_t deviceOf(const std::string& node) {
  struct stat info {};
  return stat(node.c_str(), &info) == 0 ? info.st_rdev : 0;
}

// A child that holds node open with flags until it is killed.
pid_t holdOpen(const std::string& node, int flags) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int fd = open(node.c_str(), flags | O_CLOEXEC);
    const char state = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &state, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char state = 'n';
  (void)!read(ready[0], &state, 1);
  close(ready[0]);
  if (state != 'y') {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

void stop(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

class OtherUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "loop devices unavailable: needs root and /dev/loop-control";
    }
    char dir[] = "/tmp/other_users_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Dir = dir;
    ASSERT_EQ(std::system(("truncate -s 64M " + Dir + "/disk.img").c_str()), 0);
    Disk = attach(Dir + "/disk.img");
    ASSERT_FALSE(Disk.empty());
  }

  void TearDown() override {
    for (const pid_t child : Children) stop(child);
    linuxUnlockStick();
    for (auto it = Loops.rbegin(); it != Loops.rend(); ++it) {
      (void)!std::system(("losetup -d " + *it + " 2>/dev/null").c_str());
    }
    if (!Dir.empty()) (void)!std::system(("rm -rf " + Dir).c_str());
  }

  std::string attach(const std::string& backing) {
    std::string node = testkit::attachLoopDevice(backing, "");
    if (!node.empty()) Loops.push_back(node);
    return node;
  }

  std::string Dir;
  std::string Disk;
  std::vector<std::string> Loops;
  std::vector<pid_t> Children;
};

// Tools of other tests (losetup, blkid) open a loop device for a moment:
// no writer is there once none has been seen for a while.
bool noLastingWriter(const std::vector<uint64_t>& family) {
  for (int look = 0; look < 50; ++look) {
    if (linuxWritersOf(family).empty()) return true;
    usleep(20000);
  }
  return false;
}

// The writers of family that are this process, whatever else looks in.
std::vector<DiskWriter> writersThatAre(const std::vector<uint64_t>& family, pid_t pid) {
  std::vector<DiskWriter> found;
  for (const DiskWriter& writer : linuxWritersOf(family)) {
    if (writer.Pid == pid) found.push_back(writer);
  }
  return found;
}

TEST_F(OtherUsersTest, WritersAreFoundReadersAreNot) {
  const std::vector<uint64_t> family{deviceOf(Disk)};
  EXPECT_TRUE(noLastingWriter(family));

  const pid_t reader = holdOpen(Disk, O_RDONLY);
  ASSERT_GT(reader, 0);
  Children.push_back(reader);
  EXPECT_TRUE(writersThatAre(family, reader).empty()) << "a reader changes nothing";
  EXPECT_TRUE(noLastingWriter(family)) << "a reader changes nothing";

  struct Row {
    const char* Name;
    int Flags;
  };
  for (const Row& row :
       {Row{"read-write", O_RDWR}, Row{"write-only", O_WRONLY}, Row{"direct", O_RDWR | O_DIRECT}}) {
    const pid_t writer = holdOpen(Disk, row.Flags);
    ASSERT_GT(writer, 0) << row.Name;
    const std::vector<DiskWriter> found = writersThatAre(family, writer);
    stop(writer);
    ASSERT_EQ(found.size(), 1U) << row.Name;
    EXPECT_EQ(found[0].Pid, writer) << row.Name;
    EXPECT_FALSE(found[0].Program.empty()) << row.Name;
    EXPECT_EQ(found[0].Node, Disk) << row.Name;
  }

  // This process's own descriptors are its own business.
  const int own = open(Disk.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(writersThatAre(family, getpid()).empty());
  EXPECT_TRUE(noLastingWriter(family));
  close(own);
}

TEST_F(OtherUsersTest, LoopDevicesStackedOnTheDiskAreFound) {
  const std::vector<uint64_t> family{deviceOf(Disk)};
  EXPECT_TRUE(linuxLoopsOver(family).empty());
  // Also with an offset, as `losetup -o` over a partition's start.
  const std::string over = capture("losetup --show -f -o 1048576 " + Disk);
  ASSERT_EQ(over.rfind("/dev/loop", 0), 0U);
  Loops.push_back(over);
  const std::vector<std::string> loops = linuxLoopsOver(family);
  ASSERT_EQ(loops.size(), 1U);
  EXPECT_EQ("/dev/" + loops[0], over);
  // A loop over an image is not one over the disk.
  EXPECT_TRUE(linuxLoopsOver({deviceOf(over)}).empty());
}

// The lock taken in a child, as another run would: 0 or its errno.
int lockInChild(const std::string& key) {
  const pid_t child = fork();
  if (child == 0) _exit(linuxLockStick(key));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OtherUsersTest, OneRunPerStickAndTheLockFileGoesWithIt) {
  const std::string key = "test-stick " + Dir;
  const std::string path = linuxStickLockPath(key);
  ASSERT_EQ(linuxLockStick(key), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(lockInChild(key), EBUSY);
  EXPECT_EQ(lockInChild(key + " other"), 0) << "another stick is free";
  linuxUnlockStick();
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "no lock files pile up";
  // A run killed with its lock leaves the file, unlocked: the next one
  // takes it, and removes it at its end.
  EXPECT_EQ(lockInChild(key), 0);
  ASSERT_EQ(linuxLockStick(key), 0);
  linuxUnlockStick();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(OtherUsersTest, ARunWaitingOnTheOldFileDoesNotSlipIn) {
  const std::string key = "test-gap " + Dir;
  const std::string path = linuxStickLockPath(key);
  ASSERT_EQ(linuxLockStick(key), 0);
  // Another run opened the file before this one let go, and locks it after.
  const int early = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(early, 0);
  linuxUnlockStick();
  ASSERT_EQ(flock(early, LOCK_EX | LOCK_NB), 0);
  // Holding the removed file is holding nothing: a third run gets the lock.
  EXPECT_EQ(lockInChild(key), 0);
  close(early);
}

TEST_F(OtherUsersTest, APlantedLinkIsNotFollowed) {
  const std::string key = "test-link " + Dir;
  const std::string path = linuxStickLockPath(key);
  const std::string target = Dir + "/target";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(linuxLockStick(key), ELOOP);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was created through the link";
  unlink(path.c_str());
}

}  // namespace
