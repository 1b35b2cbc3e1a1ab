#include "undo/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "disk/disk_backend.h"
#include "record/mix.h"
#include "record/write_all.h"

namespace {

constexpr int64_t BlockBytes = JournalBlockBytes;
// Room kept free beside the largest step's content.
constexpr uint64_t RoomToSpare = 1024 * 1024;

struct Journal {
  int Fd = -1;
  Text Path;
  int64_t End = 0;
  int64_t Tally = 0;  // what its tally block says; -1 when a write of it failed
};

Journal Own;

// The latest creation time of the journals found left, by their headers.
uint64_t NewestLeftCreated = 0;

bool writeAllAt(int fd, const uint8_t* data, uint64_t bytes, int64_t offset) {
  size_t done = 0;
  return writeAll(fd, data, bytes, offset, &done) == 0;
}

bool writeTally(int64_t end) {
  uint8_t block[BlockBytes];
  formatJournalTally(end, block);
  bool written = writeAllAt(Own.Fd, block, BlockBytes, JournalTallyAt);
  Own.Tally = written ? end : -1;
  return written;
}

// mkdir -p, each new level private to its owner. False with errno.
bool makeDirectories(const Text& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    Text part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == Text::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// A folder above the directory: whoever may rename entries in it could
// move the directory away and put another in its place. Root's or ours,
// and writable by no one else, unless sticky (as /tmp is); a group that
// is root's or ours may write to it.
bool isSafeAncestor(const struct stat& info) {
  if (!S_ISDIR(info.st_mode) || (info.st_uid != 0 && info.st_uid != geteuid())) return false;
  if ((info.st_mode & S_ISVTX) != 0) return true;
  bool groupOurs = info.st_gid == 0 || info.st_gid == getegid();
  return (info.st_mode & S_IWOTH) == 0 && ((info.st_mode & S_IWGRP) == 0 || groupOurs);
}

// The directory holds other people's data only for its owner: it must be
// ours, a real directory, writable by nobody else, and so must stay where
// it is: every folder above it, as the links resolve, is safe too.
bool isPrivateDirectory(const Text& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != geteuid() || (info.st_mode & 022) != 0) return false;
  char* resolved = realpath((path + "/..").c_str(), nullptr);
  if (resolved == nullptr) return false;
  Text above = resolved;
  std::free(resolved);
  for (;;) {
    if (lstat(above.empty() ? "/" : above.c_str(), &info) != 0 || !isSafeAncestor(info)) {
      return false;
    }
    if (above.empty() || above == "/") return true;
    above.resize(above.rfind('/'));
  }
}

bool isJournalName(const char* name) {
  size_t length = std::strlen(name);
  return std::strncmp(name, "meetvlag-", 9) == 0 && length > 17 &&
         std::strcmp(name + length - 8, ".journal") == 0;
}

// "/" stays "", so that the folder below it reads "/.local", not "//.local".
Text withoutTrailingSlashes(Text path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// The state directory, made when it is missing; "" when it cannot be
// made or is not ours alone, with why in *problem.
Text usableDirectory(JournalProblem* problem) {
  Text directory = journalDirectory();
  *problem = JournalProblem{JournalNoDirectory, directory, 0};
  const char* chosen = std::getenv("MEETVLAG_STATE_DIR");
  if (directory.empty() && chosen != nullptr && chosen[0] != '\0') {
    *problem = JournalProblem{JournalDirectoryRelative, chosen, 0};
  }
  if (directory.empty()) return "";
  if (!makeDirectories(directory)) {
    *problem = JournalProblem{JournalDirectoryUnusable, directory, errno};
    return "";
  }
  if (!isPrivateDirectory(directory)) {
    *problem = JournalProblem{JournalDirectoryShared, directory, 0};
    return "";
  }
  return directory;
}

}  // namespace

Text journalDirectory() {
  const char* chosen = std::getenv("MEETVLAG_STATE_DIR");
  // A relative one would depend on where the run was started: none then.
  if (chosen != nullptr && chosen[0] != '\0') return chosen[0] == '/' ? chosen : "";
  if (geteuid() == 0) return "/var/lib/meetvlag";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return withoutTrailingSlashes(state) + "/meetvlag";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return withoutTrailingSlashes(home) + "/.local/state/meetvlag";
  }
  return "";
}

