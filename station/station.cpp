/*
 * Runs the station as one poll loop over signals, hot-plug events, keys and the progress pipes of
 * the test children. Each pass reads what arrived, reaps children that ended, looks at the drive
 * list when that is due and starts tests that wait. A slot becomes running in startTest(), gathers
 * its child's lines through readStream() and streamLine(), and gets its outcome in testEnded().
 * The functions share the global S without a lock. A stop sets a flag and signals the children;
 * the loop goes on until they are reaped, then the summary follows.
 */
#include "station/station.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/progress_stream.h"
#include "outcome/json_text.h"
#include "outcome/standard_output.h"
#include "record/run_state.h"
#include "station/flat_json.h"
#include "station/hotplug.h"
#include "station/station_drives.h"
#include "station/station_events.h"
#include "station/station_state.h"
#include "station/station_table.h"
#include "station/test_record.h"
#include "station/unmount.h"
#include "undo/journal.h"

namespace {

// A refused stick is tried again this long after, when its reason may
// have gone (a mount, another writer).
constexpr int64_t RetryNs = 5 * Second;
// Events come in bursts (a disk and its partitions): one look after them.
constexpr int64_t ScanSettleNs = Second / 10;

// --- The tests -------------------------------------------------------------------------

int running() {
  int count = 0;
  for (const Slot& slot : S.Slots) count += slot.Phase == SlotRunning ? 1 : 0;
  return count;
}

// Reached when unmounting fails and when a child exits with 3. A refusal at 20 s is due again at
// 25 s; one put at INT64_MAX stays out of startWaiting() until scan() sets its time back to 0.
void refuse(Slot& slot, const std::string& reason) {
  // Tried again and refused for the same reason: nothing new to say.
  bool again = reason == slot.LastRefusal;
  // The comparison comes before this assignment, or each refusal would look like a repeat.
  slot.LastRefusal = reason;
  slot.EverRefused = true;
  slot.Phase = SlotRefused;
  slot.Result = reason;
  // One that --check would never take waits for an event that names it.
  slot.RetryAtNs = reason.rfind("not offered", 0) == 0 ? INT64_MAX : now() + RetryNs;
  if (!again) say(eventHead("refused", slot) + ",\"reason\":" + jsonString(reason));
}

void startTest(Slot& slot) {
  if (S.Options.Unmount) {
    std::vector<std::string> unmounted;
    std::string problem;
    if (unmountDisk(slot.Node, &unmounted, &problem) != 0) {
      refuse(slot, problem);
      return;
    }
    for (const std::string& target : unmounted) {
      say(eventHead("unmounted", slot) + ",\"mount_point\":" + jsonString(target));
    }
  }
  int pipeFds[2];
  // Returning here leaves the phase as it was, so a later pass tries the slot again; a failed fork
  // below does the same. Close-on-exec keeps this pipe out of the other children, and spawn()
  // hands the write end on as fd 3.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {
      "meetvlag", "--check",         slot.Node,    "--progress-fd",
      "3",        "--restore-first", "--cache-mb", std::to_string(S.Options.CacheMb)};
  if (S.Options.Full) args.emplace_back("--full");
  pid_t pid = spawn(args, pipeFds[1], -1);
  // The station's own copy of the write end must go, or the blocking read in reap() would never
  // meet the end of the stream.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return;
  }
  // readStream() reads until nothing is left; on a blocking pipe one quiet test would hold up the
  // whole loop.
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  S.Children.push_back(pid);
  slot.Pid = pid;
  slot.Stream = pipeFds[0];
  slot.Buffer.clear();
  // From here the slot counts in running(), and so against the cap on jobs.
  slot.Phase = SlotRunning;
  slot.GotResult = false;
  slot.ResultLine.clear();
  slot.Result.clear();
  slot.TestPhase.clear();
  slot.Percent = -1;
  slot.StartedNs = now();
  say(eventHead("started", slot) + ",\"test\":\"" + (S.Options.Full ? "full" : "quick") + "\"");
}

void startWaiting() {
  if (S.Stopping) return;
  int64_t at = now();
  for (Slot& slot : S.Slots) {
    // Counted afresh for each slot, as each start changes it. With a cap of 2, one test running
    // and three waiting, the first of them starts and the next turn returns.
    if (S.Options.Jobs > 0 && running() >= S.Options.Jobs) return;
    bool due = slot.Phase == SlotWaiting || (slot.Phase == SlotRefused && slot.RetryAtNs <= at);
    if (due) startTest(slot);
  }
}

