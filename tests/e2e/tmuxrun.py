"""Runs a program in a detached tmux pane of 80 x 25 and reads its screen.

Each Pane has its own tmux server (its own -L socket), so panes of tests
that run at the same time never meet. The program runs under a small
shell script that, once it has ended, writes its exit status and the
terminal's `stty -a` into the pane's directory and then starts an
interactive shell in the same terminal, so that a test can also check
that typing is echoed again.

    with Pane(workdir) as pane:
        pane.start([binary], {"MEETVLAG_DRIVES": "/dev/loop3,/dev/loop4"})
        pane.wait_for("Deze testen? (j/n)")
        pane.keys("Enter")
        pane.type("j")
        code = pane.wait_exit()
"""

import os
import re
import secrets
import shlex
import shutil
import subprocess
import time
from dataclasses import dataclass

WIDTH = 80
HEIGHT = 25
SESSION = "e2e"

# Every pane of this process gets a socket of its own. The random part keeps
# a later process with the same pid off a server an earlier one left behind.
_panes_started = 0


def have_tmux():
    return shutil.which("tmux") is not None


@dataclass(frozen=True)
class Cell:
    char: str
    fg: int  # SGR colour number (30..37, 90..97), None for the default
    bg: int  # SGR colour number (40..47, 100..107), None for the default


_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def _apply_sgr(params, fg, bg):
    codes = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            fg = bg = None
        elif 30 <= c <= 37 or 90 <= c <= 97:
            fg = c
        elif c == 39:
            fg = None
        elif 40 <= c <= 47 or 100 <= c <= 107:
            bg = c
        elif c == 49:
            bg = None
        elif c in (38, 48) and i + 1 < len(codes):
            # 256-colour and direct colour: kept as a marker, never expected
            skip = 2 if codes[i + 1] == 5 else 4
            value = 1000 + (codes[i + 2] if i + 2 < len(codes) else 0)
            if c == 38:
                fg = value
            else:
                bg = value
            i += skip
        i += 1
    return fg, bg


def parse_capture(text):
    """Cells of a `capture-pane -e` capture: tmux carries the attributes on
    from one line to the next, so the capture is read as one stream."""
    rows = []
    fg = bg = None
    for line in text.split("\n")[:HEIGHT]:
        row = []
        pos = 0
        for m in _SGR.finditer(line):
            for ch in line[pos:m.start()]:
                row.append(Cell(ch, fg, bg))
            fg, bg = _apply_sgr(m.group(1), fg, bg)
            pos = m.end()
        for ch in line[pos:]:
            row.append(Cell(ch, fg, bg))
        row = row[:WIDTH]
        row += [Cell(" ", fg, bg)] * (WIDTH - len(row))
        rows.append(row)
    while len(rows) < HEIGHT:
        rows.append([Cell(" ", None, None)] * WIDTH)
    return rows


def _env():
    env = {
        "PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
    }
    return env


class Timeout(AssertionError):
    pass