bool openJournal(const StickIdentity& stick, uint64_t roomBytes, JournalProblem* problem) {
  closeJournal();
  Text directory = usableDirectory(problem);
  if (directory.empty()) return false;
  struct statvfs room {};
  if (statvfs(directory.c_str(), &room) != 0 ||
      static_cast<uint64_t>(room.f_bavail) * room.f_frsize < roomBytes + RoomToSpare) {
    *problem = JournalProblem{JournalNoRoom, directory, 0};
    return false;
  }
  // Later than every journal left, whatever the clock says: the recovery
  // puts the newest back first, and a clock set back must not turn that.
  auto created = static_cast<uint64_t>(std::time(nullptr));
  if (created <= NewestLeftCreated) created = NewestLeftCreated + 1;
  Text name = "meetvlag-" + std::to_string(created) + "-" + std::to_string(getpid());
  Text path = directory + "/" + name + ".journal";
  // Made whole and locked under a name no other run looks at, then given
  // its own: no run ever sees it empty or unlocked.
  Text partial = directory + "/." + name + ".new";
  int fd = open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = JournalProblem{JournalNotCreated, path, errno};
    return false;
  }
  // Held while the run lasts: another run leaves a journal in use alone.
  flock(fd, LOCK_EX | LOCK_NB);
  uint8_t head[JournalHeadBytes] = {};
  formatJournalHeader(stick, created, head);
  formatJournalSample(stick, head + BlockBytes);
  formatJournalTally(JournalHeadBytes, head + JournalTallyAt);
  bool ready = writeAllAt(fd, head, JournalHeadBytes, 0) && fdatasync(fd) == 0 &&
               rename(partial.c_str(), path.c_str()) == 0;
  if (!ready) {
    int error = errno;
    close(fd);
    unlink(partial.c_str());
    *problem = JournalProblem{JournalNoRoom, directory, error};
    return false;
  }
  Own = Journal{fd, path, JournalHeadBytes, JournalHeadBytes};
  return true;
}

bool journalIsOpen() { return Own.Fd >= 0; }

void closeJournal() {
  if (Own.Fd < 0) return;
  // What could not be put back stays for the next start to offer, with
  // the tally of its last sync.
  if (Own.End == JournalHeadBytes) {
    unlink(Own.Path.c_str());
  } else {
    (void)fdatasync(Own.Fd);
  }
  close(Own.Fd);
  Own = Journal{};
}

int64_t journalAppend(uint64_t first, uint64_t count, const uint8_t* data) {
  if (Own.Fd < 0 || count == 0) return -1;
  uint64_t bytes = count * SectorSize;
  int64_t offset = Own.End + BlockBytes;
  uint8_t entry[BlockBytes];
  formatJournalEntry(first, count, data, entry);
  // The content before its header: a header is only ever found in front
  // of content that is whole.
  if (!writeAllAt(Own.Fd, data, bytes, offset) || !writeAllAt(Own.Fd, entry, BlockBytes, Own.End)) {
    return -1;
  }
  Own.End = offset + static_cast<int64_t>(bytes);
  return offset;
}

bool journalSync() {
  if (Own.Fd < 0 || fdatasync(Own.Fd) != 0) return false;
  // Written once the sync is through, so that it never counts what is not
  // durable yet: the next sync takes it along. Lost, it says less than the
  // file holds, which reads as today; a tally that could not be written
  // loses only the telling of a cut.
  if (Own.Tally != Own.End) (void)writeTally(Own.End);
  return true;
}

bool journalRead(int64_t offset, uint64_t bytes, uint8_t* data) {
  return Own.Fd >= 0 && readFileAt(Own.Fd, data, bytes, offset);
}

int64_t journalAppendFill(uint64_t first, uint64_t count, uint8_t fill) {
  if (Own.Fd < 0 || count == 0) return -1;
  uint8_t block[BlockBytes];
  formatJournalFill(first, count, fill, block);
  int64_t at = Own.End;
  if (!writeAllAt(Own.Fd, block, BlockBytes, at)) return -1;
  Own.End = at + BlockBytes;
  return at;
}

bool journalAppendRelease(const JournalSpan* spans, size_t count) {
  for (size_t done = 0; done < count; done += SpansPerRelease) {
    size_t n = std::min(SpansPerRelease, count - done);
    uint8_t block[BlockBytes];
    formatJournalRelease(spans + done, n, block);
    if (Own.Fd < 0 || !writeAllAt(Own.Fd, block, BlockBytes, Own.End)) return false;
    Own.End += BlockBytes;
  }
  return true;
}

bool journalNextEntry(int64_t* at, JournalEntry* entry) {
  if (Own.Fd < 0) return false;
  if (*at < JournalHeadBytes) *at = JournalHeadBytes;
  uint8_t block[BlockBytes];
  if (*at + BlockBytes > Own.End || !readFileAt(Own.Fd, block, BlockBytes, *at)) return false;
  if (!describeJournalBlock(block, *at, entry)) return false;
  *at += BlockBytes;
  if (entry->Kind == EntryContent) *at += static_cast<int64_t>(entry->Count * SectorSize);
  return true;
}

