#!/usr/bin/env python3
"""Meetvlag benchmark: whole sessions of the real program in tmux (80 x 25,
C.UTF-8) on real block devices, plus small C++ helpers from bench/ (built
here with g++ against the program's sources), printed as one table that can
be compared from run to run and copied to bench/RESULTS.md.

    sudo bench/run_bench.py                 binaries from build/
    sudo bench/run_bench.py --build DIR     or from DIR (also $MEETVLAG_BUILD)
         --only 1,3   run only these cases   --no-results  leave RESULTS.md alone

Cases (targets are reported, never asserted):
  1  time to a verdict on the slow-stick model: the FUSE fake stick with
     1 ms per read request and 10 ms per write request; wall time of the
     test phases (Space at the re-plug dialog to the verdict screen) against
     the device time (requests x latency, from the fixture's counters); the
     program's own transfers are counted by bench/io_counter.cpp, preloaded
  2  overhead without latency: requests per second of the same sessions and
     of a plain loop device; bench/device_rate.cpp for the cost per call
  3  terminal bytes per scrolled message line (bench/frame_traffic.cpp, the
     real console operations and frame builder)
  4  CPU used while waiting at "Deze testen? (j/n)" (meetvlag-demo)
  5  peak resident set (VmHWM) at the last prompt
  6  what the top-block scan costs on a sound 32 GB stick, and why its block
     is the size it is
  7  time to a verdict on two cheap-stick models, side by side: slow (the
     latencies of case 1) and typical (1.5 ms per write request), both with
     a throughput limit (reads 20 MiB/s, writes 8 MiB/s), for a sound
     32 GB stick, a limbo fake, a limbo fake behind a 128 MiB write cache and
     a 2 TB claim that wraps at 32 GB (and a 32 GB one at 4 GB), each against f3probe (non-destructive,
     it puts back what it wrote) on the same fake stick: times, their ratio,
     bytes written and requests
  9  what the full pass's speed report costs, on a sound 128 MiB stick of
     each model of a stick, slow (1 ms a read request, 10 ms a write
     request) and typical (1 ms, 1.5 ms), both 20 MB/s read and 8 MB/s
     write: the speeds it reports against the model's, the measuring's
     own cost (its clock reads per timed transfer, bench/clock_cost.cpp)
     as a share of the pass, the peak resident set during the pass, and
     what --speed-map adds (time and VmHWM, the run with it against the
     run without it on the typical model)
  8  --full against badblocks -n -b 4096 -c 256 (e2fsprogs; non-destructive,
     read-write) on one sound 256 MiB stick of the cheap-stick model, with
     data here and there: time of the pass against badblocks' time, the
     fraction of the four-pass floor (read, write, read, write back at the
     model's rates) each reaches, MB/s over the area, requests, and the
     peak resident set of each (VmHWM)

Needs root, tmux, losetup, /dev/fuse, fusermount3 and g++ (or $CXX). Takes
about a minute; whatever it sets up (tmux servers, loop devices, FUSE
mounts, the work directory in /tmp) goes again, also after a failure or
Ctrl+C.
"""

import argparse
import contextlib
import datetime
import json
import math
import mmap
import os
import platform
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
ATTACH = os.path.join(REPO, "tests", "fakestick", "attach.sh")

SECTOR = 512
MIB = 1 << 20
GIB = 1 << 30
STICK_BYTES = 32 * GIB
STICK_SECTORS = STICK_BYTES // SECTOR
READ_LATENCY_US = 1000
WRITE_LATENCY_US = 10000
READ_RATE = 20 * (1 << 20)  # bytes per second, cheap sticks
WRITE_RATE = 8 * (1 << 20)
SCAN_BLOCK = 32768  # the top block up to 2^26 sectors
CHUNK = 2048  # the scan's transfers: 1 MiB

SIZE_PROMPT = "Enter is OK)."
QUESTION = "Deze testen? (j/n)"
REPLUG_WAIT = "druk op de spatiebalk."
KEY_PROMPT = "Druk op een willekeurige toets"
REPAIR_QUESTION = "Herstellen door een nieuw MBR te schrijven? (j/n)"
SOUND = "Deze stick is in orde."
FAULTY = "Deze stick is fout."
REPEATING = "Deze stick fout."
GOOD_LABEL = "Aantal goede MB aan 't begin:"

# The stick models of case 7, side by side: the slow one of case 1 and a
# typical one whose write requests cost 1.5 ms; both with the rates above.
MODELS = [("slow", 10000), ("typical", 1500)]