// A line of the child's progress stream.
void streamLine(Slot& slot, const std::string& line) {
  JsonFields fields;
  // A line that does not parse is dropped, and so is an event of a name not handled below.
  if (!parseFlatJson(line, &fields)) return;
  std::string event = jsonFieldText(fields, "event");
  if (event == "phase") {
    slot.TestPhase = jsonFieldText(fields, "phase");
    slot.Percent = static_cast<int>(jsonFieldNumber(fields, "percent", -1));
    slot.Rate = jsonFieldNumber(fields, "mb_per_s", -1);
    slot.SecondsLeft = static_cast<int64_t>(jsonFieldNumber(fields, "seconds_left", -1));
    // The colon in the search skips the event's value "phase" and finds the key. From
    // {"event":"phase","phase":"x","percent":40} this keeps the part from the key on; the closing
    // brace is cut off because say() adds its own.
    std::string rest = line.substr(line.find("\"phase\":"));
    say(eventHead("progress", slot) + "," + rest.substr(0, rest.size() - 1));
  } else if (event == "written_back") {
    slot.WrittenBack = true;
    saySimple("written_back", slot);
  } else if (event == "result") {
    // Only stored here: what the result means for the slot depends on the exit code, which
    // testEnded() gets.
    slot.GotResult = true;
    slot.Result = jsonFieldText(fields, "result");
    slot.Verdict = jsonFieldText(fields, "verdict");
    slot.Seconds = jsonFieldNumber(fields, "seconds", 0);
    slot.ResultLine = line;  // for the record, once the child has ended
  }
}

void readStream(Slot& slot) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(slot.Stream, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream; a negative count is an error, which on the non-blocking pipe
    // includes having nothing to read yet.
    if (n <= 0) break;
    slot.Buffer.append(buffer, static_cast<size_t>(n));
    size_t end = 0;
    // One read may hold several lines or part of one. After {"a":1}, a newline and {"b" the first
    // line is handled and {"b" stays in Buffer for the next read.
    while ((end = slot.Buffer.find('\n')) != std::string::npos) {
      std::string line = slot.Buffer.substr(0, end);
      slot.Buffer.erase(0, end + 1);
      streamLine(slot, line);
    }
  }
}

// The journal of the test with this pid (meetvlag-<time>-<pid>.journal)
// is still there: it left sectors out. Only the names are read: a look
// into the journals takes their locks, which a test starting beside it
// would take for a run going on.
bool journalLeftBy(pid_t pid) {
  // The dash in front keeps pid 412 from matching a name that ends in -1412.journal.
  std::string suffix = "-";
  suffix += std::to_string(pid);
  suffix += ".journal";
  DIR* folder = opendir(journalDirectory().c_str());
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.rfind("meetvlag-", 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = true;
    }
  }
  closedir(folder);
  return found;
}

// A test of this station left sectors out: a pulled stick not back, or
// one that could not be put back.
bool journalsLeft() {
  // Asks the directory afresh about each test started, not the slots' JournalLeft, so a journal
  // that has gone since its test ended no longer counts.
  for (pid_t pid : S.Children) {
    if (journalLeftBy(pid)) return true;
  }
  return false;
}

// The port and fingerprint are the station's own; node and serial only fill gaps in the row. A row
// that cannot be added is reported on stderr and the station goes on.
void record(const Slot& slot, TestRow row) {
  row.Port = slot.Port;
  row.Fingerprint = slot.Fingerprint;
  if (row.Node.empty()) row.Node = slot.Node;
  if (row.Serial.empty()) row.Serial = slot.Serial;
  std::string problem;
  if (addTestRow(row, &problem) != 0) {
    std::fprintf(stderr, "meetvlag: cannot record the test of %s: %s\n", slot.Node.c_str(),
                 problem.c_str());
  }
}

