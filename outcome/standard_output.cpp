#include "outcome/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The errno of the first failed write; 0 while every write went through.
int WriteError = 0;

}  // namespace

bool writeOut(const std::string& text) {
  // Whatever stdio holds goes first, so that the order stays.
  if (WriteError == 0 && std::fflush(stdout) != 0) WriteError = errno != 0 ? errno : EIO;
  size_t done = 0;
  while (WriteError == 0 && done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      WriteError = n < 0 ? errno : EIO;
    }
  }
  return WriteError == 0;
}

bool outputWritten() {
  if (WriteError == 0 && std::fflush(stdout) != 0) WriteError = errno != 0 ? errno : EIO;
  if (WriteError == 0) return true;
  std::fprintf(stderr, "meetvlag: write error: %s\n", std::strerror(WriteError));
  return false;
}
