/*
 * Stores finished tests as rows of an SQLite table and reads them back. One connection, Record,
 * serves addTestRow and lastTestOf and must first be opened with openTestRecord; readTestRows
 * opens and closes a read-only connection of its own. Both ways in pass through openAt, which
 * checks the path before SQLite touches it. A check's JSON becomes a TestRow in rowOfResult,
 * recordCheckResult adds the fingerprint, and addTestRow commits it. Unknown values are NULL in
 * the table and an empty string or -1 in a TestRow, and the small bind and column helpers convert
 * between the two.
 */
#include "station/test_record.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "outcome/result_log.h"
#include "record/run_state.h"
#include "station/flat_json.h"
#include "undo/journal.h"

namespace {

// Null while no record is open. Process-wide and without a lock of its own in this code.
sqlite3* Record = nullptr;
// Set once the set-up has succeeded; used to name the record in an error message.
std::string RecordPath;

// Run at each opening, so every statement must be harmless on an existing record. IF NOT EXISTS
// also means that a column added here does not reach a table made earlier; that needs an ALTER
// TABLE.
const char* const Schema =
    "CREATE TABLE IF NOT EXISTS tests ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL, host TEXT, port TEXT, node TEXT, device TEXT,"
    " serial TEXT, vendor TEXT, model TEXT, fingerprint TEXT,"
    " reported_bytes INTEGER, good_bytes INTEGER, verdict TEXT NOT NULL, kind TEXT,"
    " cache_bytes INTEGER, test TEXT, seconds REAL, exit_code INTEGER, version TEXT,"
    " result TEXT);"
    "CREATE INDEX IF NOT EXISTS tests_stick ON tests (serial, fingerprint);";

// The order is a contract: addTestRow binds by it counting from 1, rowAt reads by it counting from
// 0. The fingerprint, for example, is parameter 9 and column 8. A new column must be added in all
// three places, with one more question mark in the INSERT.
const char* const Columns =
    "time, host, port, node, device, serial, vendor, model, fingerprint, reported_bytes, "
    "good_bytes, verdict, kind, cache_bytes, test, seconds, exit_code, version, result";

std::string nowUtc() {
  time_t now = std::time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string hostName() {
  // Zeroed, with the last byte withheld from gethostname, so the name is terminated even when it
  // was cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

int64_t bytesOf(const JsonFields& fields, const char* sectorsField) {
  double sectors = jsonFieldNumber(fields, sectorsField, -1);
  // Widened before the multiplication, as byte counts outgrow 32 bits: 62521344 sectors of 512
  // bytes are 32010928128 bytes. A missing field stays -1 and is not multiplied.
  return sectors < 0 ? -1 : static_cast<int64_t>(sectors) * SectorSize;
}

// A link is refused in a shared sticky folder, for the database and its
// companions alike: any of them would point root's writes at another file.
bool linkInSharedFolder(const std::string& path) {
  if (!sharedStickyFolderOf(path.c_str())) return false;
  // The empty suffix is the database itself; the others are the names SQLite derives from it for
  // its write-ahead log, shared memory and rollback journal. A name that does not exist passes.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    struct stat info {};
    if (lstat((path + suffix).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

// Common gate for reading and writing. On success *db is open and the caller must close it; on
// failure *db is null or was left untouched, and nothing needs closing.
int openAt(const std::string& path, int flags, sqlite3** db, std::string* problem) {
  struct stat before {};
  // stat follows links, so a link to a device node is refused like the node itself. A path that
  // does not exist yet passes, which lets SQLITE_OPEN_CREATE make it.
  if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    *problem = "not a regular file";
    return ENODEV;
  }
  if (linkInSharedFolder(path)) {
    *problem = "a symbolic link in a shared directory";
    return ELOOP;
  }
  // Limited to shared sticky folders; elsewhere a record reached through a link still opens.
  if (sharedStickyFolderOf(path.c_str())) flags |= SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(path.c_str(), db, flags, nullptr) != SQLITE_OK) {
    *problem = *db != nullptr ? sqlite3_errmsg(*db) : "cannot be opened";
    int error = errno != 0 ? errno : EIO;
    // SQLite can hand out a connection even when opening fails, so it must be closed here. The
    // error text was copied first, since it belongs to that connection.
    sqlite3_close(*db);
    *db = nullptr;
    return error;
  }
  // In milliseconds: a lock held by another process is waited for up to ten seconds before a
  // statement fails as busy.
  sqlite3_busy_timeout(*db, 10000);
  return 0;
}

// An empty text is stored as NULL, and columnText turns it back into an empty string.
// SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  if (text.empty()) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
}

// Negative means unknown and becomes NULL; zero is a real size and is stored as 0.
void bindSize(sqlite3_stmt* statement, int index, int64_t value) {
  if (value < 0) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_int64(statement, index, value);
  }
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  // Copied at once, because SQLite's pointer holds no longer than the current row.
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

int64_t columnSize(sqlite3_stmt* statement, int column) {
  // The type has to be asked for, as sqlite3_column_int64 gives 0 for NULL and an unknown size
  // would then read as no bytes at all.
  return sqlite3_column_type(statement, column) == SQLITE_NULL
             ? -1
             : sqlite3_column_int64(statement, column);
}

// Needs a statement that stands on a row and selects exactly Columns, in that order.
TestRow rowAt(sqlite3_stmt* statement) {
  TestRow row;
  row.Time = columnText(statement, 0);
  row.Host = columnText(statement, 1);
  row.Port = columnText(statement, 2);
  row.Node = columnText(statement, 3);
  row.Device = columnText(statement, 4);
  row.Serial = columnText(statement, 5);
  row.Vendor = columnText(statement, 6);
  row.Model = columnText(statement, 7);
  row.Fingerprint = columnText(statement, 8);
  row.ReportedBytes = columnSize(statement, 9);
  row.GoodBytes = columnSize(statement, 10);
  row.Verdict = columnText(statement, 11);
  row.Kind = columnText(statement, 12);
  row.CacheBytes = columnSize(statement, 13);
  row.Test = columnText(statement, 14);
  row.Seconds = sqlite3_column_double(statement, 15);
  row.ExitCode = sqlite3_column_int(statement, 16);
  row.Version = columnText(statement, 17);
  row.Result = columnText(statement, 18);
  return row;
}

}  // namespace

std::string defaultTestRecordPath() {
  std::string directory = journalDirectory();
  // An empty directory gives an empty path, which openTestRecord and readTestRows answer with
  // ENOENT and a hint.
  return directory.empty() ? "" : directory + "/results.sqlite";
}

int openTestRecord(const std::string& path, std::string* problem) {
  // The previous record is closed first, so a failed opening leaves none open rather than the old
  // one.
  closeTestRecord();
  if (path.empty()) {
    *problem = "no state directory (set MEETVLAG_STATE_DIR or HOME, or give --db)";
    return ENOENT;
  }
  int error = openAt(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &Record, problem);
  if (error != 0) return error;
  char* message = nullptr;
  // FULL: a row is on stable storage when its transaction ends.
  std::string setUp = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; ") + Schema;
  if (sqlite3_exec(Record, setUp.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    *problem = message != nullptr ? message : "cannot be set up";
    // The message was allocated by SQLite and must go back through sqlite3_free, after its text
    // has been copied.
    sqlite3_free(message);
    // Without this, Record would stay set and rows could be added to a record whose set-up had
    // failed.
    closeTestRecord();
    return EIO;
  }
  RecordPath = path;
  return 0;
}

// May be called with nothing open, and twice in a row. sqlite3_close refuses while statements are
// unfinalized, so each function here finalizes its own before it returns.
void closeTestRecord() {
  if (Record != nullptr) sqlite3_close(Record);
  Record = nullptr;
  RecordPath.clear();
}

// The row needs a Time: an empty one is bound as NULL, which the NOT NULL column rejects, and the
// insert then fails with EIO.
int addTestRow(const TestRow& row, std::string* problem) {
  if (Record == nullptr) {
    *problem = "no record open";
    return EBADF;
  }
  std::string sql = std::string("INSERT INTO tests (") + Columns +
                    ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Record, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    *problem = sqlite3_errmsg(Record);
    return EIO;
  }
  bindText(statement, 1, row.Time);
  bindText(statement, 2, row.Host);
  bindText(statement, 3, row.Port);
  bindText(statement, 4, row.Node);
  bindText(statement, 5, row.Device);
  bindText(statement, 6, row.Serial);
  bindText(statement, 7, row.Vendor);
  bindText(statement, 8, row.Model);
  bindText(statement, 9, row.Fingerprint);
  bindSize(statement, 10, row.ReportedBytes);
  bindSize(statement, 11, row.GoodBytes);
  // Bound directly, not through bindText, because the column is NOT NULL and an empty verdict must
  // stay an empty string.
  sqlite3_bind_text(statement, 12, row.Verdict.c_str(), -1, SQLITE_TRANSIENT);
  bindText(statement, 13, row.Kind);
  bindSize(statement, 14, row.CacheBytes);
  bindText(statement, 15, row.Test);
  sqlite3_bind_double(statement, 16, row.Seconds);
  sqlite3_bind_int(statement, 17, row.ExitCode);
  bindText(statement, 18, row.Version);
  bindText(statement, 19, row.Result);
  // One statement outside a transaction is one transaction of its own.
  int status = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) {
    *problem = sqlite3_errmsg(Record);
    return EIO;
  }
  return 0;
}

// Independent of the open record. On an error halfway, the rows read so far remain in *rows, so go
// by the return value and not by whether rows is empty.
int readTestRows(const std::string& path, std::vector<TestRow>* rows, std::string* problem) {
  rows->clear();
  if (path.empty()) {
    *problem = "no state directory (set MEETVLAG_STATE_DIR or HOME, or give --db)";
    return ENOENT;
  }
  struct stat info {};
  // Checked here so that a missing file is reported with the system's own reason; the read-only
  // opening would not create it.
  if (stat(path.c_str(), &info) != 0) {
    *problem = std::strerror(errno);
    return errno;
  }
  sqlite3* db = nullptr;
  int error = openAt(path, SQLITE_OPEN_READONLY, &db, problem);
  if (error != 0) return error;
  std::string sql = std::string("SELECT ") + Columns + " FROM tests ORDER BY id";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    *problem = sqlite3_errmsg(db);
    sqlite3_close(db);
    return EIO;
  }
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) rows->push_back(rowAt(statement));
  sqlite3_finalize(statement);
  // The loop ends on any status but SQLITE_ROW. SQLITE_DONE alone means the last row was reached.
  if (status != SQLITE_DONE) {
    *problem = sqlite3_errmsg(db);
    sqlite3_close(db);
    return EIO;
  }
  sqlite3_close(db);
  return 0;
}

