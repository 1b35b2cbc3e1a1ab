// The host's calls behind record/platform.h, on Linux.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/random.h>
#include <sys/types.h>

#include <cstring>

#include "record/platform.h"

bool platformPunchHole(int fd, int64_t offset, uint64_t bytes) {
  return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                   static_cast<off_t>(bytes)) == 0;
}

bool platformRandomBytes(void* data, size_t bytes) {
  return getrandom(data, bytes, GRND_NONBLOCK) == static_cast<ssize_t>(bytes);
}

const char* platformErrorName(int error) { return strerrorname_np(error); }
