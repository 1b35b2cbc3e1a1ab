// Small helpers shared by the tests on real loop devices: a shell command's
// output, a loop device over a file, and sector content that tells sectors
// and passes apart.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testkit {

// The command's standard output, trailing blanks and newlines cut; its
// standard error is dropped. exitCode gets what pclose gives.
inline std::string capture(const std::string& command, int* exitCode = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (exitCode != nullptr) *exitCode = -1;
    return output;
  }
  std::array<char, 256> chunk{};
  size_t got = 0;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
  const int status = pclose(pipe);
  if (exitCode != nullptr) *exitCode = status;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

inline bool run(const std::string& command) {
  int exitCode = 0;
  capture(command, &exitCode);
  return exitCode == 0;
}

// A free loop device over file, attached with losetup's options; "" when
// none could be had. Another process may take the free device between
// lookup and attach, so it is tried a few times. A read-only flag an
// earlier user left survives detach and attach: cleared unless the options
// ask for a read-only device.
inline std::string attachLoopDevice(const std::string& file, const std::string& options) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int exitCode = 0;
    std::string command = "losetup -f --show ";
    command += options;
    command += ' ';
    command += file;
    std::string device = capture(command, &exitCode);
    if (exitCode == 0 && device.rfind("/dev/loop", 0) == 0) {
      if (options.find("-r") == std::string::npos) run("blockdev --setrw " + device);
      return device;
    }
    usleep(100000);
  }
  return {};
}

// Content that differs per sector and per pass, so a sector landing at the
// wrong place, or an old pass, is told apart.
inline std::vector<uint8_t> pattern(uint64_t lba, uint64_t count, uint8_t pass,
                                    uint64_t sectorBytes = 512) {
  std::vector<uint8_t> data(count * sectorBytes);
  for (uint64_t i = 0; i < data.size(); ++i) {
    const uint64_t sector = lba + i / sectorBytes;
    data[i] =
        static_cast<uint8_t>((sector * 131) ^ (sector >> 8) ^ (i % sectorBytes) ^ (pass * 37U));
  }
  return data;
}

}  // namespace testkit