// A stick without a serial number is stored with NULL, which "=" never matches, hence "serial IS
// ?". Rows with an exit code other than 0 or 1 are passed over, so an older row may be returned.
// *row is written only when one is found.
bool lastTestOf(const std::string& serial, const std::string& fingerprint, TestRow* row) {
  if (Record == nullptr || fingerprint.empty()) return false;
  std::string sql = std::string("SELECT ") + Columns +
                    " FROM tests WHERE serial IS ? AND fingerprint = ? AND exit_code IN (0, 1)"
                    " ORDER BY id DESC LIMIT 1";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Record, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
  bindText(statement, 1, serial);
  bindText(statement, 2, fingerprint);
  bool found = sqlite3_step(statement) == SQLITE_ROW;
  if (found) *row = rowAt(statement);
  sqlite3_finalize(statement);
  return found;
}

// Port and Fingerprint are not filled here; the caller sets them. Fields missing from the JSON
// fall back to empty, -1 or 0.
TestRow rowOfResult(const std::string& resultJson) {
  JsonFields fields;
  parseFlatJson(resultJson, &fields);
  TestRow row;
  row.Time = nowUtc();
  row.Host = hostName();
  row.Node = jsonFieldText(fields, "node");
  row.Device = jsonFieldText(fields, "device");
  row.Serial = jsonFieldText(fields, "serial");
  row.Vendor = jsonFieldText(fields, "vendor");
  row.Model = jsonFieldText(fields, "model");
  row.ReportedBytes = bytesOf(fields, "reported_sectors");
  row.GoodBytes = bytesOf(fields, "good_sectors");
  row.Verdict = jsonFieldText(fields, "verdict");
  // Keeps a result without a verdict recognisable in the table.
  if (row.Verdict.empty()) row.Verdict = "error";
  row.Kind = jsonFieldText(fields, "kind");
  double cacheMb = jsonFieldNumber(fields, "cache_mb", -1);
  // Rounded rather than cut: 1.3 MB is 1363148.8 bytes and is stored as 1363149.
  row.CacheBytes = cacheMb < 0 ? -1 : std::llround(cacheMb * 1048576.0);
  row.Test = jsonFieldText(fields, "test");
  row.Seconds = jsonFieldNumber(fields, "seconds", 0);
  // A missing exit code becomes -1, not 0, so that lastTestOf does not take the row for a
  // completed test.
  row.ExitCode = static_cast<int>(jsonFieldNumber(fields, "exit_code", -1));
  row.Version = MEETVLAG_VERSION;
  row.Result = jsonFieldText(fields, "result");
  return row;
}

// Has no way to return a failure, so one is printed on stderr and the check goes on.
void recordCheckResult(const std::string& resultJson) {
  TestRow row = rowOfResult(resultJson);
  row.Fingerprint = State.StickFingerprint;
  std::string problem;
  if (addTestRow(row, &problem) != 0) {
    std::fprintf(stderr, "meetvlag: cannot record to %s: %s\n", RecordPath.c_str(),
                 problem.c_str());
  }
}
