// The host calls behind record/platform.h, on both sources: the Linux one
// the program links and the portable one of the tests and the demo.
#include "record/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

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