class Pane:
    def __init__(self, workdir):
        global _panes_started
        _panes_started += 1
        self.dir = workdir
        self.socket = "mvl-e2e-%d-%d-%s" % (os.getpid(), _panes_started, secrets.token_hex(4))
        self.exit_file = os.path.join(workdir, "exit-status")
        self.stty_file = os.path.join(workdir, "stty-after")
        self.binary = None
        self.started = False
        self.socket_path = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def tmux(self, *args, check=True):
        return subprocess.run(
            ["tmux", "-L", self.socket, *args],
            check=check,
            capture_output=True,
            text=True,
            env=_env(),
            timeout=30,
        )

    def start(self, argv, env=None):
        """Runs argv in a fresh 80 x 25 pane with env added to a clean
        environment (C.UTF-8, TERM from tmux)."""
        self.binary = os.path.realpath(argv[0])
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write(
                "set -g default-terminal screen\n"
                "set -g default-shell /bin/sh\n"
                "set -g status off\n"
                "set -g history-limit 200\n"
                "set -g remain-on-exit off\n"
            )
        script = os.path.join(self.dir, "run.sh")
        # Each pane keeps its journals to itself unless the test says where.
        env = {"MEETVLAG_STATE_DIR": os.path.join(self.dir, "state"), **(env or {})}
        exports = "".join(
            "export %s=%s\n" % (k, shlex.quote(v)) for k, v in (env or {}).items()
        )
        with open(script, "w") as f:
            f.write(
                "# The shell must outlive the program's signals to report them.\n"
                "trap ':' INT TERM HUP\n"
                "unset ENV\n"
                + exports
                + " ".join(shlex.quote(a) for a in argv)
                + "\n"
                "rc=$?\n"
                "stty -a > %s 2>&1\n" % shlex.quote(self.stty_file)
                + "echo \"$rc\" > %s.tmp && mv %s.tmp %s\n"
                % ((shlex.quote(self.exit_file),) * 3)
                + "trap - INT TERM HUP\n"
                "PS1='e2e$ ' exec /bin/sh -i\n"
            )
        self.tmux(
            "-u", "-f", conf, "new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT),
            "-s", SESSION, "/bin/sh " + shlex.quote(script),
        )
        self.started = True
        self.socket_path = self.tmux("display-message", "-p", "#{socket_path}").stdout.strip()
        size = self.tmux("display-message", "-p", "-t", SESSION,
                         "#{pane_width}x#{pane_height}").stdout.strip()
        if size != "%dx%d" % (WIDTH, HEIGHT):
            raise AssertionError("pane is %s, not %dx%d" % (size, WIDTH, HEIGHT))

    def close(self):
        """Ends the server; a program still running gets SIGHUP, and is
        given a moment to put its stick back before the devices go."""
        if not self.started:
            return
        pid = None
        try:
            pid = self.program_pid()
        except (subprocess.SubprocessError, ValueError, OSError):
            pass
        self.tmux("kill-server", check=False)
        self.started = False
        self._forget_socket()
        if pid is not None and not self.wait_program_gone(pid, timeout=10):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def _forget_socket(self):
        if self.socket_path:
            try:
                os.unlink(self.socket_path)
            except OSError:
                pass

    # --- keys -------------------------------------------------------------

    def keys(self, *names):
        """Named keys as tmux knows them: Enter, Up, Down, Space, C-c, ..."""
        for name in names:
            self.tmux("send-keys", "-t", SESSION, name)

    def type(self, text):
        self.tmux("send-keys", "-t", SESSION, "-l", text)

    # --- screen -----------------------------------------------------------

    def rows(self):
        """The 25 rows as text, each padded to 80 columns (index 0 = row 1)."""
        out = self.tmux("capture-pane", "-p", "-N", "-t", SESSION).stdout
        lines = out.split("\n")[:HEIGHT]
        lines += [""] * (HEIGHT - len(lines))
        return [line[:WIDTH].ljust(WIDTH) for line in lines]

    def cells(self):
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", SESSION).stdout
        return parse_capture(out)

    def row(self, number):
        """Row by its screen number, 1 to 25."""
        return self.rows()[number - 1]

    def screen_text(self):
        return "\n".join("%2d|%s|" % (i + 1, r) for i, r in enumerate(self.rows()))

    def find_row(self, text, rows=None):
        """Screen number of the first row holding text, 0 when none does."""
        for i, r in enumerate(rows or self.rows()):
            if text in r:
                return i + 1
        return 0

    def count_rows(self, text, rows=None):
        return sum(1 for r in (rows or self.rows()) if text in r)

    def wait_until(self, condition, timeout, what):
        """Polls the screen until condition(rows) holds; returns those rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            if self.exit_status() is not None and not condition(self.rows()):
                # The program has gone: the screen will not change any more.
                rows = self.rows()
                if condition(rows):
                    return rows
                raise Timeout("program ended (status %s) before %s:\n%s"
                              % (self.exit_status(), what, self.screen_text()))
            if time.monotonic() > deadline:
                raise Timeout("no %s within %.0f s:\n%s" % (what, timeout, self.screen_text()))
            time.sleep(0.05)

    def wait_for(self, text, timeout=20, count=1):
        return self.wait_until(lambda rows: self.count_rows(text, rows) >= count, timeout,
                               repr(text) + (" x%d" % count if count > 1 else ""))

    # --- the process ------------------------------------------------------

    def exit_status(self):
        """The program's exit status as the shell saw it (128 + signal for a
        signal), None while it runs."""
        try:
            with open(self.exit_file) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    def wait_exit(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.exit_status() is None:
            if time.monotonic() > deadline:
                raise Timeout("program still running after %.0f s:\n%s"
                              % (timeout, self.screen_text()))
            time.sleep(0.05)
        return self.exit_status()

    def stty_after(self):
        with open(self.stty_file) as f:
            return f.read()

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", SESSION, "#{pane_pid}").stdout)

    def program_pid(self):
        """Pid of the program in the pane (same session as the pane's shell),
        None when it is not running."""
        sid = os.getsid(self.pane_pid())
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            pid = int(entry)
            try:
                if os.getsid(pid) != sid:
                    continue
                if os.path.realpath("/proc/%d/exe" % pid) == self.binary:
                    return pid
            except (ProcessLookupError, PermissionError, FileNotFoundError):
                continue
        return None

    def wait_program_gone(self, pid, timeout=10):
        deadline = time.monotonic() + timeout
        while os.path.exists("/proc/%d" % pid):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return True
            except OSError:  # gone between the two looks
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def kill_window(self):
        """Closes the pane's terminal, as closing a terminal window does:
        the program gets SIGHUP. The server goes with its last window."""
        self.tmux("kill-window", "-t", SESSION, check=False)
