// The one loop that writes a whole buffer to a descriptor, again after a
// signal cut a write short.
#pragma once

#include <cstddef>
#include <cstdint>

// A write that took nothing and named no error.
constexpr int WriteTookNothing = -1;

// Writes bytes from data to fd at offset (at the file's position when offset
// is negative), counting what went in *done (which it starts from, so that a
// caller can go on after a failure it handles). 0 when all is written, else
// the errno of the failed write or WriteTookNothing.
int writeAll(int fd, const uint8_t* data, size_t bytes, int64_t offset, size_t* done);
