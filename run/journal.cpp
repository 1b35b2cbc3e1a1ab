/*
 * Keeps saved sector content in a file per run, and finds and reads the files that other runs
 * left. A file is one header block, then entries of one header block plus the content they
 * describe; openJournal starts it, journalAppend adds at Own.End, and journalSync has to succeed
 * before the caller may count on what was appended. An flock on the open file marks a journal in
 * use, so findLeftJournals passes over those of runs still going on. Own and StickLock hold the
 * state of this process, with -1 for nothing open.
 */
#include "run/journal.h"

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

#include "record/le_bytes.h"
#include "record/mix.h"

namespace {

constexpr char HeaderMagic[8] = {'M', 'V', 'L', 'G', 'J', 'R', 'N', 'L'};
constexpr char EntryMagic[8] = {'M', 'V', 'L', 'G', 'E', 'N', 'T', 'R'};
constexpr uint32_t JournalVersion = 1;
constexpr int64_t BlockBytes = SectorSize;
constexpr size_t ChecksumAt = 504;
// The identity starts at byte 40 of the header, so 400 bytes end at 440, before the checksum at
// 504.
constexpr size_t MaxIdentity = 400;
constexpr uint64_t ChunkBytes = 1024 * 1024;

struct Journal {
  int Fd = -1;
  Text Path;
  // Where the next entry header goes; BlockBytes, the end of the file header, means that no entry
  // is outstanding.
  int64_t End = 0;
};

Journal Own;
int StickLock = -1;

// FNV-1a, finished with the mixing step so that a torn block of zeros
// never passes for a checksum of zeros.
uint64_t checksum(const uint8_t* data, uint64_t bytes, uint64_t seed) {
  // The seed ties a sum to its place: journalAppend passes the first sector number for content,
  // while header blocks use 0.
  return mixBits(fnv1a(data, bytes, FnvOffsetBasis ^ seed));
}

// pwrite may take less than asked, so the rest is tried again; a return of 0 counts as failure
// rather than looping for ever.
bool writeAllAt(int fd, const uint8_t* data, uint64_t bytes, int64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t n = pwrite(fd, data + done, bytes - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool readAllAt(int fd, uint8_t* data, uint64_t bytes, int64_t offset) {
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t n = pread(fd, data + done, bytes - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// mkdir -p, each new level private to its owner.
bool makeDirectories(const Text& path) {
  // /var/lib/meetvlag is made as /var, /var/lib and then the whole path. EEXIST also comes back
  // for a plain file, hence the stat at the end.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    Text part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == Text::npos) break;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The directory holds other people's data only for its owner: it must be
// ours, a real directory, and writable by nobody else.
bool isPrivateDirectory(const Text& path) {
  struct stat info {};
  // lstat does not follow a link, so a symbolic link is refused even when it leads to a directory.
  // Of the modes, 0755 passes and 0775 does not.
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

bool isJournalName(const char* name) {
  size_t length = std::strlen(name);
  // Prefix and suffix take 17 characters, so something must stand between them. The ".new" and
  // ".lock" names start with a dot and never match.
  return std::strncmp(name, "meetvlag-", 9) == 0 && length > 17 &&
         std::strcmp(name + length - 8, ".journal") == 0;
}

// False means the file could not be read or does not start with HeaderMagic. True with Damaged set
// means a journal whose content must not be relied on, though ranges found before the damage may
// still be in the list.
bool parseJournal(int fd, LeftJournal* journal) {
  uint8_t header[BlockBytes];
  if (!readAllAt(fd, header, BlockBytes, 0)) return false;
  if (std::memcmp(header, HeaderMagic, sizeof HeaderMagic) != 0) return false;
  journal->Damaged = getLe64(header + ChecksumAt) != checksum(header, ChecksumAt, 0);
  uint64_t identityLength = getLe64(header + 32);
  if (journal->Damaged || identityLength > MaxIdentity) {
    journal->Damaged = true;
    return true;
  }
  journal->SectorCount = getLe64(header + 8);
  journal->Identity.assign(reinterpret_cast<const char*>(header + 40), identityLength);
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  std::vector<uint8_t> chunk(ChunkBytes);
  // Counted in blocks: an entry of 3 sectors with its header in block 1 has its content in 2 to 4,
  // and the next header is in 5. A tail shorter than a block is ignored.
  for (int64_t at = BlockBytes; at + BlockBytes <= info.st_size;) {
    uint8_t entry[BlockBytes];
    if (!readAllAt(fd, entry, BlockBytes, at)) return false;
    if (std::memcmp(entry, EntryMagic, sizeof EntryMagic) != 0) {
      // A torn last entry was never synced, and no sector was changed
      // after it: its header, written last, is still all zeros. Anything
      // else is damage.
      if (std::all_of(entry, entry + BlockBytes, [](uint8_t b) { return b == 0; })) break;
      journal->Damaged = true;
      return true;
    }
    if (getLe64(entry + ChecksumAt) != checksum(entry, ChecksumAt, 0)) {
      journal->Damaged = true;
      return true;
    }
    JournalRange range{getLe64(entry + 8), getLe64(entry + 16), at + BlockBytes};
    uint64_t bytes = range.Count * SectorSize;
    if (range.Count == 0 || range.Offset + static_cast<int64_t>(bytes) > info.st_size) {
      journal->Damaged = true;
      return true;
    }
    uint64_t sum = range.First;
    for (uint64_t done = 0; done < bytes; done += ChunkBytes) {
      uint64_t n = std::min(ChunkBytes, bytes - done);
      if (!readAllAt(fd, chunk.data(), n, range.Offset + static_cast<int64_t>(done))) return false;
      sum = checksum(chunk.data(), n, sum);
    }
    if (sum != getLe64(entry + 24)) {
      journal->Damaged = true;
      return true;
    }
    journal->Ranges.push_back(range);
    at = range.Offset + static_cast<int64_t>(bytes);
  }
  return true;
}

// The state directory, made when it is missing; "" when it cannot be
// made or is not ours alone.
Text usableDirectory() {
  Text directory = journalDirectory();
  if (directory.empty() || !makeDirectories(directory) || !isPrivateDirectory(directory)) {
    return "";
  }
  return directory;
}

}  // namespace

Text journalDirectory() {
  const char* chosen = std::getenv("MEETVLAG_STATE_DIR");
  // Only absolute paths count; a relative or empty value falls through to the next choice. Root
  // never gets as far as XDG_STATE_HOME or HOME.
  if (chosen != nullptr && chosen[0] == '/') return chosen;
  if (geteuid() == 0) return "/var/lib/meetvlag";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return Text(state) + "/meetvlag";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return Text(home) + "/.local/state/meetvlag";
  return "";
}

bool openJournal(const Text& identity, uint64_t sectorCount, uint64_t roomBytes, Text* reason) {
  closeJournal();
  Text directory = usableDirectory();
  if (directory.empty()) {
    Text wanted = journalDirectory();
    *reason = "map " + (wanted.empty() ? Text("(onbekend)") : wanted) + " is niet bruikbaar";
    return false;
  }
  struct statvfs room {};
  if (statvfs(directory.c_str(), &room) != 0 ||
      static_cast<uint64_t>(room.f_bavail) * room.f_frsize < roomBytes + ChunkBytes) {
    *reason = "geen ruimte in " + directory;
    return false;
  }
  Text name = "meetvlag-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(getpid());
  Text path = directory + "/" + name + ".journal";
  // Made whole and locked under a name no other run looks at, then given
  // its own: no run ever sees it empty or unlocked.
  Text partial = directory + "/." + name + ".new";
  int fd = open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = "kan " + path + " niet aanmaken";
    return false;
  }
  // Held while the run lasts: another run leaves a journal in use alone.
  flock(fd, LOCK_EX | LOCK_NB);
  uint8_t header[BlockBytes] = {};
  std::memcpy(header, HeaderMagic, sizeof HeaderMagic);
  putLe64(header + 8, sectorCount);
  putLe64(header + 16, JournalVersion);
  putLe64(header + 24, static_cast<uint64_t>(std::time(nullptr)));
  size_t length = std::min(identity.size(), MaxIdentity);
  putLe64(header + 32, length);
  std::copy_n(identity.begin(), length, header + 40);
  putLe64(header + ChecksumAt, checksum(header, ChecksumAt, 0));
  // The header is synced before the rename gives the file a name that isJournalName accepts. The
  // lock belongs to the open file and not to its name, so it outlasts the rename.
  bool ready = writeAllAt(fd, header, BlockBytes, 0) && fdatasync(fd) == 0 &&
               rename(partial.c_str(), path.c_str()) == 0;
  if (!ready) {
    close(fd);
    unlink(partial.c_str());
    *reason = "geen ruimte in " + directory;
    return false;
  }
  Own = Journal{fd, path, BlockBytes};
  return true;
}

bool journalIsOpen() { return Own.Fd >= 0; }

// The file is removed only when it has no entries since the start or the last journalClear.
// Otherwise just the lock ends, and findLeftJournals in a later run can take the file up.
void closeJournal() {
  if (Own.Fd < 0) return;
  // What could not be put back stays for the next start to offer.
  if (Own.End == BlockBytes) unlink(Own.Path.c_str());
  close(Own.Fd);
  Own = Journal{};
}

// Nothing is synced here: the caller needs journalSync before it overwrites the sectors. End moves
// only once both writes succeed, so after a failure the next append starts at the same place.
int64_t journalAppend(uint64_t first, uint64_t count, const uint8_t* data) {
  if (Own.Fd < 0 || count == 0) return -1;
  uint64_t bytes = count * SectorSize;
  int64_t offset = Own.End + BlockBytes;
  uint8_t entry[BlockBytes] = {};
  std::memcpy(entry, EntryMagic, sizeof EntryMagic);
  putLe64(entry + 8, first);
  putLe64(entry + 16, count);
  putLe64(entry + 24, checksum(data, bytes, first));
  putLe64(entry + ChecksumAt, checksum(entry, ChecksumAt, 0));
  // The content before its header: a header is only ever found in front
  // of content that is whole.
  if (!writeAllAt(Own.Fd, data, bytes, offset) || !writeAllAt(Own.Fd, entry, BlockBytes, Own.End)) {
    return -1;
  }
  Own.End = offset + static_cast<int64_t>(bytes);
  return offset;
}

bool journalSync() { return Own.Fd >= 0 && fdatasync(Own.Fd) == 0; }

bool journalRead(int64_t offset, uint64_t bytes, uint8_t* data) {
  return Own.Fd >= 0 && readAllAt(Own.Fd, data, bytes, offset);
}

bool journalClear() {
  if (Own.Fd < 0) return false;
  Own.End = BlockBytes;
  return ftruncate(Own.Fd, BlockBytes) == 0 && fdatasync(Own.Fd) == 0;
}

std::vector<LeftJournal> findLeftJournals() {
  std::vector<LeftJournal> found;
  Text directory = journalDirectory();
  if (directory.empty() || !isPrivateDirectory(directory)) return found;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return found;
  std::vector<Text> names;
  while (const dirent* entry = readdir(handle)) {
    if (isJournalName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(handle);
  // Names begin with the time in seconds, so sorting puts older journals first.
  std::sort(names.begin(), names.end());
  for (const Text& name : names) {
    LeftJournal journal{directory, "", 0, false, {}};
    journal.Path += "/";
    journal.Path += name;
    if (journal.Path == Own.Path) continue;
    int fd = open(journal.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The journal of a run that is still going on is not ours to touch.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool parsed = regular && parseJournal(fd, &journal);
    close(fd);
    // A file that could not be read or parsed counts as damaged; otherwise its empty Ranges would
    // pass for nothing outstanding below and the file would be deleted.
    if (!parsed) journal.Damaged = true;
    // A journal that holds nothing outstanding is only a leftover.
    if (!journal.Damaged && journal.Ranges.empty()) {
      unlink(journal.Path.c_str());
      continue;
    }
    found.push_back(journal);
  }
  return found;
}

bool leftJournalRead(const LeftJournal& journal, int64_t offset, uint64_t bytes, uint8_t* data) {
  int fd = open(journal.Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = readAllAt(fd, data, bytes, offset);
  close(fd);
  return ok;
}

void removeLeftJournal(const LeftJournal& journal) { unlink(journal.Path.c_str()); }

// The lock file is named after a hash of name, so runs that pass the same name meet at the same
// file. Only a failed flock gives false; when the file cannot be opened the answer is true, and
// the run goes on without a lock.
bool lockStick(const Text& name) {
  unlockStick();
  Text directory = usableDirectory();
  if (directory.empty()) return true;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(
                    checksum(reinterpret_cast<const uint8_t*>(name.data()), name.size(), 0)));
  Text path = directory + "/.stick-" + hash + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  StickLock = fd;
  return true;
}

void unlockStick() {
  if (StickLock < 0) return;
  // Closing ends the flock. The file stays: if it were removed, one run could hold a lock on the
  // old file and another on a new one.
  close(StickLock);
  StickLock = -1;
}
