// The host's calls behind record/platform.h for the tests and the demo,
// in portable C++: the standard library's random device, the names of the
// common errno values.
#include <cerrno>
#include <random>

#include "record/platform.h"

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
