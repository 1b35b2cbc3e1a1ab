// Mounts and swap areas through libmount (see linux_disk/mounts.h).
#include "linux_disk/mounts.h"

#include <libmount/libmount.h>

#include <memory>

namespace {

struct TableFree {
  void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
  void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

using Table = std::unique_ptr<libmnt_table, TableFree>;

std::string textOf(const char* value) { return value == nullptr ? std::string() : value; }

// Calls each(fs) for every entry of a parsed table, first to last.
template <typename Each>
void forEachEntry(const Table& table, Each each) {
  if (!table) return;
  const std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
  if (!iter) return;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) each(fs);
}

Table parsed(int (*parse)(libmnt_table*, const char*), const char* file) {
  Table table(mnt_new_table());
  // libmount leaves out a line that does not parse, not the whole table.
  if (table && parse(table.get(), file) != 0) table.reset();
  return table;
}

}  // namespace

std::vector<LinuxMount> linuxMounts() {
  std::vector<LinuxMount> mounts;
  const Table table = parsed(mnt_table_parse_file, "/proc/self/mountinfo");
  forEachEntry(table, [&mounts](libmnt_fs* fs) {
    LinuxMount mount;
    mount.Device = mnt_fs_get_devno(fs);
    mount.Source = textOf(mnt_fs_get_source(fs));
    mount.Target = textOf(mnt_fs_get_target(fs));
    mounts.push_back(std::move(mount));
  });
  return mounts;
}

std::vector<std::string> linuxSwapNames() {
  std::vector<std::string> names;
  const Table table = parsed(mnt_table_parse_swaps, "/proc/swaps");
  forEachEntry(table, [&names](libmnt_fs* fs) {
    std::string name = textOf(mnt_fs_get_source(fs));
    if (!name.empty()) names.push_back(std::move(name));
  });
  return names;
}