// A child has ended: its verdict, refusal or failure goes into its row,
// the record and an event.
void testEnded(Slot& slot, int status) {
  const std::string& resultLine = slot.ResultLine;
  close(slot.Stream);
  slot.Stream = -1;
  // Looked up before Pid is reset below, since the pid is what finds the journal.
  slot.JournalLeft =
      WIFSIGNALED(status) || WEXITSTATUS(status) == 4 ? journalLeftBy(slot.Pid) : false;
  slot.Pid = -1;
  // A child ended by a signal gets -1, which matches none of the exit codes tested below.
  int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  bool pulled = !slot.Seen;
  if (slot.GotResult) {
    TestRow row = rowOfResult(resultLine);
    // Compared before refuse() stores the new reason. Without this, a stick refused for the same
    // reason on each retry would add a row every time.
    bool again = exitCode == 3 && slot.Result == slot.LastRefusal;
    if (!again) record(slot, row);
    // Puts the port in behind the event's name: {"event":"result","verdict":"sound"} becomes
    // {"event":"result","port":"p","verdict":"sound"}. The child's closing brace is still there,
    // so the line goes to writeOut() and not through say().
    std::string withPort = "{\"event\":\"result\",\"port\":" + jsonString(slot.Port) + "," +
                           resultLine.substr(std::string("{\"event\":\"result\",").size());
    if (exitCode == 0 || exitCode == 1) {
      slot.Phase = SlotDone;
    } else if (exitCode == 3) {
      refuse(slot, slot.Result);
      return;
    } else {
      slot.Phase = pulled ? SlotPulled : SlotFailed;
    }
    // A copy, because the slot itself is used again for the next stick in this port.
    S.Finished.push_back(slot);
    if (S.Table) {
      redraw();
    } else {
      writeOut(withPort + "\n");
    }
    return;
  }
  // Without a result line there is no duration from the child, so the station's own clock gives
  // it.
  slot.Seconds = static_cast<double>(now() - slot.StartedNs) / 1e9;
  // Stopped by the station's end, or by someone's Ctrl+C or kill: no test
  // that came to an end, and nothing to record.
  bool stopped = WIFSIGNALED(status) && (S.Stopping || WTERMSIG(status) == SIGINT ||
                                         WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGHUP);
  if (stopped) {
    slot.Phase = SlotStopped;
    slot.Result = "stopped";
  } else {
    slot.Phase = pulled ? SlotPulled : SlotFailed;
    slot.Result = WIFSIGNALED(status)
                      ? "the test ended by signal " + std::to_string(WTERMSIG(status))
                      : "the test ended without a result (exit " + std::to_string(exitCode) + ")";
    // Stamped as a result would be, with what the station knows.
    TestRow row = rowOfResult("{}");
    row.Device = slot.Node;
    row.Vendor = slot.Vendor;
    row.Model = slot.Model;
    row.ReportedBytes = static_cast<int64_t>(slot.Sectors) * SectorSize;
    row.Verdict = "error";
    row.Kind = "ended";
    row.Test = S.Options.Full ? "full" : "quick";
    row.Seconds = slot.Seconds;
    row.ExitCode = exitCode;
    row.Result = slot.Result;
    record(slot, row);
  }
  // A refused stick's retry that was stopped is no test of its own.
  if (!(stopped && slot.EverRefused)) S.Finished.push_back(slot);
  say(eventHead("ended", slot) + ",\"reason\":" + jsonString(slot.Result));
}

void reap() {
  // Several children that end together may raise a single SIGCHLD, so each running slot is asked,
  // on each pass, whatever signal came.
  for (Slot& slot : S.Slots) {
    if (slot.Phase != SlotRunning || slot.Pid < 0) continue;
    int status = 0;
    pid_t ended = waitpid(slot.Pid, &status, WNOHANG);
    if (ended != slot.Pid) continue;
    // The child has closed its end: what is in the pipe is all there is.
    fcntl(slot.Stream, F_SETFL, 0);
    // Comes before testEnded(), which closes the pipe and goes by GotResult; a result still in the
    // pipe would otherwise be lost.
    readStream(slot);
    testEnded(slot, status);
  }
}

// --- The end ---------------------------------------------------------------------------

void stop() {
  // A second Ctrl+C or "q" ends here, so the children get SIGTERM from this function only once.
  // With Stopping set, scan() and startWaiting() begin nothing new.
  if (S.Stopping) return;
  S.Stopping = true;
  for (const Slot& slot : S.Slots) {
    if (slot.Phase == SlotRunning && slot.Pid > 0) kill(slot.Pid, SIGTERM);
  }
  if (S.Table) redraw();
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

int summary() {
  int exitCode = journalsLeft() ? 4 : 0;
  StationCounts counts = countSlots(S.Slots, S.Finished);
  if (S.Table || !S.Options.Json) {
    if (S.Table) endStationTable();
  }
  if (S.Table) {
    std::string text = summaryText(S.Slots, S.Finished);
    writeOut(text);
  } else {
    std::vector<JsonObject> tests;
    for (const Slot& slot : S.Finished) {
      JsonObject test;
      jsonAdd(test, "device", jsonString(slot.Node));
      jsonAdd(test, "port", jsonString(slot.Port));
      jsonAdd(test, "verdict", jsonStringOrNull(slot.Verdict));
      jsonAdd(test, "result", jsonStringOrNull(slot.Result));
      jsonAdd(test, "seconds", secondsText(slot.Seconds));
      tests.push_back(test);
    }
    // The exit code in this line is settled before the line is written, so a failed write shows
    // only in the value returned.
    std::string line = "{\"event\":\"summary\",\"tested\":" + std::to_string(counts.Tested) +
                       ",\"sound\":" + std::to_string(counts.Sound) +
                       ",\"fake\":" + std::to_string(counts.Fake) +
                       ",\"damaged\":" + std::to_string(counts.Damaged) +
                       ",\"refused\":" + std::to_string(counts.Refused) +
                       ",\"exit_code\":" + std::to_string(exitCode) +
                       ",\"tests\":" + jsonOnOneLine(jsonArray(tests, 0)) + "}\n";
    writeOut(line);
  }
  // Failed output turns 0 into 1 but leaves a 4 as it is, since sectors left in a journal matter
  // more.
  return outputWritten() ? exitCode : (exitCode != 0 ? exitCode : 1);
}

void readKeys() {
  for (int key : readStationKeys()) {
    if (key == 'q' || key == 'Q') stop();
    if (key == StationKeyUp && S.Scroll > 0) --S.Scroll;
    if (key == StationKeyDown) ++S.Scroll;
    redraw();
  }
}

void onSignal() {
  signalfd_siginfo info{};
  // Drains what is queued; the descriptor does not block, so the read fails when none is left.
  // SIGCHLD merely wakes the poll for reap(). The others stop the station, SIGPIPE too, when the
  // reader of its output has gone.
  while (read(S.Signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) stop();
  }
}

}  // namespace

