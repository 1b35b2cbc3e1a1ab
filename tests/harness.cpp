/*
 * Reads the screen model, the simulated drives and the transfer trace back as plain values for
 * tests to compare, and builds the drives, key scripts and journal files that tests start from.
 * Text searches go through screenRow, so they match within a single row. Drive contents are
 * compared by sector through simPeek, while transfersOf and probedSectors rely on the order of
 * SimTrace. The journal helpers rewrite a file at its own path and abort the process if it is too
 * short, so a bad fixture can't pass for a result.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "console/console.h"
#include "console/screen_model.h"
#include "record/le_bytes.h"
#include "record/mix.h"
#include "undo/journal_format.h"

std::string screenRow(int row) {
  std::string text;
  for (int column = 1; column <= 80; ++column)
    text += static_cast<char>(cellCharacter(row, column));
  return text;
}

int screenColour(int row, int column) { return cellColour(row, column); }
int screenForeground(int row, int column) { return cellColour(row, column) & 15; }

std::string screenText() {
  std::string text;
  for (int row = 1; row <= 25; ++row) text += screenRow(row) + "\n";
  return text;
}

int findRow(const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (screenRow(row).find(text) != std::string::npos) return row;
  }
  return 0;
}

uint64_t firstChangedSector(const SimDrive& drive, const std::vector<uint64_t>& except) {
  for (uint64_t physical : simChangedSectors(drive)) {
    bool excused = false;
    for (uint64_t e : except) excused = excused || e == physical;
    if (!excused) return physical;
  }
  return ~uint64_t{0};
}

void putUserData(SimDrive& drive, uint64_t first, uint64_t count) {
  for (uint64_t s = first; s < first + count; ++s) {
    std::array<uint8_t, 512> data{};
    // Byte i is s * 7 + 1 + i modulo 256: sector 0 starts 1, 2, 3 and sector 1 starts 8, 9, 10.
    // Sectors 256 apart hold the same bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(s * 7 + 1 + i);
    drive.Flash[s] = data;
  }
}

std::set<uint64_t> sectorsFrom(uint64_t first, uint64_t count) {
  std::set<uint64_t> sectors;
  for (uint64_t s = first; s < first + count; ++s) sectors.insert(s);
  return sectors;
}

// Holds 512 bytes for each reported sector, so a stick of 1000000 sectors takes 512 MB.
std::vector<std::array<uint8_t, 512>> contentOf(const SimDrive& drive) {
  std::vector<std::array<uint8_t, 512>> all;
  all.reserve(drive.ReportedSectors);
  for (uint64_t s = 0; s < drive.ReportedSectors; ++s) all.push_back(simPeek(drive, s));
  return all;
}

std::vector<uint64_t> changedSectors(const SimDrive& drive,
                                     const std::vector<std::array<uint8_t, 512>>& before) {
  std::vector<uint64_t> changed;
  for (uint64_t s = 0; s < before.size(); ++s) {
    if (simPeek(drive, s) != before[s]) changed.push_back(s);
  }
  return changed;
}

SimDrive soundStick(uint64_t sectors) {
  SimDrive drive;
  drive.Present = true;
  drive.ReportedSectors = sectors;
  // The partition takes all after the first 2048 sectors: 1000000 gives 997952. A size below 2048
  // would wrap around in the unsigned subtraction.
  drive.Sector0 = simMbr(2048, static_cast<uint32_t>(sectors - 2048));
  drive.Seed = sectors;
  return drive;
}

SimDrive limboStick(uint64_t reported, uint64_t real) {
  SimDrive drive = soundStick(reported);
  // The partition table still covers the reported size; only RealSectors differs from a sound
  // stick.
  drive.RealSectors = real;
  return drive;
}

std::vector<ScriptStep> keysOf(std::initializer_list<std::string> keys) {
  std::vector<ScriptStep> steps;
  for (const std::string& key : keys) steps.push_back({key, nullptr});
  return steps;
}

std::vector<ScriptStep> testFirstStick(const std::string& repair, const std::string& second) {
  std::vector<ScriptStep> steps = keysOf({"\r", "j", " ", repair});
  if (!second.empty()) steps.push_back({second, nullptr});
  steps.push_back({"x", nullptr});
  return steps;
}

// Gives one entry per transfer, its first sector, however many sectors it moved; repeats stay in.
std::vector<uint64_t> transfersOf(int drive, bool write) {
  std::vector<uint64_t> sectors;
  for (const SimTransfer& t : SimTrace) {
    if (t.Drive == drive && t.Write == write) sectors.push_back(t.Lba);
  }
  return sectors;
}

std::vector<uint64_t> probedSectors(int drive) {
  std::vector<uint64_t> probed;
  std::vector<SimTransfer> own;
  for (const SimTransfer& t : SimTrace) {
    // Transfers of other drives in between would break up the five-step pattern, so they are
    // filtered out first.
    if (t.Drive == drive) own.push_back(t);
  }
  // read p, write p, read 0, read p, write p
  for (size_t i = 0; i + 4 < own.size(); ++i) {
    const SimTransfer* t = &own[i];
    uint64_t p = t[0].Lba;
    bool single = t[0].Count == 1 && t[1].Count == 1 && t[3].Count == 1 && t[4].Count == 1;
    // The read of sector 0 may have any length, so its Count isn't checked. Sectors 0 and 1 are
    // never reported as probed.
    if (single && p > 1 && !t[0].Write && t[1].Write && t[1].Lba == p && !t[2].Write &&
        t[2].Lba == 0 && !t[3].Write && t[3].Lba == p && t[4].Write && t[4].Lba == p) {
      probed.push_back(p);
      // Together with the loop's own step this passes all five transfers, so the closing read and
      // write of p can't open another match.
      i += 4;
    }
  }
  return probed;
}

std::string sizeLine(const std::string& megabytes) {
  std::string line = "  - Het gerapporteerde aantal MB: " + megabytes;
  // The text before the number takes 34 columns, which leaves 14 for megabytes; anything longer is
  // cut off.
  line.resize(48, ' ');
  line += "Deze testen? (j/n)";
  line.resize(80, ' ');
  return line;
}

int countRows(const std::string& text) {
  int count = 0;
  for (int row = 1; row <= 25; ++row) count += screenRow(row).find(text) != std::string::npos;
  return count;
}

int countGlyphs(int row, uint8_t glyph) {
  std::string text = screenRow(row);
  // The cast matters for glyphs above 127: where char is signed, the row holds them as negative
  // values.
  return static_cast<int>(std::count(text.begin(), text.end(), static_cast<char>(glyph)));
}

std::string padded(const std::string& text) {
  std::string row = text;
  row.resize(80, ' ');
  return row;
}

void rewriteJournalHeader(const std::string& path, const std::function<void(uint8_t*)>& change) {
  constexpr size_t ChecksumAt = 504;
  uint8_t header[512];
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    std::abort();
  }
  change(header);
  // The checksum covers the first 504 bytes and must come after the change; whatever the change
  // put in the last eight bytes is overwritten.
  putLe64(header + ChecksumAt, mixBits(fnv1a(header, ChecksumAt)));
  if (pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) std::abort();
  close(fd);
}

namespace {

// Removes the bytes from up to but not including to. A file that can't be opened reads as empty
// and aborts at the size check.
void dropBytes(const std::string& path, size_t from, size_t to) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  in.close();
  if (bytes.size() < to) std::abort();
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void dropSampleBlock(const std::string& path) { dropBytes(path, 512, JournalHeadBytes); }

void dropTallyPage(const std::string& path) { dropBytes(path, 1024, JournalHeadBytes); }

void pokeVolumeStart(SimDrive& drive, uint64_t lba) {
  std::array<uint8_t, 512> boot = simPeek(drive, lba);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  simPoke(drive, lba, boot.data());
}
