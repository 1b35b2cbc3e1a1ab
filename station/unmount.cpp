/*
 * Frees a disk for testing by unmounting what is mounted from it. unmountDisk reduces the node to
 * its whole disk's kernel name through sysfs, mountsOf picks the mounts whose source reduces to
 * the same name, and these are undone in reverse, stopping at the first failure.
 */
#include "station/unmount.h"

#include <libmount/libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The kernel name of the whole disk behind a block device number.
std::string wholeDiskName(dev_t device) {
  std::string sys =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char resolved[PATH_MAX];
  if (realpath(sys.c_str(), resolved) == nullptr) return "";
  std::string path = resolved;
  struct stat info {};
  // Only a partition's directory has a "partition" file. There the last part is dropped:
  // ".../sdb/sdb1" becomes ".../sdb", which yields "sdb".
  if (stat((path + "/partition").c_str(), &info) == 0) path = path.substr(0, path.rfind('/'));
  return path.substr(path.rfind('/') + 1);
}

std::string diskNameOf(const std::string& path) {
  struct stat info {};
  // Sources such as "tmpfs" are no block devices and give an empty name.
  if (stat(path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return "";
  return wholeDiskName(info.st_rdev);
}

// The mount points of the disk, in the order they were mounted.
std::vector<std::string> mountsOf(const std::string& disk) {
  std::vector<std::string> targets;
  libmnt_table* table = mnt_new_table();
  if (table == nullptr || mnt_table_parse_mtab(table, nullptr) != 0) {
    mnt_unref_table(table);
    return targets;
  }
  libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
  libmnt_fs* fs = nullptr;
  while (iter != nullptr && mnt_table_next_fs(table, iter, &fs) == 0) {
    const char* source = mnt_fs_get_srcpath(fs);
    const char* target = mnt_fs_get_target(fs);
    if (source == nullptr || target == nullptr) continue;
    // The disk name must not be empty, or sources without a device would match; unmountDisk sees
    // to that.
    if (diskNameOf(source) == disk) targets.emplace_back(target);
  }
  mnt_free_iter(iter);
  mnt_unref_table(table);
  return targets;
}

}  // namespace

int unmountDisk(const std::string& node, std::vector<std::string>* unmounted,
                std::string* problem) {
  unmounted->clear();
  std::string disk = diskNameOf(node);
  if (disk.empty()) return 0;
  std::vector<std::string> targets = mountsOf(disk);
  // Backwards, because a mount inside another came later and keeps the outer one busy.
  for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
    libmnt_context* context = mnt_new_context();
    if (context == nullptr) {
      *problem = "cannot unmount " + *target + ": out of memory";
      return ENOMEM;
    }
    mnt_context_set_target(context, target->c_str());
    int status = mnt_context_umount(context);
    int error = status == 0 ? 0 : mnt_context_get_syscall_errno(context);
    // A failure without a system call leaves no errno; EIO keeps it from being returned as 0.
    if (status != 0 && error == 0) error = EIO;
    mnt_free_context(context);
    if (status != 0) {
      *problem = "cannot unmount " + *target + ": " + std::strerror(error);
      return error;
    }
    unmounted->push_back(*target);
  }
  return 0;
}