bool journalRoom(uint64_t* bytes, JournalProblem* problem) {
  Text directory = Own.Fd >= 0 ? Own.Path.substr(0, Own.Path.rfind('/')) : usableDirectory(problem);
  if (directory.empty()) return false;
  struct statvfs room {};
  if (statvfs(directory.c_str(), &room) != 0) {
    *problem = JournalProblem{JournalDirectoryUnusable, directory, errno};
    return false;
  }
  *bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  return true;
}

bool journalClear() {
  if (Own.Fd < 0) return false;
  Own.End = JournalHeadBytes;
  // The tally first, and on the host's disk before the truncation can be:
  // a file that keeps its entries under a tally of the head only holds
  // more than it says, ranges that are back, read as today; a file cut
  // to its head under the old tally would read as cut. Its page alone is
  // written, without a flush: the flush in front of the truncation's
  // commit takes it along.
  if (Own.Tally != JournalHeadBytes && writeTally(JournalHeadBytes)) {
    (void)sync_file_range(
        Own.Fd, JournalTallyAt, BlockBytes,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  return ftruncate(Own.Fd, JournalHeadBytes) == 0 && fdatasync(Own.Fd) == 0;
}

namespace {

std::vector<Text> StillClosing;

// False while another run holds the journal; *closing when that run is
// ending still, after a few seconds' wait. The lock of a run killed a
// moment ago does not always show whose it is (/proc/locks leaves it out
// at times): a second is always given. Shared: a run going on holds its
// own exclusively, while looks of other starts beside this one must not
// pass over each other's journals.
bool lockLeftJournal(int fd, bool* closing) {
  *closing = false;
  for (int waited = 0; flock(fd, LOCK_SH | LOCK_NB) != 0; ++waited) {
    *closing = platformLockHolderEnding(fd);
    if (waited >= 50 || (!*closing && waited >= 10)) return false;
    const timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  *closing = false;
  return true;
}

}  // namespace

std::vector<LeftJournal> findLeftJournals() {
  std::vector<LeftJournal> found;
  StillClosing.clear();
  Text directory = journalDirectory();
  if (directory.empty()) return found;
  // A journal where others may write could be anyone's: it is named and
  // its stick kept from the test, but nothing is written back from it.
  bool safe = isPrivateDirectory(directory);
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return found;
  std::vector<Text> names;
  while (const dirent* entry = readdir(handle)) {
    if (isJournalName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(handle);
  for (const Text& name : names) {
    LeftJournal journal{};
    journal.Path = directory;
    journal.Path += "/";
    journal.Path += name;
    journal.Condition = JournalDamaged;
    if (journal.Path == Own.Path) continue;
    // Not even a FIFO or a device under a journal's name may hold up the
    // start: opened without waiting, and read only when a regular file.
    int fd = open(journal.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The journal of a run that is still going on is not ours to touch;
    // one whose run was just killed is let go of as its descriptors close.
    bool closing = false;
    if (!lockLeftJournal(fd, &closing) && !closing) {
      close(fd);
      continue;
    }
    // Read all the same: a killed run appends nothing more.
    if (closing) StillClosing.push_back(journal.Path);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) parseJournal(fd, &journal);
    close(fd);
    NewestLeftCreated = std::max(NewestLeftCreated, journal.Created);
    // A journal that holds nothing outstanding is only a leftover.
    if (journal.Condition == JournalWhole && journal.Ranges.empty()) {
      if (safe && !closing) unlink(journal.Path.c_str());
      continue;
    }
    bool usable = journal.Condition == JournalWhole || journal.Condition == JournalCut ||
                  journal.Condition == JournalPartlyDamaged;
    if (!safe && usable) journal.Condition = JournalUnsafe;
    found.push_back(journal);
  }
  std::sort(found.begin(), found.end(), [](const LeftJournal& a, const LeftJournal& b) {
    return a.Created != b.Created ? a.Created > b.Created : a.Path > b.Path;
  });
  return found;
}

bool journalStillClosing(const LeftJournal& journal) {
  return std::find(StillClosing.begin(), StillClosing.end(), journal.Path) != StillClosing.end();
}

bool leftJournalRead(const LeftJournal& journal, int64_t offset, uint64_t bytes, uint8_t* data) {
  int fd = open(journal.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = readFileAt(fd, data, bytes, offset);
  close(fd);
  return ok;
}

void removeLeftJournal(const LeftJournal& journal) { unlink(journal.Path.c_str()); }

bool setCutJournalAside(const LeftJournal& journal, Text* aside) {
  *aside = journal.Path + ".cut";
  if (rename(journal.Path.c_str(), aside->c_str()) == 0) return true;
  aside->clear();
  return unlink(journal.Path.c_str()) == 0;
}

bool setDamagedJournalAside(const LeftJournal& journal, Text* aside) {
  *aside = journal.Path + ".damaged";
  return rename(journal.Path.c_str(), aside->c_str()) == 0;
}
