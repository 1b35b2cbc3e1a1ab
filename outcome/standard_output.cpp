#include "outcome/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "record/write_all.h"

namespace {

// The errno of the first failed write; 0 while every write went through.
int WriteError = 0;

}  // namespace

bool writeOut(const std::string& text) {
  // Whatever stdio holds goes first, so that the order stays.
  if (WriteError == 0 && std::fflush(stdout) != 0) WriteError = errno != 0 ? errno : EIO;
  if (WriteError == 0) {
    size_t done = 0;
    const int failed = writeAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()),
                                text.size(), -1, &done);
    if (failed != 0) WriteError = failed > 0 ? failed : EIO;
  }
  return WriteError == 0;
}

bool outputWritten() {
  if (WriteError == 0 && std::fflush(stdout) != 0) WriteError = errno != 0 ? errno : EIO;
  if (WriteError == 0) return true;
  std::fprintf(stderr, "meetvlag: write error: %s\n", std::strerror(WriteError));
  return false;
}
