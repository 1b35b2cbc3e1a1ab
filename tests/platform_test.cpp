// The host calls behind record/platform.h, on both sources: the Linux one
// the program links and the portable one of the tests and the demo.
#include "record/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t FileBytes = 1024 * 1024;

struct HoleFile {
  std::string Path;
  int Fd = -1;
  HoleFile() {
    char name[] = "/tmp/meetvlag-platform-XXXXXX";
    Fd = mkstemp(name);
    Path = name;
    std::vector<uint8_t> full(FileBytes, 0xA5);
    if (Fd >= 0 && pwrite(Fd, full.data(), full.size(), 0) != static_cast<ssize_t>(FileBytes)) {
      close(Fd);
      Fd = -1;
    }
    if (Fd >= 0) fsync(Fd);
  }
  ~HoleFile() {
    if (Fd >= 0) close(Fd);
    unlink(Path.c_str());
  }
};

// A released range reads as zeros and the file keeps its size, whether
// its space went back or zeros were written.
TEST(Platform, aPunchedRangeReadsAsZerosAndTheFileKeepsItsSize) {
  struct Row {
    int64_t Offset;
    uint64_t Bytes;
  };
  for (Row row : {Row{0, 4096}, Row{4096, 65536}, Row{512, 1000}, Row{65536, FileBytes - 65536},
                  Row{FileBytes - 4096, 65536}}) {
    SCOPED_TRACE(row.Offset);
    HoleFile file;
    ASSERT_GE(file.Fd, 0);
    struct stat before {};
    ASSERT_EQ(fstat(file.Fd, &before), 0);
    ASSERT_TRUE(platformPunchHole(file.Fd, row.Offset, row.Bytes));
    struct stat after {};
    ASSERT_EQ(fstat(file.Fd, &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
#ifdef MEETVLAG_PLATFORM_LINUX
    // Whole 4 KiB blocks inside the range give their space back.
    if (row.Bytes >= 65536) {
      EXPECT_LT(after.st_blocks, before.st_blocks);
    }
#endif
    std::vector<uint8_t> read(FileBytes);
    ASSERT_EQ(pread(file.Fd, read.data(), read.size(), 0), static_cast<ssize_t>(FileBytes));
    for (size_t i = 0; i < FileBytes; ++i) {
      bool inside = static_cast<int64_t>(i) >= row.Offset &&
                    static_cast<uint64_t>(static_cast<int64_t>(i) - row.Offset) < row.Bytes;
      ASSERT_EQ(read[i], inside ? 0 : 0xA5) << "byte " << i;
    }
  }
}

TEST(Platform, aPunchOnNoFileFails) { EXPECT_FALSE(platformPunchHole(-1, 0, 4096)); }

TEST(Platform, randomBytesDifferFromCallToCall) {
  uint64_t first = 0;
  uint64_t second = 0;
  ASSERT_TRUE(platformRandomBytes(&first, sizeof first));
  ASSERT_TRUE(platformRandomBytes(&second, sizeof second));
  EXPECT_NE(first, second);
}

TEST(Platform, theErrorsARunMeetsHaveTheirNames) {
  struct Row {
    int Error;
    const char* Name;
  };
  for (Row row :
       {Row{EIO, "EIO"}, Row{ENOSPC, "ENOSPC"}, Row{EACCES, "EACCES"}, Row{EBUSY, "EBUSY"},
        Row{EROFS, "EROFS"}, Row{ENXIO, "ENXIO"}, Row{ETIMEDOUT, "ETIMEDOUT"}}) {
    const char* name = platformErrorName(row.Error);
    ASSERT_NE(name, nullptr) << row.Name;
    EXPECT_STREQ(name, row.Name);
  }
  EXPECT_EQ(platformErrorName(-1), nullptr);
  EXPECT_EQ(platformErrorName(100000), nullptr);
}

}  // namespace
