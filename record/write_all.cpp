/*
 * Repeats write or pwrite until *done reaches bytes; an offset of 0 or more moves along with
 * *done.
 */
#include "record/write_all.h"

#include <unistd.h>

#include <cerrno>

int writeAll(int fd, const uint8_t* data, size_t bytes, int64_t offset, size_t* done) {
  while (*done < bytes) {
    const ssize_t n = offset < 0 ? write(fd, data + *done, bytes - *done)
                                 : pwrite(fd, data + *done, bytes - *done,
                                          static_cast<off_t>(offset + static_cast<int64_t>(*done)));
    if (n > 0) {
      *done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A return of 0 ends the loop too, which could otherwise spin forever.
      return n < 0 ? errno : WriteTookNothing;
    }
  }
  return 0;
}
