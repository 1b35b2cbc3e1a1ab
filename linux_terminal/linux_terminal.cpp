// The real terminal on standard input and output. The screen is drawn at
// the top left of the terminal's normal screen (not the alternate one), so
// the last screen, with its verdict, stays in view after the program has
// ended, with the cursor below it.
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/interrupt.h"
#include "console/screen_model.h"
#include "console/terminal_backend.h"
#include "console/terminal_frame.h"
#include "record/write_all.h"

namespace {

struct TerminalState {
  bool Started;
  bool Released;
  // The terminal has hung up, or a write to it failed: nothing more is
  // written for the rest of the process.
  bool Gone;
  termios Saved;
  ShownScreen Shown;
  // The terminal's own title is pushed: it must be popped on the way out.
  bool TitlePushed;
  bool Headless;
  std::string ProgressPrefix;
};

TerminalState Terminal;

// The terminal was resized: what it shows is no longer known, so the
// next frame draws everything again.
volatile sig_atomic_t Resized = 0;

void noteResize(int) { Resized = 1; }

// The terminal went away without a hang-up signal (end of input): the
// run ends as after a hang-up rather than wait for keys that never come.
void noteGone() {
  Terminal.Gone = true;
  if (InterruptSignal == 0) InterruptSignal = SIGHUP;
}

[[noreturn]] void refuse(const char* message) {
  std::fprintf(stderr, "meetvlag: %s\n", message);
  std::exit(1);
}

bool localeIsUtf8() {
  // Only asked, not kept: the rest of the program works in the C locale.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

void writeAll(const std::string& bytes) {
  size_t done = 0;
  while (!Terminal.Gone && done < bytes.size()) {
    const int failed = ::writeAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size(), -1, &done);
    if (failed == 0) {
      continue;
    } else if (failed == EAGAIN || failed == EWOULDBLOCK) {
      // Someone left the terminal non-blocking: wait until it takes more.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, 1000);
    } else {
      Terminal.Gone = true;  // EIO, EPIPE: the terminal went away
    }
  }
}

// However the run ended, the cursor goes below the last row of the screen
// and shows, as a full-screen program leaves the terminal: the shell's
// prompt comes under the status bar (the terminal scrolls one line when it
// has only the 25 rows) and the last screen stays in view above it.
void restoreModes(bool terminalGone) {
  if (!Terminal.Started || Terminal.Released) return;
  Terminal.Released = true;
  if (!terminalGone && !Terminal.Gone) {
    // No scroll region is left over from a frame cut short by a signal.
    std::string modes = "\x1b[0m\x1b[?7h\x1b[r";
    if (Terminal.TitlePushed) modes += "\x1b[23;0t";
    modes += "\x1b[" + std::to_string(ScreenRows) + "H\r\n\x1b[?25h";
    writeAll(modes);
  }
  Terminal.TitlePushed = false;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &Terminal.Saved);
  Terminal.Gone = true;
}

void restoreAtExit() { restoreModes(Terminal.Gone); }

}  // namespace

void terminalStart() {
  if (Terminal.Started) return;
  if (Terminal.Headless) {
    Terminal.Started = true;
    Terminal.Released = true;  // no modes to give back
    installInterruptHandlers();
    return;
  }
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    refuse("standaardinvoer en -uitvoer moeten een terminal zijn.");
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < ScreenColumns ||
      size.ws_row < ScreenRows) {
    refuse("de terminal moet minstens 80 x 25 tekens groot zijn.");
  }
  if (tcgetattr(STDIN_FILENO, &Terminal.Saved) != 0) {
    refuse("standaardinvoer en -uitvoer moeten een terminal zijn.");
  }
  termios raw = Terminal.Saved;
  // Keys one by one and unechoed; Ctrl+C stays an interrupt. Ctrl+S and
  // Ctrl+Q are plain keys, so that output can never be stopped by accident.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  // Ctrl+\ would end the process at once and Ctrl+Z stop it in the middle
  // of a change to the stick; only the noted interrupts may end a run.
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    refuse("standaardinvoer en -uitvoer moeten een terminal zijn.");
  }
  resetShownScreen(Terminal.Shown, localeIsUtf8());
  Terminal.Started = true;
  std::atexit(restoreAtExit);
  installInterruptHandlers();
  struct sigaction resize {};
  resize.sa_handler = noteResize;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);
}

void terminalPresent() {
  if (!Terminal.Started || Terminal.Gone || Terminal.Headless) return;
  std::string frame;
  frame.reserve(1024);
  if (Resized != 0) {
    Resized = 0;
    resetShownScreen(Terminal.Shown, Terminal.Shown.Utf8);
  }
  appendFrame(Terminal.Shown, Screen, frame);
  Screen.PendingAreaScrolls = 0;
  Screen.PendingScreenScrolls = 0;
  if (!frame.empty()) writeAll(frame);
}

size_t terminalReadInput(uint8_t* buffer, size_t size, int timeoutMs) {
  if (Terminal.Headless) {
    if (size == 0) return 0;
    buffer[0] = 0x1b;
    return 1;
  }
  if (!Terminal.Started || Terminal.Gone) {
    // Nothing will come; keep the caller's pace instead of spinning.
    poll(nullptr, 0, timeoutMs);
    return 0;
  }
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&in, 1, timeoutMs);
  if (ready <= 0) return 0;  // time-out, or EINTR from a signal
  if ((in.revents & POLLIN) == 0) {
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) noteGone();
    return 0;
  }
  ssize_t n = read(STDIN_FILENO, buffer, size);
  if (n > 0) return static_cast<size_t>(n);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // End of file after poll said there was input: the terminal hung up.
  noteGone();
  return 0;
}

void terminalDiscardInput() {
  if (!Terminal.Started || Terminal.Gone) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  // Bytes already taken from the terminal but not yet read go as well.
  uint8_t bytes[256];
  while (terminalReadInput(bytes, sizeof bytes, 0) > 0) {
  }
}

void terminalEnd(int exitCode) {
  terminalPresent();
  restoreModes(Terminal.Gone);
  std::exit(exitCode);
}

void terminalRelease(bool terminalGone) { restoreModes(terminalGone); }

void terminalSetHeadless(const char* progressPrefix) {
  Terminal.Headless = true;
  Terminal.ProgressPrefix = progressPrefix == nullptr ? "" : progressPrefix;
}

void terminalReportProgress(const std::string& line) {
  if (!Terminal.Headless || Terminal.ProgressPrefix.empty()) return;
  std::fprintf(stderr, "%s%s\n", Terminal.ProgressPrefix.c_str(), line.c_str());
}

void terminalShowTitle(const std::string& text) {
  if (!Terminal.Started || Terminal.Gone || Terminal.Headless) return;
  // Only printable ASCII: a drive's model must not end the sequence.
  std::string title;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7f) title += c;
  }
  std::string bytes;
  if (!Terminal.TitlePushed) bytes = "\x1b[22;0t";
  Terminal.TitlePushed = true;
  bytes += "\x1b]2;" + title + "\x07";
  writeAll(bytes);
}

void terminalRestoreTitle() {
  if (!Terminal.TitlePushed) return;
  Terminal.TitlePushed = false;
  writeAll("\x1b[23;0t");
}