CHEAP_FAKES = [
    ("sound", "sound 32 GB", STICK_BYTES, []),
    ("limbo", "limbo 32 GB / 4 GB", STICK_BYTES, ["--real", "4G"]),
    ("cached", "limbo 32 GB / 4 GB, 128 MiB cache", STICK_BYTES,
     ["--real", "4G", "--cache", str(128 * MIB // SECTOR)]),
    ("wrap2t", "2 TB wrapping at 32 GB", 2000000000000, ["--wrap", "32G"]),
    ("wrap4g", "32 GB wrapping at 4 GB", STICK_BYTES, ["--wrap", "4G"]),
]

FAKES = [
    ("sound", "sound 32 GB", []),
    ("limbo", "limbo 32 GB / 4 GB", ["--real", "4G"]),
    ("repeat", "repeating 256 MB from 1 GB", ["--repeat-start", "1G", "--repeat-period", "256M"]),
]


class BenchError(Exception):
    pass


# --- cleaning up ----------------------------------------------------------------


class Cleanups:
    """What was set up, undone in reverse order when its scope ends."""

    def __init__(self):
        self.stack = []

    def add(self, what, fn, *args):
        self.stack.append((what, fn, args))

    @contextlib.contextmanager
    def scope(self):
        mark = len(self.stack)
        try:
            yield
        finally:
            self.unwind(mark)

    def unwind(self, mark=0):
        while len(self.stack) > mark:
            what, fn, args = self.stack.pop()
            try:
                fn(*args)
            except Exception as e:  # keep cleaning up
                print("cleanup of %s failed: %s" % (what, e), file=sys.stderr)


CLEANUPS = Cleanups()


def _leave(signum, _frame):
    raise SystemExit(128 + signum)


# --- small tools ----------------------------------------------------------------


def run(argv, check=True, **kw):
    p = subprocess.run(argv, capture_output=True, text=True, **kw)
    if check and p.returncode != 0:
        raise BenchError("%s failed (%d): %s" % (" ".join(argv), p.returncode,
                                                 (p.stderr or p.stdout).strip()))
    return p.stdout


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def detach_if_ours(dev, path):
    try:
        with open("/sys/block/%s/loop/backing_file" % os.path.basename(dev)) as f:
            backing = f.read().strip()
    except OSError:
        return
    if backing.removesuffix(" (deleted)") == os.path.realpath(path):
        run(["losetup", "-d", dev], check=False)


def loop_over(path):
    dev = run(["losetup", "-f", "--show", path]).strip()
    CLEANUPS.add("loop device " + dev, detach_if_ours, dev, path)
    run(["blockdev", "--setrw", dev])  # a stale read-only flag survives attach
    return dev


def make_mbr(start, sectors):
    """Sector 0 as a formatting tool leaves it: partition 1 (FAT32 LBA)
    from start to the end, 55 AA."""
    mbr = bytearray(b"bench boot code ".ljust(440, b"\x90"))
    mbr += struct.pack("<I", 0x4D564C42) + b"\0\0"
    entry = bytes([0x00, 0x20, 0x21, 0x00, 0x0C, 0xFE, 0xFF, 0xFF])
    entry += struct.pack("<II", start, sectors - start)
    mbr += entry + bytes(48) + b"\x55\xAA"
    return bytes(mbr)


def write_sector0(dev, data):
    buf = mmap.mmap(-1, SECTOR)  # page-aligned, as O_DIRECT wants
    fd = os.open(dev, os.O_RDWR | os.O_DIRECT | os.O_CLOEXEC)
    try:
        buf.write(data)
        if os.pwrite(fd, buf, 0) != SECTOR:
            raise BenchError("short write of sector 0 of " + dev)
    finally:
        os.close(fd)
        buf.close()


def read_direct(dev, offset, length):
    """One O_DIRECT read of length bytes."""
    buf = mmap.mmap(-1, length)
    fd = os.open(dev, os.O_RDONLY | os.O_DIRECT | os.O_CLOEXEC)
    try:
        os.preadv(fd, [buf], offset)
    finally:
        os.close(fd)
        buf.close()


def proc_cpu(pid):
    """(utime + stime, utime, stime) in seconds, and the scheduler's
    on-CPU time in seconds (nanosecond resolution)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    user, system = int(fields[11]) / tick, int(fields[12]) / tick
    with open("/proc/%d/schedstat" % pid) as f:
        ns = int(f.read().split()[0])
    return user + system, ns / 1e9, user, system


def proc_status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            parts = value.split()
            if parts and parts[0].isdigit():
                out[key] = int(parts[0])
    return out


def loop_stat(dev):
    with open("/sys/block/%s/stat" % os.path.basename(dev)) as f:
        v = [int(x) for x in f.read().split()]
    return {"reads": v[0], "read_sectors": v[2], "writes": v[4], "written_sectors": v[6]}


def diff(after, before):
    return {k: after[k] - before[k] for k in after}


class IoCounters:
    """The page bench/io_counter.cpp counts the program's transfers in."""

    NAMES = ("single_reads", "single_writes", "chunk_reads", "chunk_writes", "chunk_read_bytes",
             "chunk_write_bytes", "first_chunk_ns", "singles_read_before", "singles_written_before",
             "last_transfer_ns")

    def __init__(self, path):
        self.path = path
        with open(path, "wb") as f:
            f.write(bytes(4096))
        self.fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
        self.page = mmap.mmap(self.fd, 4096)
        CLEANUPS.add("counter page", self.close)

    def close(self):
        self.page.close()
        os.close(self.fd)

    def read(self):
        return dict(zip(self.NAMES, struct.unpack_from("<%dQ" % len(self.NAMES), self.page)))

    def reset(self):
        """Only while the program waits for a key: it makes no transfer then."""
        self.page[:8 * len(self.NAMES)] = bytes(8 * len(self.NAMES))


# --- the fake stick -----------------------------------------------------------


class FakeStick:
    def __init__(self, directory, options, latency, size=STICK_BYTES, rates=False):
        self.dir = directory
        argv = [ATTACH, "up", directory, "--size", str(size), *options]
        if latency:
            argv += ["--read-latency-us", str(READ_LATENCY_US),
                     "--write-latency-us", str(WRITE_LATENCY_US)]
        if rates:
            argv += ["--read-rate", str(READ_RATE), "--write-rate", str(WRITE_RATE)]
        CLEANUPS.add("fake stick " + directory, run, [ATTACH, "down", directory], False)
        self.dev = run(argv).strip()
        self.latency = latency
        self.precise_sleeps()

    def precise_sleeps(self):
        """The daemon's sleeps are the model's latency: with the default
        timer slack (50 us) every request would cost 5 % more than modelled
        before the program has done anything."""
        with open(os.path.join(self.dir, "fakestick.pid")) as f:
            pid = int(f.read())
        # The daemon runs single-threaded (-s): its main thread does the sleeping.
        with open("/proc/%d/timerslack_ns" % pid, "w") as f:
            f.write("1")

    def stats(self):
        with open(os.path.join(self.dir, "mnt", "stats")) as f:
            return {k: int(v) for k, v in (line.split() for line in f if line.strip())}

    def reset(self):
        with open(os.path.join(self.dir, "mnt", "reset"), "w") as f:
            f.write("reset\n")


# --- the terminal ---------------------------------------------------------------


class Pane:
    """The program in a detached tmux server of its own, 80 x 25."""

    count = 0

    def __init__(self, work):
        Pane.count += 1
        self.work = work
        self.socket = "mvl-bench-%d-%d" % (os.getpid(), Pane.count)
        self.pid = None
        self.binary = None
        self.output = None
        self.status_file = None
        # A state directory of its own: journals other runs left behind in
        # the system's are not this session's business.
        self.env = {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
                    "HOME": os.environ.get("HOME", "/root"),
                    "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                    "MEETVLAG_STATE_DIR": work}

    def tmux(self, *args, check=True):
        return run(["tmux", "-L", self.socket, *args], check=check, env=self.env, timeout=30)

    def start(self, argv, env):
        """Starts argv with env added, and keeps a copy of every byte it
        writes to the terminal in self.output."""
        conf = os.path.join(self.work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal screen\nset -g status off\n"
                    "set -g remain-on-exit on\nset -g history-limit 100\n")
        go = os.path.join(self.work, "go")
        self.output = os.path.join(self.work, "terminal.out")
        open(self.output, "wb").close()
        self.status_file = os.path.join(self.work, "status")
        script = os.path.join(self.work, "run.sh")
        with open(script, "w") as f:
            # Held back until the copy of the output is in place; the shell
            # stays to note the exit status.
            f.write("while [ ! -e %s ]; do sleep 0.02; done\nenv %s\n"
                    "echo $? > %s.tmp && mv %s.tmp %s\n" % (
                        shlex.quote(go), " ".join(shlex.quote(a) for a in
                                                  ["%s=%s" % kv for kv in env.items()]
                                                  + list(argv)),
                        *(shlex.quote(self.status_file),) * 3))
        self.binary = os.path.realpath(argv[0])
        CLEANUPS.add("tmux server " + self.socket, self.close)
        self.tmux("-u", "-f", conf, "new-session", "-d", "-x", "80", "-y", "25", "-s", "bench",
                  "exec /bin/sh " + shlex.quote(script))
        shell = int(self.tmux("display-message", "-p", "-t", "bench", "#{pane_pid}"))
        self.tmux("pipe-pane", "-O", "-t", "bench", "exec cat >> " + shlex.quote(self.output))
        open(go, "w").close()
        self.pid = self.find_program(shell)

    def find_program(self, shell):
        """The program's pid: the child of the pane's shell that runs it
        (env has exec'd into it)."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with contextlib.suppress(OSError, ValueError):
                with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                    for child in f.read().split():
                        if os.path.realpath("/proc/%s/exe" % child) == self.binary:
                            return int(child)
            time.sleep(0.01)
        raise BenchError("%s did not start" % self.binary)

    def output_bytes(self):
        return os.stat(self.output).st_size

    def close(self):
        self.tmux("kill-server", check=False)
        if self.pid is None:
            return
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if os.path.realpath("/proc/%d/exe" % self.pid) != self.binary:
                    return
            except OSError:
                return
            time.sleep(0.05)
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.pid, signal.SIGKILL)

    def keys(self, *names):
        self.tmux("send-keys", "-t", "bench", *names)

    def type(self, text):
        self.tmux("send-keys", "-t", "bench", "-l", text)

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "bench")
        lines = out.split("\n")[:25]
        return [line.ljust(80) for line in lines + [""] * (25 - len(lines))]

    def wait(self, condition, what, timeout=30, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if condition(rows):
                return rows
            if time.monotonic() > deadline or self.dead():
                raise BenchError("no %s (exit status %s):\n%s"
                                 % (what, self.exit_status(), "\n".join(rows)))
            time.sleep(interval)

    def wait_text(self, text, timeout=30):
        return self.wait(lambda rows: any(text in r for r in rows), repr(text), timeout)

    def exit_status(self):
        try:
            with open(self.status_file) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def dead(self):
        return self.exit_status() is not None

    def wait_exit(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.exit_status() is None:
            if time.monotonic() > deadline:
                raise BenchError("program still running after %d s:\n%s"
                                 % (timeout, "\n".join(self.rows())))
            time.sleep(0.05)
        return self.exit_status()


def find(rows, text):
    return next((r for r in rows if text in r), None)


def verdict_of(rows):
    for text in (SOUND, FAULTY, REPEATING):
        if find(rows, text):
            good = find(rows, GOOD_LABEL)
            if good:
                return "%s %s MB" % (text.rstrip("."), good.split(GOOD_LABEL)[1].split()[0])
            return text.rstrip(".")
    return "?"


# --- case 1, 2, 5, 6: whole sessions -----------------------------------------


def session(ctx, kind, options, latency, plain=False, size=STICK_BYTES, rates=False,
            then=None):
    """One run of meetvlag from the size prompt to its end. Returns what
    was measured of the test phases (Space to the verdict screen). then,
    when given, is called with the fake stick once the program has ended."""
    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="s-%s-" % kind, dir=ctx.work)
        drive0 = loop_over(sparse_file(os.path.join(work, "system.img"), 4 * MIB))
        write_sector0(drive0, make_mbr(2048, 8192))
        fake = None
        if plain:
            dev = loop_over(sparse_file(os.path.join(work, "stick.img"), STICK_BYTES))
        else:
            fake = FakeStick(os.path.join(work, "fake"), options, latency, size, rates)
            dev = fake.dev
        write_sector0(dev, make_mbr(2048, min(size // SECTOR, (1 << 32) - 1)))

        io = IoCounters(os.path.join(work, "counters"))
        pane = Pane(work)
        pane.start([ctx.meetvlag], {"MEETVLAG_DRIVES": "%s,%s" % (drive0, dev),
                                    "MEETVLAG_BENCH_COUNTERS": io.path,
                                    "LD_PRELOAD": helper(ctx, "io_counter")})
        pane.wait_text(SIZE_PROMPT)
        # 32 GiB is not below the 32 GB bound: one step up to 64 GB, or as
        # many as the size needs.
        bound = 64
        while bound * GIB <= size:
            bound *= 2
        for _ in range(int(math.log2(bound // 32))):
            pane.keys("Down")
        shown = "dan %3dGB" % (bound + 1)
        pane.wait(lambda rows: shown in rows[5], "the %d GB bound" % bound)
        pane.keys("Enter")
        pane.wait_text(QUESTION)
        pane.type("j")
        pane.wait_text(REPLUG_WAIT)
        time.sleep(0.2)
        pid = pane.pid
        before = proc_status(pid)
        cpu0 = proc_cpu(pid)
        if fake:
            fake.reset()
        io.reset()
        block0 = loop_stat(dev)

        # The screen is looked at only when the program has written to the
        # terminal: polling tmux all the time would slow the stick down.
        # Times are CLOCK_MONOTONIC, the clock of the counter page.
        seen = start_bytes = pane.output_bytes()
        t0 = time.monotonic()
        pane.keys("Space")
        changed = looked = t0
        deadline = t0 + 1800
        while True:
            size = pane.output_bytes()
            now = time.monotonic()
            if size != seen:
                seen = size
                changed = now
            elif looked > changed and now - looked < 0.1:
                # Nothing new since the last look; look again now and then in
                # case tmux had not drawn the last bytes yet.
                if time.monotonic() > deadline:
                    raise BenchError("no verdict in %s session:\n%s"
                                     % (kind, "\n".join(pane.rows())))
                time.sleep(0.002)
                continue
            looked = time.monotonic()
            rows = pane.rows()
            if pane.output_bytes() != seen:
                # Bytes came while tmux was asked: they arrived about now.
                seen = pane.output_bytes()
                changed = looked
            if find(rows, KEY_PROMPT) or find(rows, REPAIR_QUESTION):
                t_end = changed
                phase_bytes = seen - start_bytes
                break
            if pane.dead():
                raise BenchError("%s session ended early:\n%s" % (kind, "\n".join(rows)))
        stats = fake.stats() if fake else None
        transfers = io.read()
        block = diff(loop_stat(dev), block0)
        cpu1 = proc_cpu(pid)
        verdict = verdict_of(rows)

        if find(rows, REPAIR_QUESTION) and not find(rows, KEY_PROMPT):
            pane.type("n")
            rows = pane.wait_text(KEY_PROMPT)
        time.sleep(0.1)
        after = proc_status(pid)
        pane.type("x")
        code = pane.wait_exit()
        if code != 0:
            raise BenchError("%s session ended with status %d" % (kind, code))

        r = {"kind": kind, "wall": t_end - t0, "verdict": verdict, "block": block,
             "cpu_ticks": cpu1[0] - cpu0[0], "cpu_sched": cpu1[1] - cpu0[1],
             "cpu_user": cpu1[2] - cpu0[2], "cpu_system": cpu1[3] - cpu0[3],
             "hwm_before": before.get("VmHWM", 0), "hwm": after.get("VmHWM", 0),
             "rss_end": after.get("VmRSS", 0), "rss_anon_end": after.get("RssAnon", 0),
             "rss_file_end": after.get("RssFile", 0), "phase_bytes": phase_bytes,
             "terminal_bytes": pane.output_bytes()}
        if stats:
            r["stats"] = stats
            r["device"] = (stats["reads"] * READ_LATENCY_US +
                           stats["writes"] * WRITE_LATENCY_US) / 1e6
            if rates:
                r["device"] += (stats["read_sectors"] * SECTOR / READ_RATE +
                                stats["written_sectors"] * SECTOR / WRITE_RATE)

        r["io"] = transfers
        if transfers["first_chunk_ns"]:
            r["first_chunk"] = transfers["first_chunk_ns"] / 1e9 - t0
            r["last_transfer"] = transfers["last_transfer_ns"] / 1e9 - t0
        if then and fake:
            r["then"] = then(fake)
        return r


# --- helpers in C++ -----------------------------------------------------------


WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion", "-Wsign-conversion",
            "-Wformat=2", "-Wcast-qual", "-Werror"]


HELPERS = {
    "device_rate": ["linux_disk/linux_disk.cpp", "linux_disk/claim.cpp", "linux_disk/in_use.cpp",
                    "linux_disk/other_users.cpp", "linux_disk/facts.cpp", "linux_disk/drives.cpp",
                    "linux_disk/disks.cpp", "linux_disk/identity.cpp", "linux_disk/mounts.cpp",
                    "linux_disk/sysfs.cpp", "linux_disk/transfer.cpp", "disk/disk.cpp",
                    "record/run_state.cpp"],
    "io_counter": [],
    "frame_traffic": ["console/console.cpp", "console/screen_model.cpp",
                      "console/terminal_frame.cpp", "console/text.cpp", "console/key_decoder.cpp",
                      "record/run_state.cpp", "record/steady_clock.cpp"],
    "clock_cost": ["record/steady_clock.cpp"],
}


# The Linux device layer reads the mounts with libmount, the disks with libudev.
HELPER_LIBS = {"device_rate": ["-lmount", "-ludev"]}


def helper(ctx, name):
    """bench/NAME.cpp built against the program's sources, once per run."""
    shared = not HELPERS[name]
    out = os.path.join(ctx.work, name + (".so" if shared else ""))
    if os.path.exists(out):
        return out
    cxx = os.environ.get("CXX", "g++")
    argv = [cxx, "-std=c++20", "-O2", *WARNINGS, "-I", REPO, os.path.join(HERE, name + ".cpp"),
            *[os.path.join(REPO, s) for s in HELPERS[name]], "-o", out]
    if shared:
        argv += ["-shared", "-fPIC", "-ldl"]
    argv += HELPER_LIBS.get(name, [])
    p = subprocess.run(argv, capture_output=True, text=True)
    if p.returncode != 0:
        raise BenchError("building %s failed:\n%s" % (name, p.stderr[-2000:]))
    return out


def device_rate(ctx, dev, reads, writes):
    """{way: (calls, seconds, us per call)} from bench/device_rate.cpp."""
    out = run([helper(ctx, "device_rate"), dev, str(reads), "16384", str(writes)], timeout=600)
    ways = {}
    for line in out.splitlines()[1:]:
        name, calls, seconds, per = line.split()
        ways[name] = (int(calls), float(seconds), float(per))
    return ways


# --- the table ------------------------------------------------------------------


class Table:
    def __init__(self):
        self.rows = []

    def add(self, case, measure, value, target="", ok=None):
        result = "" if ok is None else ("PASS" if ok else "MISS")
        self.rows.append((case, measure, value, target, result))

    def markdown(self):
        head = ("case", "measure", "value", "target", "result")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(5)]

        def line(r):
            return "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"

        return "\n".join([line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                         + [line(r) for r in self.rows])


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


# --- the cases ------------------------------------------------------------------


def calibrate(ctx):
    """The fixture's own floor on the slow-stick model: the same kinds of
    request made directly, with no program in between."""
    reads, writes = 2000, 256
    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="calibrate-", dir=ctx.work)
        fake = FakeStick(os.path.join(work, "fake"), [], True)
        fake.reset()
        ways = device_rate(ctx, fake.dev, reads, writes)
        stats = fake.stats()
    # device_rate's single-sector requests: three reads per sector, and a read
    # before each pair of writes; the rest are its 1 MiB transfers.
    chunks = max(1, writes // 64)
    per_read = (stats["reads"] - 3 * reads - writes) / chunks
    per_write = (stats["writes"] - 2 * writes) / chunks
    f = {"read": ways["raw-read"][2] / 1e6, "write": ways["raw-write"][2] / 1e6,
         "read1m": ways["layer-read-1m"][2] / 1e6, "write1m": ways["layer-write-1m"][2] / 1e6,
         "per_read": per_read, "per_write": per_write}
    # What a 1 MiB transfer costs beyond its requests: the copies.
    f["copy_read"] = max(0.0, f["read1m"] - per_read * f["read"])
    f["copy_write"] = max(0.0, f["write1m"] - per_write * f["write"])
    f["write_latency"] = WRITE_LATENCY_US / 1e6
    ctx.floor = f
    ctx.calibration = ways


def floor_time(ctx, stats, io):
    """The session's own requests, each at its cost measured without the
    program, plus the copies of its 1 MiB transfers."""
    f = ctx.floor
    return (stats["reads"] * f["read"] + stats["writes"] * f["write"]
            + io["chunk_read_bytes"] / MIB * f["copy_read"]
            + io["chunk_write_bytes"] / MIB * f["copy_write"])


def case1(ctx, table):
    try:
        calibrate(ctx)
    except BenchError as e:
        table.add("1", "fixture floor", "FAILED: %s" % str(e).splitlines()[0])
    for kind, label, options in FAKES:
        r = session(ctx, kind, options, latency=True)
        ctx.slow[kind] = r
        s = r["stats"]
        ratio = r["wall"] / r["device"]
        table.add("1", "%s: verdict" % label, r["verdict"])
        table.add("1", "%s: read / write requests" % label, "%d / %d" % (s["reads"], s["writes"]))
        io = r["io"]
        table.add("1", "%s: program transfers, 1 sector / 1 MiB" % label,
                  "reads %d / %d, writes %d / %d" % (
                      io["single_reads"], io["chunk_read_bytes"] // MIB, io["single_writes"],
                      io["chunk_write_bytes"] // MIB))
        table.add("1", "%s: wall / device time" % label,
                  "%.2f s / %.2f s" % (r["wall"], r["device"]))
        table.add("1", "%s: ratio wall / device" % label, "%.3f" % ratio, "<= 1.05",
                  ratio <= 1.05)
        if ctx.floor:
            r["floor"] = floor_time(ctx, s, r["io"])
            table.add("1", "%s: ratio wall / fixture floor" % label,
                      "%.3f" % (r["wall"] / r["floor"]))


def f3probe(fake):
    """f3probe on the same fake stick, non-destructive (it puts back the
    blocks it wrote): its verdict line, time and requests."""
    fake.reset()
    t0 = time.monotonic()
    p = subprocess.run(["f3probe", "--time-ops", fake.dev], capture_output=True, text=True)
    wall = time.monotonic() - t0
    verdict = "?"
    usable = ""
    for line in p.stdout.splitlines():
        if line.startswith("Good news") or line.startswith("Bad news"):
            verdict = line.split(":", 1)[1].strip()
        if "*Usable* size:" in line:
            usable = line.split(":", 1)[1].split("(")[0].strip()
    return {"wall": wall, "verdict": verdict, "usable": usable, "stats": fake.stats(),
            "status": p.returncode}


# How much faster than f3probe each stick of case 7 should be (f3probe's
# time over meetvlag's); the limbo verdict at least as fast as f3probe's.
CHEAP_TARGETS = {"sound": 5.0, "limbo": 0.4, "cached": 3.0, "wrap2t": 20.0, "wrap4g": 25.0}
# The wall time of each over the floor of its own transfers.
CHEAP_FLOOR_TARGET = 1.15
# The spread probes of one area check: each sector is read, tagged, read
# back, put back and read again.
PROBES = 256


def cheap_floor(ctx, r):
    """The floor of a session on the cheap-stick model: its requests at
    their measured cost (case 1's calibration), the copies of its 1 MiB
    transfers, and its bytes at the model's rates."""
    s = r["stats"]
    # Calibrated on the slow model: a write request of another model costs
    # its own latency instead.
    model = s["writes"] * (WRITE_LATENCY_US / 1e6 - ctx.floor["write_latency"])
    return (floor_time(ctx, s, r["io"]) + model + s["read_sectors"] * SECTOR / READ_RATE
            + s["written_sectors"] * SECTOR / WRITE_RATE)


def probe_cost():
    """What the spread probes of one area check cost on the cheap-stick
    model: per probe three reads and two writes of one sector."""
    read = READ_LATENCY_US / 1e6 + SECTOR / READ_RATE
    write = WRITE_LATENCY_US / 1e6 + SECTOR / WRITE_RATE
    return PROBES * (3 * read + 2 * write)


def case7(ctx, table):
    if not ctx.floor:
        try:
            calibrate(ctx)
        except BenchError as e:
            table.add("7", "fixture floor", "FAILED: %s" % str(e).splitlines()[0])
    table.add("7", "%d spread probes of one area check, modelled" % PROBES,
              "%.2f s (%d single-sector writes, %d reads)" % (probe_cost(), 2 * PROBES,
                                                              3 * PROBES))
    with_f3 = shutil.which("f3probe") is not None and not ctx.without_f3probe
    if shutil.which("f3probe") is None:
        table.add("7", "f3probe", "not installed (Debian package f3)")
    on_each_model(ctx, lambda model: cheap_model(ctx, table, model, with_f3))


def on_each_model(ctx, run_one):
    """run_one(model) with the fake sticks' write latency of each model
    that --models lets through."""
    global WRITE_LATENCY_US
    slow_latency = WRITE_LATENCY_US
    try:
        for model, latency in MODELS:
            if ctx.models and model not in ctx.models:
                continue
            WRITE_LATENCY_US = latency
            run_one(model)
    finally:
        WRITE_LATENCY_US = slow_latency


def cheap_model(ctx, table, model, with_f3):
    for kind, label, size, options in CHEAP_FAKES:
        if ctx.cheap_only and kind not in ctx.cheap_only:
            continue
        label = "%s, %s" % (model, label)
        then = f3probe if with_f3 and (not ctx.f3_only or kind in ctx.f3_only) else None
        r = session(ctx, kind, options, latency=True, size=size, rates=True, then=then)
        if model == MODELS[0][0]:
            ctx.cheap[kind] = r
        s = r["stats"]
        table.add("7", "%s: verdict" % label, r["verdict"])
        table.add("7", "%s: time to the verdict / device time" % label,
                  "%.1f s / %.1f s" % (r["wall"], r["device"]))
        table.add("7", "%s: requests read / write, MiB written" % label,
                  "%d / %d, %.0f" % (s["reads"], s["writes"],
                                     s["written_sectors"] * SECTOR / MIB))
        if ctx.floor:
            r["floor"] = cheap_floor(ctx, r)
            ratio = r["wall"] / r["floor"]
            table.add("7", "%s: wall / floor of its transfers" % label,
                      "%.2f s / %.2f s = %.3f" % (r["wall"], r["floor"], ratio),
                      "<= %.2f" % CHEAP_FLOOR_TARGET, ratio <= CHEAP_FLOOR_TARGET)
        f = r.get("then")
        if not f:
            continue
        fs = f["stats"]
        table.add("7", "%s: f3probe verdict" % label,
                  "%s%s" % (f["verdict"], ", usable " + f["usable"] if f["usable"] else ""))
        table.add("7", "%s: f3probe time" % label, "%.1f s" % f["wall"])
        table.add("7", "%s: f3probe requests read / write, MiB written" % label,
                  "%d / %d, %.0f" % (fs["reads"], fs["writes"],
                                     fs["written_sectors"] * SECTOR / MIB))
        ratio = f["wall"] / r["wall"] if r["wall"] > 0 else 0
        target = CHEAP_TARGETS.get(kind)
        table.add("7", "%s: f3probe time / meetvlag time" % label, "%.2f" % ratio,
                  ">= %.1f" % target if target else "", ratio >= target if target else None)


FULL_BYTES = 256 * MIB


def timed(argv, env=None, marker=None):
    """Runs argv to its end: wall time, the time from the stderr line with
    marker on (None without one), its peak resident set in kB, status,
    standard output and error."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    # VmHWM of the program itself, read until it ends (ru_maxrss would
    # count the forked Python before the exec).
    # VmRSS too from the marker on: what the marked phase holds.
    hwm = [0, 0]
    marked = None

    def watch():
        while p.poll() is None:
            try:
                status = proc_status(p.pid)
            except OSError:
                return
            hwm[0] = max(hwm[0], status.get("VmHWM", 0))
            if marked is not None:
                hwm[1] = max(hwm[1], status.get("VmRSS", 0))
            time.sleep(0.02)
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    err = []
    last = t0
    for line in p.stderr:
        last = time.monotonic()
        if marked is None and marker is not None and line.rstrip("\n").endswith(marker):
            marked = last
        err.append(line)
    out = p.stdout.read()
    p.wait()
    end = time.monotonic()
    watcher.join()
    return {"wall": end - t0, "marked": end - marked if marked is not None else None,
            "hwm": hwm[0], "marked_rss": hwm[1], "status": p.returncode, "out": out,
            "err": "".join(err), "after_last_line": end - last}


def case8(ctx, table):
    if shutil.which("badblocks") is None:
        table.add("8", "badblocks", "not installed (Debian package e2fsprogs)")
        return
    on_each_model(ctx, lambda model: full_beside_badblocks(ctx, table, model))


def full_beside_badblocks(ctx, table, model):
    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="full-", dir=ctx.work)
        system = loop_over(sparse_file(os.path.join(work, "system.img"), 4 * MIB))
        write_sector0(system, make_mbr(2048, 8192))
        fake = FakeStick(os.path.join(work, "fake"), [], latency=True, size=FULL_BYTES,
                         rates=True)
        # A file system's worth of data: the MBR and a sector every 8 MiB.
        write_sector0(fake.dev, make_mbr(2048, FULL_BYTES // SECTOR))
        fd = os.open(fake.dev, os.O_WRONLY)
        try:
            for at in range(8 * MIB, FULL_BYTES, 8 * MIB):
                os.pwrite(fd, b"bench data".ljust(SECTOR, b"."), at)
            os.fsync(fd)
        finally:
            os.close(fd)
        state = os.path.join(work, "state")
        os.mkdir(state)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
               "MEETVLAG_DRIVES": "%s,%s" % (system, fake.dev), "MEETVLAG_STATE_DIR": state}
        fake.reset()
        ours = timed([ctx.meetvlag, "--check", fake.dev, "--full", "-v"], env,
                     marker=": full pass")
        ours_stats = fake.stats()
        if ours["status"] != 0 or ours["marked"] is None:
            raise BenchError("meetvlag --full: %d %s" % (ours["status"], ours["out"]))
        fake.reset()
        peer = timed(["badblocks", "-n", "-b", "4096", "-c", "256", fake.dev])
        peer_stats = fake.stats()
        if peer["status"] != 0:
            raise BenchError("badblocks: %d %s" % (peer["status"], peer["err"]))
    mb = FULL_BYTES / 1e6
    # Read, write, read, write back, at the model's rates and per-request latency
    # for transfers of 1 MiB.
    requests = FULL_BYTES // MIB
    floor = (2 * FULL_BYTES / READ_RATE + 2 * FULL_BYTES / WRITE_RATE
             + 2 * requests * (READ_LATENCY_US + WRITE_LATENCY_US) / 1e6)
    pass_time = ours["marked"]
    ctx.full = {"ours": ours, "peer": peer, "floor": floor}
    label = "sound 256 MiB, %s model" % model
    table.add("8", "%s: result line" % label, ours["out"].strip().split(": ", 1)[1])
    table.add("8", "%s: badblocks -n -b 4096 -c 256 bad blocks" % label,
              str(len(peer["out"].split())))
    table.add("8", "%s: four-pass floor (2 reads + 2 writes of the area)" % label,
              "%.1f s" % floor)
    table.add("8", "%s: --full pass time / whole run" % label,
              "%.1f s / %.1f s" % (pass_time, ours["wall"]))
    table.add("8", "%s: badblocks -n -b 4096 -c 256 time" % label, "%.1f s" % peer["wall"])
    ratio = pass_time / peer["wall"]
    table.add("8", "%s: --full pass time / badblocks time" % label, "%.3f" % ratio, "<= 1.10",
              ratio <= 1.10)
    whole = ours["wall"] / peer["wall"]
    table.add("8", "%s: whole --check --full (quick test included) / badblocks time" % label,
              "%.3f" % whole, "<= 1.10", whole <= 1.10)
    table.add("8", "%s: fraction of the floor reached, --full pass / badblocks" % label,
              "%.2f / %.2f" % (floor / pass_time, floor / peer["wall"]))
    table.add("8", "%s: MB/s over the area, --full pass / badblocks" % label,
              "%.2f / %.2f" % (mb / pass_time, mb / peer["wall"]))
    for who, st in (("--full run", ours_stats), ("badblocks", peer_stats)):
        table.add("8", "%s: %s requests read / write, MiB read / written" % (label, who),
                  "%d / %d, %.0f / %.0f" % (st["reads"], st["writes"],
                                            st["read_sectors"] * SECTOR / MIB,
                                            st["written_sectors"] * SECTOR / MIB))
    table.add("8", "%s: peak resident set during the pass (VmRSS)" % label,
              mib(ours["marked_rss"]), "<= 8 MiB", ours["marked_rss"] <= 8 * 1024)
    table.add("8", "%s: peak resident set (VmHWM), --full run / badblocks" % label,
              "%s / %s" % (mib(ours["hwm"]), mib(peer["hwm"])))


SPEED_BYTES = 128 * MIB
# The models of case 9: (name, read latency us, write latency us), both at
# 20 MB/s read and 8 MB/s write.
SPEED_MODELS = [("slow", 1000, 10000), ("typical", 1000, 1500)]
SPEED_READ_RATE = 20000000 // SECTOR * SECTOR
SPEED_WRITE_RATE = 8000000 // SECTOR * SECTOR


def speed_run(ctx, work, read_us, write_us, picture):
    """One --check --full --json -v on a fresh paced fake stick: timed()'s
    record, marked from the pass's start, with the JSON parsed."""
    with CLEANUPS.scope():
        here = tempfile.mkdtemp(prefix="speed-", dir=work)
        system = loop_over(sparse_file(os.path.join(here, "system.img"), 4 * MIB))
        write_sector0(system, make_mbr(2048, 8192))
        fake = FakeStick(os.path.join(here, "fake"),
                         ["--read-latency-us", str(read_us), "--write-latency-us", str(write_us),
                          "--read-rate", str(SPEED_READ_RATE),
                          "--write-rate", str(SPEED_WRITE_RATE)],
                         latency=False, size=SPEED_BYTES)
        write_sector0(fake.dev, make_mbr(2048, SPEED_BYTES // SECTOR))
        state = os.path.join(here, "state")
        os.mkdir(state)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
               "MEETVLAG_DRIVES": "%s,%s" % (system, fake.dev), "MEETVLAG_STATE_DIR": state}
        argv = [ctx.meetvlag, "--check", fake.dev, "--full", "--json", "-v"]
        if picture:
            argv += ["--speed-map", os.path.join(work, picture)]
        fake.reset()
        r = timed(argv, env, marker=": full pass")
        if r["status"] != 0 or r["marked"] is None:
            raise BenchError("meetvlag --full: %d %s" % (r["status"], r["err"][-300:]))
        r["json"] = json.loads(r["out"])
        r["direct"] = direct_rates(fake.dev)
        return r


def direct_rates(dev):
    """MB/s of 1 MiB O_DIRECT writes and reads made straight to dev, with no
    program in between: the stick as the host sees it."""
    buf = mmap.mmap(-1, MIB)
    buf.write(b"x" * MIB)
    fd = os.open(dev, os.O_RDWR | os.O_DIRECT)
    try:
        rates = []
        for write in (True, False):
            t = time.monotonic()
            for i in range(16):
                at = (32 + i) * MIB
                if write:
                    os.pwritev(fd, [buf], at)
                else:
                    os.preadv(fd, [buf], at)
            rates.append(16 * MIB / (time.monotonic() - t) / 1e6)
        return rates
    finally:
        os.close(fd)


def case9(ctx, table):
    pair_ns = float(run([helper(ctx, "clock_cost")]).split()[0])
    table.add("9", "steady clock: one pair of reads around a transfer", "%.1f ns" % pair_ns)
    work = tempfile.mkdtemp(prefix="speeds-", dir=ctx.work)
    runs = {}
    for name, read_us, write_us in SPEED_MODELS:
        label = "%s model, sound 128 MiB" % name
        r = speed_run(ctx, work, read_us, write_us, None)
        runs[name] = r
        speeds = r["json"]["speeds"]
        # What 1 MiB transfers made straight to the stick come to (the
        # kernel may cut one in pieces, each with the model's latency).
        model_write, model_read = r["direct"]
        table.add("9", "%s: median write MB/s reported / straight to the stick" % label,
                  "%.2f / %.2f" % (speeds["median_write_mbps"], model_write),
                  "within 5 %", abs(speeds["median_write_mbps"] / model_write - 1) < 0.05)
        table.add("9", "%s: median read MB/s reported / straight to the stick" % label,
                  "%.2f / %.2f" % (speeds["median_read_mbps"], model_read),
                  "within 5 %", abs(speeds["median_read_mbps"] / model_read - 1) < 0.05)
        table.add("9", "%s: sustained write MB/s, slow regions, SD class" % label,
                  "%.2f, %d, %s" % (speeds["sustained_write_mbps"], len(speeds["slow_regions"]),
                                    speeds["sd_class"]["text"]))
        timed_bytes = sum(s["bytes"] for s in speeds["stretches"])
        transfers = 2 * timed_bytes / MIB
        cost = transfers * pair_ns / 1e9
        table.add("9", "%s: measuring's own cost / pass time" % label,
                  "%.0f transfers x %.1f ns = %.2f ms of %.1f s (%.5f %%)"
                  % (transfers, pair_ns, cost * 1e3, r["marked"], 100 * cost / r["marked"]),
                  "< 1 %", cost / r["marked"] < 0.01)
        table.add("9", "%s: peak resident set during the pass (VmRSS)" % label,
                  mib(r["marked_rss"]), "<= 8 MiB", r["marked_rss"] <= 8 * 1024)
    # The picture is drawn after the pass, after the last -v line.
    drawn = speed_run(ctx, work, SPEED_MODELS[1][1], SPEED_MODELS[1][2], "typical.png")
    plain = runs["typical"]
    table.add("9", "typical model: --speed-map, VmHWM with / without",
              "%s / %s" % (mib(drawn["hwm"]), mib(plain["hwm"])))
    table.add("9", "typical model: --speed-map, from the last -v line to the end, with / without",
              "%.3f s / %.3f s" % (drawn["after_last_line"], plain["after_last_line"]))
    png = os.path.getsize(os.path.join(work, "typical.png"))
    table.add("9", "typical model: the picture", "%d bytes PNG, 1000 x 500" % png)


def cpu_text(r):
    return "%.2f + %.2f s (%.0f %% of wall)" % (r["cpu_user"], r["cpu_system"],
                                              100 * r["cpu_sched"] / r["wall"])


def case2(ctx, table):
    for kind, label, options in FAKES:
        r = session(ctx, kind, options, latency=False)
        s = r["stats"]
        n = s["reads"] + s["writes"]
        table.add("2", "%s, no latency: requests / wall" % label,
                  "%d / %.2f s = %.0f /s" % (n, r["wall"], n / r["wall"]))
        table.add("2", "%s, no latency: program CPU, user + system" % label, cpu_text(r))
    r = session(ctx, "plain", [], latency=False, plain=True)
    io = r["io"]
    n = io["single_reads"] + io["single_writes"] + io["chunk_reads"] + io["chunk_writes"]
    b = r["block"]
    table.add("2", "plain loop 32 GB: verdict", r["verdict"])
    table.add("2", "plain loop 32 GB: program transfers / wall",
              "%d / %.2f s = %.0f /s" % (n, r["wall"], n / r["wall"]))
    table.add("2", "plain loop 32 GB: block-layer requests",
              "%d reads, %d writes" % (b["reads"], b["writes"]))
    table.add("2", "plain loop 32 GB: program CPU, user + system", cpu_text(r))
    ctx.plain = r

    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="rate-", dir=ctx.work)
        dev = loop_over(sparse_file(os.path.join(work, "stick.img"), STICK_BYTES))
        ways = device_rate(ctx, dev, 20000, 5000)
        ctx.rates["plain loop"] = ways
        fake = FakeStick(os.path.join(work, "fake"), [], False)
        ctx.rates["fake, no latency"] = device_rate(ctx, fake.dev, 5000, 2000)
    for where, ways in ctx.rates.items():
        for way in ("raw-read", "raw-reopen", "layer-read", "raw-write", "layer-write"):
            table.add("2", "%s: %s" % (where, way), "%.1f us/call" % ways[way][2])
        extra = ways["layer-read"][2] - ways["raw-read"][2]
        table.add("2", "%s: layer cost per read (layer - raw)" % where, "%.1f us" % extra)


def case3(ctx, table):
    out = run([helper(ctx, "frame_traffic"), "400"])
    v = dict(line.split("=", 1) for line in out.split())
    per = float(v["bytes_per_line"])
    ctx.frames = v
    table.add("3", "bytes per scrolled line (frame builder)", "%.0f" % per, "< 400", per < 400)
    table.add("3", "frames per line / largest line", "%s / %s bytes" % (v["frames_per_line"],
                                                                       v["largest_line"]))
    table.add("3", "rows 3-23 redrawn in place, for comparison", v["redraw_rows_3_23"] + " bytes")
    r = ctx.slow.get("sound")
    if r:
        table.add("3", "real sound 32 GB session: bytes to the terminal",
                  "%d (test phases: %d)" % (r["terminal_bytes"], r["phase_bytes"]))


def case4(ctx, table):
    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="idle-", dir=ctx.work)
        pane = Pane(work)
        pane.start([ctx.demo], {})
        pane.wait_text(SIZE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(QUESTION)
        time.sleep(1)
        pid = pane.pid
        s0, c0, t0 = proc_status(pid), proc_cpu(pid), time.perf_counter()
        time.sleep(10)
        s1, c1, t1 = proc_status(pid), proc_cpu(pid), time.perf_counter()
    seconds = t1 - t0
    ticks = 100 * (c1[0] - c0[0]) / seconds
    sched = 100 * (c1[1] - c0[1]) / seconds
    wakeups = (s1["voluntary_ctxt_switches"] - s0["voluntary_ctxt_switches"]) / seconds
    ctx.idle = {"ticks": ticks, "sched": sched, "wakeups": wakeups}
    table.add("4", "idle CPU at the question, utime+stime", "%.2f %% of a core" % ticks, "< 1 %",
              ticks < 1)
    table.add("4", "idle CPU at the question, schedstat", "%.3f %% (%.0f wake-ups/s)"
              % (sched, wakeups))


def case5(ctx, table):
    with CLEANUPS.scope():
        work = tempfile.mkdtemp(prefix="demo-", dir=ctx.work)
        pane = Pane(work)
        pane.start([ctx.demo], {})
        pane.wait_text(SIZE_PROMPT)
        pane.keys("Enter")
        pane.wait_text(QUESTION)
        pane.type("j")
        pane.wait_text(REPLUG_WAIT)
        before = proc_status(pane.pid)
        pane.keys("Space")
        pane.wait_text(REPAIR_QUESTION, timeout=120)
        pane.type("n")
        pane.wait_text(KEY_PROMPT)
        time.sleep(0.1)
        after = proc_status(pane.pid)
        pane.type("x")
        pane.wait_exit()
    ctx.demo_memory = (before, after)
    hwm = after["VmHWM"]
    table.add("5", "demo limbo run: VmHWM", mib(hwm), "< 8 MiB", hwm < 8 * 1024)
    table.add("5", "demo limbo run: VmHWM before the tests", mib(before["VmHWM"]))
    r = ctx.slow.get("sound")
    if r:
        table.add("5", "sound 32 GB session: VmHWM", mib(r["hwm"]), "< 8 MiB", r["hwm"] < 8 * 1024)
        table.add("5", "sound 32 GB session: VmHWM before the tests / VmRSS at the end",
                  "%s / %s" % (mib(r["hwm_before"]), mib(r["rss_end"])))


def scan_model(ctx, area, block):
    """Seconds of a top-block scan on the slow-stick model, from the
    calibrated floor: the block read, written, read back and put back in
    1 MiB transfers, and one sample read every block / 2 below it."""
    f = ctx.floor
    per_read, per_write = per_mib(ctx) if ctx.slow else (f["per_read"], f["per_write"])
    mibs = block / CHUNK
    moved = (per_read * f["read"] + f["copy_read"] + per_write * f["write"] + f["copy_write"])
    samples = (area - block) // (block // 2) + 1
    return 2 * mibs * moved + samples * f["read"], samples


def program_block(area):
    """The program's top block: a power of two near sqrt(12 area), from
    8192 to 262144 sectors."""
    block = 1 << round(math.log2(math.sqrt(12.0 * area)))
    return min(max(block, 8192), 262144)


def case6(ctx, table):
    r = ctx.slow.get("sound")
    if not r or "first_chunk" not in r:
        table.add("6", "top-block scan", "not measured (needs case 1)")
        return
    io, stats = r["io"], r["stats"]
    # The scan's first transfer is its first 1 MiB read, and after it only the
    # scan transfers: everything before it is the other phases, one sector at
    # a time (one FUSE request each).
    outside = {"reads": io["singles_read_before"], "writes": io["singles_written_before"]}
    samples = io["single_reads"] - outside["reads"]
    written = io["chunk_write_bytes"] + (io["single_writes"] - outside["writes"]) * SECTOR
    scan = {"reads": stats["reads"] - outside["reads"],
            "writes": stats["writes"] - outside["writes"],
            "written": written, "samples": samples,
            "chunks_read": io["chunk_read_bytes"] / MIB,
            "chunks_written": io["chunk_write_bytes"] / MIB,
            "io_time": r["last_transfer"] - r["first_chunk"],
            "time": r["wall"] - r["first_chunk"], "before_time": r["first_chunk"],
            "outside": outside}
    ctx.scan = scan
    table.add("6", "scan on sound 32 GB: bytes written", "%.0f MiB (tags, then put back)"
              % (written / MIB))
    table.add("6", "scan: FUSE read / write requests", "%d / %d" % (scan["reads"], scan["writes"]))
    table.add("6", "scan: program transfers", "%d single-sector samples, %.0f + %.0f MiB moved"
              % (samples, scan["chunks_read"], scan["chunks_written"]))
    table.add("6", "scan: time / share of the test phases", "%.2f s / %.0f %%"
              % (scan["time"], 100 * scan["time"] / r["wall"]))
    if ctx.floor:
        modelled, _ = scan_model(ctx, STICK_SECTORS, SCAN_BLOCK)
        table.add("6", "scan: time from the calibrated model", "%.2f s" % modelled)
    table.add("6", "outside the scan: read / write requests, time", "%d / %d, %.2f s"
              % (outside["reads"], outside["writes"], r["first_chunk"]))


# --- RESULTS.md -----------------------------------------------------------------


def machine():
    model = "?"
    with contextlib.suppress(OSError), open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return os.cpu_count(), model, platform.release()


def commit():
    p = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"],
                       capture_output=True, text=True)
    return p.stdout.strip() or "?"


def per_mib(ctx):
    """FUSE requests per 1 MiB transfer, read and written, over the slow
    sessions: the kernel sends a 1 MiB O_DIRECT transfer as one or more
    requests, depending on how the buffer's pages lie."""
    chunk_requests = [0, 0]
    mibs = [0, 0]
    for r in ctx.slow.values():
        io, stats = r["io"], r["stats"]
        chunk_requests[0] += stats["reads"] - io["single_reads"]
        chunk_requests[1] += stats["writes"] - io["single_writes"]
        mibs[0] += io["chunk_read_bytes"] / MIB
        mibs[1] += io["chunk_write_bytes"] / MIB
    return [c / m if m else 0.0 for c, m in zip(chunk_requests, mibs)]


def notes(ctx):
    out = []
    if ctx.calibration:
        f = ctx.floor
        per_read, per_write = per_mib(ctx)
        out += ["## Where the time goes on the slow-stick model", "",
                "The same kinds of request made straight on the fake stick's loop device by",
                "bench/device_rate.cpp, no program logic in between (single sectors on a",
                "descriptor kept open; the 1 MiB transfers through the device layer). The",
                "daemon's timer slack is set to 1 ns, so that its sleeps are the model's:", "",
                "| request | modelled | measured |", "|---|---|---|",
                "| 1-sector read | %.2f ms | %.3f ms |" % (READ_LATENCY_US / 1000, f["read"] * 1e3),
                "| 1-sector write | %.2f ms | %.3f ms |" % (WRITE_LATENCY_US / 1000,
                                                           f["write"] * 1e3),
                "| 1 MiB read (%.1f requests) | %.1f ms | %.2f ms |"
                % (f["per_read"], f["per_read"] * READ_LATENCY_US / 1000, f["read1m"] * 1e3),
                "| 1 MiB write (%.1f requests) | %.1f ms | %.2f ms |"
                % (f["per_write"], f["per_write"] * WRITE_LATENCY_US / 1000, f["write1m"] * 1e3),
                "",
                "The kernel sends a 1 MiB transfer as one or two FUSE requests, as the",
                "buffer's pages happen to lie; in the sessions below it was %.2f requests per"
                % per_read,
                "1 MiB read and %.2f per 1 MiB write on average. The loop driver, FUSE and"
                % per_write,
                "the daemon add %.0f us to every read request and %.1f ms of copying to"
                % ((f["read"] - READ_LATENCY_US / 1e6) * 1e6, f["copy_read"] * 1e3),
                "every 1 MiB read before the program has done anything, so wall / device",
                "cannot come below about %.3f here. That is why the 1.05 target is missed;"
                % (f["read"] * 1e6 / READ_LATENCY_US),
                "\"ratio wall / fixture floor\" compares each",
                "session with this measured floor (the session's own requests, each at its",
                "measured cost, plus the copies of its 1 MiB transfers) and shows what the",
                "program itself adds:", "",
                "| session | test phases | device time | fixture floor | above the floor "
                "| program CPU (user + system) |", "|---|---|---|---|---|---|"]
        for kind, r in ctx.slow.items():
            n = r["stats"]["reads"] + r["stats"]["writes"]
            if "floor" not in r:
                continue
            out.append("| %s | %.2f s | %.2f s | %.2f s | %.2f s (%.0f us per request) "
                       "| %.2f + %.2f s |" % (kind, r["wall"], r["device"], r["floor"],
                                             r["wall"] - r["floor"],
                                             (r["wall"] - r["floor"]) * 1e6 / n,
                                             r["cpu_user"], r["cpu_system"]))
        out += ["",
                "The program's CPU time is mostly system time: the pread/pwrite path",
                "itself, which the floor has too, and per call the device layer's open,",
                "fstat, BLKSSZGET ioctl and close (it keeps no descriptor between calls)."]
        rates = ctx.rates.get("fake, no latency") or ctx.rates.get("plain loop")
        if rates:
            layer = rates["layer-read"][2] - rates["raw-read"][2]
            out += ["bench/device_rate puts that at %.1f us per call above a bare pread on an"
                    % layer,
                    "open descriptor (case 2), %.1f %% of a %.2f ms read."
                    % (100 * layer / (f["read"] * 1e6), f["read"] * 1e3)]
        out += ["The rest above the floor is the driving (the key press through tmux, the",
                "screen updates) and run-to-run noise of the fixture.", ""]
    if ctx.scan and ctx.floor:
        s = ctx.scan
        f = ctx.floor
        q = f["read"]
        per_read, per_write = per_mib(ctx)
        read_mib = per_read * f["read"] + f["copy_read"]
        write_mib = per_write * f["write"] + f["copy_write"]
        stream = (read_mib + write_mib) / CHUNK
        balance = q / stream
        optimum = math.sqrt(STICK_SECTORS * q / stream)
        best = 1 << round(math.log2(optimum))
        t_program, _ = scan_model(ctx, STICK_SECTORS, SCAN_BLOCK)
        t_best, _ = scan_model(ctx, STICK_SECTORS, best)
        # The write speed at which q / (w + r) would be the program's 20,
        # reads of the block staying as measured.
        w20 = q / 20 - read_mib / CHUNK
        out += ["## The top-block scan and its block size", "",
                "On the sound 32 GB stick the scan read the 16 MiB top block, wrote its tags,",
                "read them back, made %d single-sector sample reads below it (one every"
                % s["samples"],
                "B / 2 = 16384 sectors) and put the block back: %d read and %d write FUSE"
                % (s["reads"], s["writes"]),
                "requests, %.0f MiB written, %.2f s of the test phases' %.2f s (the phases before"
                % (s["written"] / MIB, s["time"], ctx.slow["sound"]["wall"]),
                "it: %.2f s)." % s["before_time"],
                "The calibrated model below gives %.2f s for it." % t_program, "",
                "Block size. The scan costs about 2 B (w + r) for a block of B sectors (w, r:",
                "time per sector written and read in 1 MiB transfers; the block is read and",
                "written twice each) plus (2 G / B) q for the samples on an area of G sectors",
                "(q: one single-sector read). That is least at B = sqrt(G q / (w + r)): the",
                "program's B = sqrt(20 G) assumes that one sample read costs as much as",
                "moving 20 sectors of the block, q / (w + r) = 20. Measured on this model:",
                "q = %.3f ms, w + r = %.1f us per sector (a 1 MiB write is %.1f requests of"
                % (q * 1e3, stream * 1e6, per_write),
                "10 ms, about %.0f MB/s), so q / (w + r) = %.0f. Here the best block for"
                % (MIB / write_mib / 1e6, balance),
                "32 GB would be %.0f sectors (%d as a power of two, %.2f s instead of %.2f s)."
                % (optimum, best, t_best, t_program),
                "The ratio is 20 for a stick that writes at about %.0f MB/s (w = %.0f us per"
                % (SECTOR / w20 / 1e6, w20 * 1e6) if w20 > 0 else
                "No write speed would give the ratio 20 with these reads.",
                "sector), which is what cheap sticks manage; on faster writes the 16 MiB" if w20 > 0
                else "",
                "block costs a little more in samples than it needs to. The curve is flat:",
                "a block half or twice the best costs about 25 % more, not double.", "",
                "| area | B (sectors) | samples | modelled scan | |", "|---|---|---|---|---|"]
        for gb in (8, 32, 128, 512):
            area = gb * 2 * MIB
            chosen = program_block(area)
            for block in sorted({chosen // 4, chosen // 2, chosen, chosen * 2, chosen * 4}):
                if block < 2048 or block * 2 > area:
                    continue
                t, samples = scan_model(ctx, area, block)
                out.append("| %d GB | %d | %d | %.2f s | %s |" % (
                    gb, block, samples, t, "program's choice" if block == chosen else ""))
        out += ["",
                "Up to 32 GB the block stays at 16 MiB; at 32 GB sqrt(20 G) = %.0f rounds to"
                % math.sqrt(20.0 * STICK_SECTORS),
                "the same 32768, so the two rules meet there. Below it the formula would give",
                "a smaller block, which on this model costs more in samples than it saves in",
                "writes (the 8 GB rows). Above it the block grows with the square root of the",
                "area, so that doubling the stick makes the scan about 1.4 times longer, not",
                "twice.", ""]
    if ctx.slow.get("sound") and ctx.demo_memory:
        r = ctx.slow["sound"]
        before, after = ctx.demo_memory
        out += ["## Memory", "",
                "VmHWM of the sound 32 GB session was %s before the test phases (program,"
                % mib(r["hwm_before"]),
                "C++ runtime, screen and state) and %s at the last prompt. The difference,"
                % mib(r["hwm"]),
                "%s, is the top-block scan: the saved copy of its 16 MiB block, its 1 MiB"
                % mib(r["hwm"] - r["hwm_before"]),
                "chunk buffer and the device layer's 1 MiB aligned transfer buffer, all freed",
                "again afterwards (VmRSS at the end: %s, of which %s anonymous). The"
                % (mib(r["rss_end"]), mib(r["rss_anon_end"])),
                "8 MiB target cannot be met while the scan holds its whole block in memory;",
                "it would take keeping the saved content elsewhere (a temporary file) or a",
                "smaller block, which costs more sample reads (see the block-size table).",
                "The demo's simulated drives live in memory too, and keep every sector",
                "written to them, the scan's 16 MiB of tags included: VmHWM %s (%s before"
                % (mib(after["VmHWM"]), mib(before["VmHWM"])), "the tests).",
                "(bench/io_counter.so, preloaded into the FUSE and loop sessions, adds its",
                "code and one 4 KiB page: well under 0.1 MiB.)", ""]
    if ctx.frames:
        v = ctx.frames
        out += ["## Terminal traffic", "",
                "Measured with the real console operations (printText with a line end, then",
                "scrollMessageArea) and the real frame builder (appendFrame) in",
                "bench/frame_traffic.cpp, UTF-8 glyphs, on a full message area of the",
                "program's own messages: %s bytes per line in %s frames (the line's text,"
                % (v["bytes_per_line"], v["frames_per_line"]),
                "a scroll of rows 3-23 as DECSTBM + line feed, and the new row 23 sent in",
                "full). Redrawing rows 3-23 in place would cost %s bytes."
                % v["redraw_rows_3_23"]]
        r = ctx.slow.get("sound")
        if r:
            out += ["A whole sound 32 GB session of the real program in tmux wrote %d bytes"
                    % r["terminal_bytes"],
                    "to its terminal, %d of them during the test phases (counted with tmux"
                    % r["phase_bytes"], "pipe-pane)."]
        out.append("")
    out += cheap_notes(ctx)
    if ctx.idle:
        out += ["## Idle", "",
                "At \"Deze testen? (j/n)\" the program waits in poll() with a 30 ms time-out:",
                "%.0f wake-ups a second, %.3f %% of a core (schedstat)."
                % (ctx.idle["wakeups"], ctx.idle["sched"]), ""]
    return out


def sync_cost(ctx, syncs=256):
    """Seconds per fdatasync of a small append in the work directory, as
    the journal makes one for every range it keeps."""
    path = os.path.join(ctx.work, "sync-cost")
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        t0 = time.monotonic()
        for i in range(syncs):
            os.pwrite(fd, b"\0" * 1024, i * 1024)
            os.fdatasync(fd)
        return (time.monotonic() - t0) / syncs
    finally:
        os.close(fd)
        os.unlink(path)


def cheap_notes(ctx):
    """Where the limbo verdict's time goes on the cheap-stick model."""
    r = ctx.cheap.get("limbo")
    if not r:
        return []
    read = READ_LATENCY_US / 1e6 + SECTOR / READ_RATE
    write = WRITE_LATENCY_US / 1e6 + SECTOR / WRITE_RATE
    chunk_read = READ_LATENCY_US / 1e6 + MIB / READ_RATE
    chunk_write = WRITE_LATENCY_US / 1e6 + MIB / WRITE_RATE
    claim = STICK_SECTORS
    area = 4 * GIB // SECTOR
    steps = int(math.log2(claim // 2))
    block = program_block(area)
    samples = (area - block) // (block // 2) + 1
    chunks = block // CHUNK
    # Each sector judged alone: kept (read), tagged, sector 0 read, read
    # back, put back and read again.
    bisection = (steps + 1) * (4 * read + 2 * write)
    # The block in 1 MiB pieces: kept, tagged, read back, put back, read again.
    top = chunks * (3 * chunk_read + 2 * chunk_write)
    sampled = samples * read
    probes = probe_cost()
    total = bisection + top + sampled + probes
    sync = sync_cost(ctx)
    f = ctx.cheap.get("limbo", {}).get("then")
    lines = ["## The limbo verdict on the cheap-stick model", "",
             "What the verdict on the \"32 GB\" stick with 4 GB of flash costs, part by",
             "part, on the model alone (%.0f ms per read request, %.0f ms per write, %d MiB/s"
             % (READ_LATENCY_US / 1000, WRITE_LATENCY_US / 1000, READ_RATE // MIB),
             "read, %d MiB/s write): the last sector and the bisection, then the check of"
             % (WRITE_RATE // MIB),
             "the 4 GB it found (its top block, the samples below it, the spread probes).", "",
             "| part | transfers | modelled |", "|---|---|---|",
             "| last sector and bisection, %d sectors | %d reads, %d writes | %.2f s |"
             % (steps + 1, 4 * (steps + 1), 2 * (steps + 1), bisection),
             "| top block of %d sectors | %d reads, %d writes of 1 MiB | %.2f s |"
             % (block, 3 * chunks, 2 * chunks, top),
             "| samples below it | %d single-sector reads | %.2f s |" % (samples, sampled),
             "| %d spread probes | %d reads, %d writes | %.2f s |"
             % (PROBES, 3 * PROBES, 2 * PROBES, probes),
             "| total | | %.2f s |" % total, "",
             "Measured: %.1f s to the verdict (device time %.1f s)%s."
             % (r["wall"], r["device"],
                ", f3probe %.1f s" % f["wall"] if f else ""),
             "The probes are the largest part: each of the 256 is written and put back on",
             "its own, so they cost %d write requests, %.1f s of the model's 10 ms a write"
             % (2 * PROBES, 2 * PROBES * write),
             "alone, which is more than f3probe's whole run on this stick. A limbo verdict",
             "at 1.0x f3probe's time cannot be had while the check of the good area keeps",
             "its 256 probes; the target is missed for that reason. The samples are the",
             "next part; the block size balances them against the block's own transfers",
             "(case 6), and a larger block would cost more than it saves here.",
             "The journal syncs once for each range it keeps before anything is written:",
             "about %d syncs in this run, %.2f ms each in this host's work directory, %.2f s"
             % (PROBES + steps + 8, sync * 1e3, (PROBES + steps + 8) * sync),
             "in all: small next to the stick's own time here, more on a host with a slow",
             "disk.", ""]
    return lines


def write_results(ctx, table, path):
    cpus, model, kernel = machine()
    text = ["# Meetvlag benchmark results", "",
            "Written by `bench/run_bench.py`; run it again to compare.", "",
            "- date: %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
            "- machine: %d CPUs, %s, Linux %s" % (cpus, model, kernel),
            "- source: %s (binaries from %s)" % (commit(), ctx.build),
            "- slow-stick model: %d us per read request, %d us per write request"
            % (READ_LATENCY_US, WRITE_LATENCY_US),
            "- test phases: from Space at the re-plug dialog to the verdict screen (the key",
            "  prompt, or the repair question of a faulty stick), seen through tmux",
            "  pipe-pane the moment the program writes it",
            "- requests: FUSE requests counted by the fake stick (stats); program transfers:",
            "  its pread/pwrite calls, counted by bench/io_counter.cpp (LD_PRELOAD)", "",
            table.markdown(), ""] + notes(ctx)
    with open(path, "w") as f:
        f.write("\n".join(text))


# --- main -----------------------------------------------------------------------


class Context:
    def __init__(self, build, work):
        self.build = build
        self.work = work
        self.meetvlag = os.path.join(build, "meetvlag")
        self.demo = os.path.join(build, "meetvlag-demo")
        self.fakestick = os.path.join(build, "tests", "fakestick")
        self.floor = {}
        self.calibration = None
        self.slow = {}
        self.cheap = {}
        self.without_f3probe = False
        self.cheap_only = set()
        self.models = set()
        self.f3_only = set()
        self.rates = {}
        self.frames = None
        self.idle = None
        self.demo_memory = None
        self.scan = None
        self.plain = None
        self.full = None


def requirements(ctx, cases):
    if os.geteuid() != 0:
        return "needs root (loop devices, FUSE)"
    for tool in ("tmux", "losetup", "fusermount3", os.environ.get("CXX", "g++")):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    needed = [ctx.meetvlag, ctx.demo] + ([ctx.fakestick] if cases & {1, 2, 6, 7, 8, 9} else [])
    for binary in needed:
        if not os.access(binary, os.X_OK):
            return "%s is not built (cmake -S . -B build -G Ninja && ninja -C build)" % binary
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.environ.get("MEETVLAG_BUILD",
                                                          os.path.join(REPO, "build")))
    parser.add_argument("--only", default="1,2,3,4,5,6,7,8,9", help="cases to run, e.g. 1,6")
    parser.add_argument("--no-results", action="store_true", help="do not write RESULTS.md")
    parser.add_argument("--without-f3probe", action="store_true",
                        help="case 7 without the f3probe runs")
    parser.add_argument("--sticks", default="", help="case 7 only on these, e.g. limbo,wrap2t")
    parser.add_argument("--models", default="",
                        help="cases 7 and 8 only on these models: slow,typical")
    parser.add_argument("--f3probe-sticks", default="",
                        help="case 7 runs f3probe only beside these sticks")
    args = parser.parse_args()
    cases = {int(c) for c in args.only.split(",") if c.strip()}
    if 6 in cases:
        cases.add(1)

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, _leave)
    work = tempfile.mkdtemp(prefix="meetvlag-bench-")
    CLEANUPS.add("work directory", shutil.rmtree, work, True)
    ctx = Context(os.path.abspath(args.build), work)
    ctx.without_f3probe = args.without_f3probe
    ctx.cheap_only = {k for k in args.sticks.split(",") if k}
    ctx.models = {k for k in args.models.split(",") if k}
    ctx.f3_only = {k for k in args.f3probe_sticks.split(",") if k}
    table = Table()
    started = time.monotonic()
    try:
        reason = requirements(ctx, cases)
        if reason:
            print("run_bench.py: " + reason, file=sys.stderr)
            return 2
        os.environ["FAKESTICK"] = ctx.fakestick
        steps = [(1, case1), (2, case2), (3, case3), (4, case4), (5, case5), (6, case6),
                 (7, case7), (8, case8), (9, case9)]
        for number, fn in steps:
            if number not in cases:
                continue
            t = time.monotonic()
            print("case %d ..." % number, file=sys.stderr, flush=True)
            try:
                fn(ctx, table)
            except BenchError as e:
                table.add(str(number), "case %d" % number, "FAILED: %s" % str(e).splitlines()[0])
                print("case %d failed: %s" % (number, e), file=sys.stderr)
            print("case %d: %.0f s" % (number, time.monotonic() - t), file=sys.stderr)
    finally:
        CLEANUPS.unwind()
    print(table.markdown())
    print("\n(%.0f s)" % (time.monotonic() - started))
    if not args.no_results:
        path = os.path.join(HERE, "RESULTS.md")
        write_results(ctx, table, path)
        print("written to " + os.path.relpath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
