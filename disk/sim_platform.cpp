// The host's calls behind record/platform.h for the tests and the demo,
// in portable C++ and POSIX: zeros written where Linux punches a hole, the
// standard library's random device, the names of the common errno values.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "record/platform.h"

bool platformPunchHole(int fd, int64_t offset, uint64_t bytes) {
  static const char zeros[4096] = {};
  // As a punched hole, the zeros never make the file longer.
  struct stat file {};
  if (fstat(fd, &file) != 0 || offset < 0) return false;
  if (offset >= file.st_size) return true;
  bytes = std::min<uint64_t>(bytes, static_cast<uint64_t>(file.st_size - offset));
  while (bytes > 0) {
    size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof zeros));
    ssize_t n = pwrite(fd, zeros, piece, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

bool platformRandomBytes(void* data, size_t bytes) {
  try {
    std::random_device source;
    auto* out = static_cast<unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(source());
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

struct ErrorName {
  int Error;
  const char* Name;
};

constexpr ErrorName ErrorNames[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},         {EINTR, "EINTR"},
    {EIO, "EIO"},       {ENXIO, "ENXIO"},           {EBADF, "EBADF"},
    {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},         {EACCES, "EACCES"},
    {EFAULT, "EFAULT"}, {EBUSY, "EBUSY"},           {EEXIST, "EEXIST"},
    {ENODEV, "ENODEV"}, {EINVAL, "EINVAL"},         {ENOSPC, "ENOSPC"},
    {ESPIPE, "ESPIPE"}, {EROFS, "EROFS"},           {ETIMEDOUT, "ETIMEDOUT"},
    {ENOSYS, "ENOSYS"}, {EOPNOTSUPP, "EOPNOTSUPP"}, {EOVERFLOW, "EOVERFLOW"},
};

}  // namespace

const char* platformErrorName(int error) {
  for (const ErrorName& entry : ErrorNames) {
    if (entry.Error == error) return entry.Name;
  }
  return nullptr;
}
