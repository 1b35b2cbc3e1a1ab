// The host's calls behind record/platform.h, on Linux.
#include <sys/random.h>
#include <sys/types.h>

#include <cstring>

#include "record/platform.h"

bool platformRandomBytes(void* data, size_t bytes) {
  return getrandom(data, bytes, GRND_NONBLOCK) == static_cast<ssize_t>(bytes);
}

const char* platformErrorName(int error) { return strerrorname_np(error); }