int runStation(const StationOptions& options) {
  S = Station{};
  S.Options = options;
  std::string path = options.DbPath.empty() ? defaultTestRecordPath() : options.DbPath;
  if (options.DbPath.empty() && !path.empty()) {
    // The state directory, root's alone, as the journals make it.
    mkdir(journalDirectory().c_str(), 0700);
  }
  std::string problem;
  // Opened before signals are blocked and the table starts, so this failure can return with
  // neither to undo.
  if (openTestRecord(path, &problem) != 0) {
    std::fprintf(stderr, "meetvlag: cannot record to %s: %s\n", path.c_str(), problem.c_str());
    return 2;
  }
  // Signals are read where the loop waits; the children get them back.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE})
    sigaddset(&handled, signal);
  // A signalfd gets only signals that are blocked; unblocked, Ctrl+C would kill the station
  // outright. The mask survives an exec, which is why spawn() empties it in the child.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  S.Signals = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
  // The table needs both ends: output to draw on and input for its keys.
  S.Table = !options.Json && isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0;
  if (S.Table) startStationTable();
  if (openHotplugMonitor() != 0 && !S.Table) {
    writeOut(
        "{\"event\":\"warning\",\"reason\":\"no hot-plug events; the drives are looked at "
        "every second\"}\n");
  }
  scan();
  startWaiting();
  if (S.Table) redraw();
  for (;;) {
    if (S.Stopping && running() == 0) break;
    std::vector<pollfd> fds;
    fds.push_back({S.Signals, POLLIN, 0});
    // poll() skips a negative descriptor, so a missing monitor or keyboard keeps its place and the
    // streams still begin at index 3.
    fds.push_back({hotplugDescriptor(), POLLIN, 0});
    fds.push_back({S.Table ? STDIN_FILENO : -1, POLLIN, 0});
    std::vector<Slot*> streams;
    for (Slot& slot : S.Slots) {
      if (slot.Stream < 0) continue;
      fds.push_back({slot.Stream, POLLIN, 0});
      // These pointers hold only until scan() adds a slot, which may move the vector. They are
      // used before scan() in the same pass and gathered anew in the next.
      streams.push_back(&slot);
    }
    // Milliseconds to the next look, held between 0 and 250: a look 900 ms away waits 250, one 40
    // ms away waits 40. The upper bound also lets retries fall due and the table be redrawn in
    // quiet times.
    int64_t wait = (S.NextScanNs - now()) / 1000000;
    if (wait < 0) wait = 0;
    if (wait > 250) wait = 250;
    int ready = poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) onSignal();
    if ((fds[1].revents & POLLIN) != 0 && readHotplugEvents(&S.EventNames)) {
      int64_t soon = now() + ScanSettleNs;
      // An event only brings the look forward. With the look 700 ms away, a first event moves it
      // to 100 ms; another 60 ms later would ask for a later time and changes nothing, so a long
      // burst cannot put it off.
      if (soon < S.NextScanNs) S.NextScanNs = soon;
    }
    if ((fds[2].revents & POLLIN) != 0) readKeys();
    for (size_t i = 0; i < streams.size(); ++i) {
      // POLLHUP counts too: a child that ended with nothing more to say raises it without POLLIN.
      if ((fds[i + 3].revents & (POLLIN | POLLHUP)) == 0) continue;
      readStream(*streams[i]);
    }
    // Reaping comes first, so a place freed under the cap, or a stick that scan() finds, can get
    // its test in this same pass.
    reap();
    if (now() >= S.NextScanNs) scan();
    startWaiting();
    if (S.Table) redraw();
  }
  closeHotplugMonitor();
  int exitCode = summary();
  closeTestRecord();
  return exitCode;
}
