#!/usr/bin/env python3
"""Whole runs of the real meetvlag in a real terminal (tmux, 80 x 25) on
real block devices: loop devices over sparse files, and fake sticks on the
FUSE fakestick behind a loop device. Keys go in as a person presses them;
the screen, the exit status, the terminal afterwards and every sector of
the stick (for a fake stick: of its flash) are checked.

Run one case:  test_e2e.py SoundStick          (exit 77: skipped)
               test_e2e.py Interrupts.test_ctrl_c_during_replug_wait
Needs: tmux; for the device cases root, loop devices, and for the fake
sticks /dev/fuse and fusermount3. Binaries from MEETVLAG_BIN,
MEETVLAG_DEMO_BIN and FAKESTICK (attach.sh reads FAKESTICK itself).
"""

import errno
import hashlib
import mmap
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxrun  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ATTACH = os.path.normpath(os.path.join(HERE, "..", "fakestick", "attach.sh"))
SKIPPED = 77

SECTOR = 512
MIB = 1 << 20
GIB = 1 << 30

TITLE = " Meetvlag 6.00 - Test USB-sticks op 'vals' geheugen."
STATUS_LINE = " Een kleine harddisk kan ook als stick gezien worden. Let dus op de grootte.    "
KEY_PROMPT = "  Druk op een willekeurige toets"
QUESTION = "Deze testen? (j/n)"
REPLUG_WAIT = "druk op de spatiebalk."
SOUND = "Deze stick is in orde."
FAULTY = "Deze stick is fout."
REPEATING = "Deze stick fout."
GOOD_LABEL = "    Aantal goede MB aan 't begin:"
REPAIR_QUESTION = "    Herstellen door een nieuw MBR te schrijven? (j/n)"
SURE_QUESTION = "    Alle gegevens op de stick zullen verloren gaan. Zeker weten? (j/n)"
DONE = "    Gedaan. Verwijder nu de stick veilig, plaats hem weer en formatteer hem."
PROTECTED_PROMPT = "    Stick is tegen schrijven beveiligd, ontgrendel hem."
AFTER_UNLOCK = "    Druk daarna op een willekeurige toets"

RED, GREEN, BLACK = 31, 32, 30
BG_GREY, BG_RED = 47, 41
QUESTION_ROW = 8  # the size row of the first candidate, without prompts


# What a full pass measured, last in its result line's brackets.
SPEED_WORDS = re.compile(r"; write \d+(?:\.\d)? MB/s \(lowest \d+(?:\.\d)?\), "
                         r"read \d+(?:\.\d)? MB/s(?=\)$)", re.M)


def without_speeds(text):
    """A result line with the speeds it measured left out."""
    return SPEED_WORDS.sub("", text)


def padded(text):
    return text.ljust(tmuxrun.WIDTH)


def size_row(mb_text, at49=QUESTION):
    return padded(("  - Het gerapporteerde aantal MB: " + mb_text).ljust(48) + at49)


# --- sectors and images -----------------------------------------------------


def pattern_sector(tag, lba):
    """512 bytes that say which stick and sector they were written to."""
    head = ("e2e %s sector %d " % (tag, lba)).encode()
    body = b"".join(hashlib.sha256(b"%s:%d:%d" % (tag.encode(), lba, i)).digest()
                    for i in range(16))
    return (head + body)[:SECTOR]


def make_mbr(start, sectors, tag, ptype=0x0C):
    """A sector 0 as a formatting tool leaves it: boot code, a disk
    signature, partition 1 from start to the end, 55 AA."""
    mbr = bytearray(pattern_sector(tag + "-boot", 0)[:440])
    mbr += struct.pack("<I", 0x4D564C47) + b"\0\0"
    entry = bytes([0x00, 0x20, 0x21, 0x00, ptype, 0xFE, 0xFF, 0xFF])
    entry += struct.pack("<II", start, sectors - start)
    mbr += entry + bytes(48) + b"\x55\xAA"
    assert len(mbr) == SECTOR
    return bytes(mbr)


def write_sectors(dev, sectors):
    """Writes {lba: 512 bytes} with O_DIRECT, so that nothing waits in a
    page cache in front of the device."""
    buf = mmap.mmap(-1, SECTOR)  # page-aligned, as O_DIRECT wants
    fd = os.open(dev, os.O_RDWR | os.O_DIRECT | os.O_CLOEXEC)
    try:
        for lba, data in sorted(sectors.items()):
            buf.seek(0)
            buf.write(data)
            if os.pwrite(fd, buf, lba * SECTOR) != SECTOR:
                raise OSError("short write at sector %d of %s" % (lba, dev))
        os.fsync(fd)
    finally:
        os.close(fd)
        buf.close()


def read_file_sector(path, lba):
    with open(path, "rb") as f:
        f.seek(lba * SECTOR)
        return f.read(SECTOR)


def _extents(fd, size):
    found = []
    offset = 0
    while offset < size:
        try:
            start = os.lseek(fd, offset, os.SEEK_DATA)
        except OSError as e:
            if e.errno == errno.ENXIO:
                break
            raise
        end = min(os.lseek(fd, start, os.SEEK_HOLE), size)
        found.append((start, end))
        offset = end
    return found


def changed_sectors(before, after, limit=64):
    """Sectors in which two (sparse) images differ. Only their data
    extents are read: holes read as zeros in both."""
    size = os.path.getsize(before)
    if os.path.getsize(after) != size:
        raise AssertionError("%s is %d bytes, %s %d" % (after, os.path.getsize(after),
                                                         before, size))
    fa = os.open(before, os.O_RDONLY)
    fb = os.open(after, os.O_RDONLY)
    try:
        ranges = sorted(_extents(fa, size) + _extents(fb, size))
        merged = []
        for start, end in ranges:
            start -= start % SECTOR
            if merged and start <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], end)
            else:
                merged.append([start, end])
        diff = []
        for start, end in merged:
            pos = start
            while pos < end:
                n = min(4 * MIB, end - pos)
                a = os.pread(fa, n, pos)
                b = os.pread(fb, n, pos)
                if a != b:
                    for i in range(0, n, SECTOR):
                        if a[i:i + SECTOR] != b[i:i + SECTOR]:
                            diff.append((pos + i) // SECTOR)
                            if len(diff) >= limit:
                                return diff
                pos += n
        return diff
    finally:
        os.close(fa)
        os.close(fb)


def snapshot(path):
    copy = path + ".before"
    subprocess.run(["cp", "--sparse=always", path, copy], check=True)
    return copy


def probe_sectors(n, extra=()):
    """The sectors a stick of n sectors gets a pattern in: near the end
    (the last sector and the mirror distances below it), the top block of
    the rechecks, the bisection's first steps, and the start."""
    lbas = {1, 2, 62, 63, 64, 2047, 2048, 2049, n // 4, n // 2, n // 2 + 1, 3 * n // 4}
    for d in (1, 2, 3, 5, 9, 65, 129, 4097, 8193, 16384, 32768, 32769):
        lbas.add(n - d)
    lbas.update(extra)
    return sorted(lba for lba in lbas if 0 < lba < n)


def detach_if_ours(dev, path):
    """Detaches dev when it is still over path: a number that was freed may
    belong to another test by now. dev is held open meanwhile: an open loop
    device cannot be cleared and handed out again, so the check still holds
    when losetup -d runs; the detach completes when it is closed."""
    try:
        held = os.open(dev, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        with open("/sys/block/%s/loop/backing_file" % os.path.basename(dev)) as f:
            backing = f.read().strip()
        if backing.removesuffix(" (deleted)") != os.path.realpath(path):
            return
        subprocess.run(["blockdev", "--setrw", dev], capture_output=True)
        subprocess.run(["losetup", "-d", dev], capture_output=True)
    except OSError:
        return
    finally:
        os.close(held)


def requirements(needs):
    """The reason to skip, or None."""
    if not tmuxrun.have_tmux():
        return "tmux is not installed"
    if "demo" in needs and not os.access(os.environ.get("MEETVLAG_DEMO_BIN", ""), os.X_OK):
        return "MEETVLAG_DEMO_BIN is not set to the meetvlag-demo binary"
    if "bin" in needs and not os.access(os.environ.get("MEETVLAG_BIN", ""), os.X_OK):
        return "MEETVLAG_BIN is not set to the meetvlag binary"
    if "root" in needs and os.geteuid() != 0:
        return "needs root (loop devices)"
    if "loop" in needs:
        if not (os.path.exists("/dev/loop-control") or os.path.exists("/dev/loop0")):
            return "no loop devices"
        for tool in ("losetup", "blockdev", "cp"):
            if shutil.which(tool) is None:
                return tool + " is not installed"
    if "fuse" in needs:
        if not os.path.exists("/dev/fuse"):
            return "/dev/fuse is missing"
        if shutil.which("fusermount3") is None:
            return "fusermount3 is not installed"
        if not os.access(os.environ.get("FAKESTICK", ""), os.X_OK):
            return "FAKESTICK is not set to the fakestick binary"
    return None


# --- the fixture --------------------------------------------------------------


class EndToEnd(unittest.TestCase):
    NEEDS = ("bin", "root", "loop")

    def setUp(self):
        reason = requirements(self.NEEDS)
        if reason:
            self.skipTest(reason)
        self.work = tempfile.mkdtemp(prefix="meetvlag-e2e-", dir=os.environ.get("E2E_TMPDIR"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.tag = os.path.basename(self.work)

    # Devices ---------------------------------------------------------------

    def image(self, name, size):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def loop(self, path, readonly=False):
        argv = ["losetup", "-f", "--show"] + (["-r"] if readonly else []) + [path]
        dev = subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()
        self.addCleanup(detach_if_ours, dev, path)
        if not readonly:
            # A read-only flag an earlier user left on the device survives
            # detach and attach.
            subprocess.run(["blockdev", "--setrw", dev], check=True)
        return dev

    def system_drive(self):
        """Drive 0: a small readable disk, only there for the rights check."""
        path = self.image("system.img", 4 * MIB)
        dev = self.loop(path)
        write_sectors(dev, {0: make_mbr(2048, 8192, self.tag + "-system")})
        return dev

    def plain_stick(self, size, mbr_start, readonly=False):
        """A sound stick: a loop device over a sparse file, with an MBR and
        patterns. Returns (device, image, snapshot of the image)."""
        path = self.image("stick.img", size)
        n = size // SECTOR
        self.mbr = make_mbr(mbr_start, n, self.tag)
        dev = self.loop(path)
        write_sectors(dev, {0: self.mbr, **{lba: pattern_sector(self.tag, lba)
                                            for lba in probe_sectors(n)}})
        if readonly:
            detach_if_ours(dev, path)
            dev = self.loop(path, readonly=True)
        return dev, path, snapshot(path)

    def fake_stick(self, size, mbr_start, *options, extra=(), unwritable=()):
        """A fake stick on fakestick. Returns (device, flash image, snapshot
        of the flash). Patterns go in through the device, as on a real stick:
        what the flash loses of them it loses before the snapshot."""
        d = os.path.join(self.work, "fake")
        os.mkdir(d)
        self.addCleanup(subprocess.run, [ATTACH, "down", d], capture_output=True)
        up = subprocess.run([ATTACH, "up", d, "--size", str(size), *options],
                            capture_output=True, text=True)
        if up.returncode != 0:
            raise AssertionError("attach.sh up failed: " + up.stderr)
        dev = up.stdout.strip()
        n = size // SECTOR
        self.mbr = make_mbr(mbr_start, n, self.tag)
        self.fake_dir = d
        write_sectors(dev, {0: self.mbr, **{lba: pattern_sector(self.tag, lba)
                                            for lba in probe_sectors(n, extra)
                                            if lba not in unwritable}})
        backing = os.path.join(d, "backing.img")
        return dev, backing, snapshot(backing)

    def fake_stats(self):
        with open(os.path.join(self.fake_dir, "mnt", "stats")) as f:
            return {k: int(v) for k, v in (line.split() for line in f if line.strip())}

    def fake_control(self, name, text):
        with open(os.path.join(self.fake_dir, "mnt", name), "w") as f:
            f.write(text + "\n")

    def pause_after(self, sectors):
        """The fake stick holds the first request that comes once the given
        number of sectors more have been written, and all after it."""
        self.fake_control("pause", str(sectors))

    def resume(self):
        try:
            self.fake_control("resume", "")
        except OSError:
            pass  # the stick is gone already

    def wait_paused(self, ended, timeout, describe):
        """Waits until the stick holds a request; ended() tells that the
        program is gone, describe() what it left to see. The counters."""
        deadline = time.monotonic() + timeout
        while self.fake_stats()["paused"] != 1:
            if ended():
                raise AssertionError("the program ended before the stick held it\n" + describe())
            if time.monotonic() > deadline:
                raise AssertionError("the stick never held the program\n" + describe())
            time.sleep(0.05)
        return self.fake_stats()

    def assert_unchanged(self, before, after, except_sectors=()):
        diff = [s for s in changed_sectors(before, after) if s not in except_sectors]
        self.assertEqual(diff, [], "sectors changed by the run")

    # The terminal ------------------------------------------------------------

    def pane(self):
        pane = tmuxrun.Pane(self.work)
        self.addCleanup(pane.close)
        return pane

    def start(self, drives):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"]], {"MEETVLAG_DRIVES": ",".join(drives)})
        return pane

    def assert_screen_frame(self, pane, rows, colours=False):
        self.assertEqual(rows[0], padded(TITLE))
        self.assertEqual(rows[24], STATUS_LINE)
        if not colours:
            return
        cells = pane.cells()
        wrong = ["row %d column %d: %s on %s" % (row, col, c.fg, c.bg)
                 for row in range(1, 26)
                 for col, c in enumerate(cells[row - 1], 1)
                 if (row in (1, 25) and (c.fg, c.bg) != (37, BG_RED))
                 or (row not in (1, 25) and c.bg != BG_GREY)]
        # The bars light grey (37) on red (41), the rows between on light grey.
        self.assertEqual(wrong, [], "screen colours")

    def assert_colour(self, pane, row, col, fg, length=1):
        cells = pane.cells()
        for c in range(col, col + length):
            cell = cells[row - 1][c - 1]
            self.assertEqual((cell.fg, cell.bg), (fg, BG_GREY),
                             "colour at row %d column %d\n%s" % (row, c, pane.screen_text()))

    def last_screen(self, pane):
        """The program's last screen after it ended, row for row: the pane
        scrolled up for the prompt under the status bar (once more after
        the shell's "Terminated")."""
        rows = pane.wait_until(lambda rows: STATUS_LINE in rows, 10, "the status bar")
        shift = len(rows) - 1 - rows.index(STATUS_LINE)
        return [" " * tmuxrun.WIDTH] * shift + rows[:len(rows) - shift]

    def assert_terminal_usable(self, pane):
        """After the program: the terminal modes are back (echo, lines,
        signals), the cursor shows, and a shell in it echoes what is typed."""
        modes = pane.stty_after().replace(";", " ").split()
        for mode in ("echo", "icanon", "isig", "icrnl", "ixon"):
            self.assertIn(mode, modes, "stty -a after the run:\n" + pane.stty_after())
        # The program left the cursor below its status bar: the pane of 25
        # rows scrolled one up and the prompt is under the status bar (under
        # the shell's own "Terminated" for a SIGTERM), the screen above it.
        pane.wait_until(lambda rows: rows[24].startswith("e2e$ ") and (
            rows[23] == STATUS_LINE or (rows[23].rstrip() == "Terminated"
                                        and rows[22] == STATUS_LINE)),
            10, "the prompt under the status bar")
        pane.type("echo typed-$((6*7))")
        pane.keys("Enter")
        pane.wait_for("e2e$ echo typed-$((6*7))", timeout=10)
        pane.wait_for("typed-42", timeout=10)
        flag = pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                         "#{cursor_flag}").stdout.strip()
        self.assertEqual(flag, "1", "cursor hidden after the run")

    def to_question(self, pane):
        """Enter at the size prompt (bound 32 GB); waits for the question."""
        pane.wait_for("Enter is OK).")
        pane.keys("Enter")
        return pane.wait_for(QUESTION)

    def through_replug(self, pane):
        """j at the question, Space at the re-plug wait."""
        pane.type("j")
        pane.wait_for(REPLUG_WAIT)
        pane.keys("Space")

    def end_with_key(self, pane, rows=None):
        rows = rows or pane.wait_for(KEY_PROMPT, timeout=120)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0, "exit status\n" + pane.screen_text())
        return rows


def good_mb(rows):
    """The good megabytes shown, as a float, and their text."""
    for r in rows:
        if r.startswith(GOOD_LABEL):
            text = r[len(GOOD_LABEL):].split("  (")[0].strip()
            return float(text.replace(",", ".")), text
    raise AssertionError("no good-megabyte line:\n" + "\n".join(rows))


def cache_mb(rows):
    """The write cache named beside the good megabytes, in MB (kB below
    one as a fraction), or None."""
    for r in rows:
        if r.startswith(GOOD_LABEL) and "(cache ca. " in r:
            number, unit = r.split("(cache ca. ")[1].split(")")[0].split()
            return float(number) / (1024 if unit == "kB" else 1)
    return None


# --- the cases ----------------------------------------------------------------


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class Rights(EndToEnd):
    NEEDS = ("bin", "root")

    def test_without_the_rights_the_run_says_so(self):
        # A user who is not root, has no capabilities and no disk group,
        # and may not open drive 0.
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        system = self.image("system.img", 4 * MIB)
        os.chmod(system, 0o600)
        pane = self.pane()
        pane.start(NOBODY + [os.environ["MEETVLAG_BIN"]],
                   {"MEETVLAG_DRIVES": system, "MEETVLAG_STATE_DIR": "/nonexistent"})
        pane.binary = os.path.realpath(os.environ["MEETVLAG_BIN"])
        rows = pane.wait_for(KEY_PROMPT)
        self.assert_screen_frame(pane, rows)
        self.assertEqual(rows[3], padded(
            "  Niet voldoende rechten. Start als root, bijvoorbeeld met sudo."))
        self.assertEqual(rows[4], padded(""))
        self.assertEqual(rows[5], padded(KEY_PROMPT))
        for r in range(7, 25):
            self.assertEqual(rows[r - 1], padded(""), "row %d" % r)
        self.assert_colour(pane, 4, 3, BLACK)
        # Both bars red across all 80 columns, grey in between.
        with self.subTest("colours"):
            self.assert_screen_frame(pane, rows, colours=True)
        self.assertIsNone(pane.exit_status(), "ended before a key was pressed")
        self.end_with_key(pane, rows)
        self.assert_terminal_usable(pane)

    def test_root_goes_on_without_a_system_disk(self):
        # As root, a drive 0 that cannot be opened (here: none at all) is
        # no lack of rights: the size prompt comes, and no stick is found.
        pane = self.start([os.path.join(self.work, "no-such-disk")])
        pane.wait_for("Enter is OK).")
        pane.keys("Enter")
        rows = pane.wait_for("Geen stick (meer) gevonden.")
        self.assertNotIn("rechten", "\n".join(rows))
        self.end_with_key(pane)


class SoundStick(EndToEnd):
    def test_sound_stick_is_called_sound_and_left_as_it_was(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(512 * MIB, 2048)
        pane = self.start([system, dev])
        pane.wait_for("Enter is OK).")
        # The arrow keys as the terminal sends them: up halves the bound
        # (down to 1 GB), down doubles it.
        for _ in range(6):
            pane.keys("Up")
        pane.wait_until(lambda rows: rows[5][26:29] == "  2", 10, "the bound 1 GB")
        pane.keys("Down")
        pane.wait_until(lambda rows: rows[5][26:29] == "  3", 10, "the bound 2 GB")
        self.assertEqual(pane.row(6), padded(
            "  De stick is kleiner dan   3GB (stel bij met pijl op of neer, Enter is OK)."))
        pane.keys("Enter")
        rows = pane.wait_for(QUESTION)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("512"))
        pane.type("j")
        rows = pane.wait_for(REPLUG_WAIT)
        # Hidden while the user re-plugs: start 2048 moved on by 512 MB.
        hidden = read_file_sector(image, 0)
        self.assertEqual(hidden[454:458], bytes([0x00, 0x08, 0x10, 0x00]))
        self.assertEqual(hidden[:454] + hidden[458:], self.mbr[:454] + self.mbr[458:])
        pane.keys("Space")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assert_screen_frame(pane, rows)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("512", SOUND))
        self.assert_colour(pane, QUESTION_ROW, 49, GREEN, len(SOUND))
        self.assert_colour(pane, QUESTION_ROW, 3, BLACK)
        self.assertEqual(rows[QUESTION_ROW + 1], padded(
            "    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen"))
        self.assertEqual(rows[QUESTION_ROW + 2], padded("    (bijv. eject of umount)."))
        self.assertEqual(rows[QUESTION_ROW + 4], padded(KEY_PROMPT))
        self.assertEqual(pane.find_row("Herstellen", rows), 0)
        self.end_with_key(pane, rows)
        self.assert_terminal_usable(pane)
        self.assert_unchanged(before, image)


class LimboStick(EndToEnd):
    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 62521344 * SECTOR  # what a "32 GB" stick reports: below the 32 GiB bound
    REAL = 4 * GIB

    def test_limbo_stick_is_found_and_repaired_to_its_good_area(self):
        system = self.system_drive()
        real = self.REAL // SECTOR
        dev, flash, before = self.fake_stick(
            self.SIZE, 2048, "--real", str(self.REAL),
            extra=(real - 32768, real - 2, real - 1, real, real + 1))
        pane = self.start([system, dev])
        rows = self.to_question(pane)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528"))
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=90)
        self.assert_screen_frame(pane, rows)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        self.assert_colour(pane, QUESTION_ROW, 49, RED, len(FAULTY))
        good, text = good_mb(rows)
        self.assertEqual(rows[QUESTION_ROW + 1], padded(GOOD_LABEL + " " + text))
        self.assert_colour(pane, QUESTION_ROW + 1, 5, BLACK)
        self.assertLessEqual(good, self.REAL / MIB)
        self.assertGreaterEqual(good, self.REAL / MIB - 1, "good area found too small")
        self.assertEqual(rows[QUESTION_ROW + 3], padded(REPAIR_QUESTION))
        self.assert_colour(pane, QUESTION_ROW + 4, 5, RED, len(REPAIR_QUESTION) - 4)
        pane.type("j")
        rows = pane.wait_for(SURE_QUESTION)
        self.assertEqual(rows[QUESTION_ROW + 5], padded(
            "    Er zal nu een nieuw MBR geschreven worden met veilige grootte."))
        self.assertEqual(rows[QUESTION_ROW + 6], padded(SURE_QUESTION))
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertEqual(rows[QUESTION_ROW + 8], padded(DONE), pane.screen_text())
        self.assert_colour(pane, QUESTION_ROW + 9, 5, BLACK)
        self.assertEqual(rows[QUESTION_ROW + 10], padded(KEY_PROMPT))
        self.end_with_key(pane, rows)
        self.assert_terminal_usable(pane)

        mbr = read_file_sector(flash, 0)
        self.assertEqual(mbr[446:458], bytes([0x80, 0x01, 0x01, 0x00, 0x0B, 0xFE, 0xFF, 0xFF,
                                              0x3F, 0x00, 0x00, 0x00]))
        size = struct.unpack("<I", mbr[458:462])[0]
        self.assertEqual(size % 63, 0, size)
        self.assertLessEqual(63 + size, real, "partition runs past the real flash")
        self.assertLessEqual(63 + size, int(text.split(",")[0]) * 2048,
                             "partition runs past the good area shown")
        self.assertGreater(size, real - 2 * 2048 - 63, "partition much smaller than the flash")
        self.assertEqual(mbr[462:510], bytes(48), "partition entries 2 to 4")
        self.assertEqual(mbr[510:], b"\x55\xAA")
        self.assert_unchanged(before, flash, except_sectors={0})


class RepeatingStick(EndToEnd):
    NEEDS = ("bin", "root", "loop", "fuse")
    START = 200 * MIB
    PERIOD = 32 * 1024

    def test_repeating_blocks_near_the_end_are_found(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(
            512 * MIB, 63, "--repeat-start", str(self.START), "--repeat-period",
            str(self.PERIOD), extra=range(self.START // SECTOR - 2, self.START // SECTOR + 130))
        pane = self.start([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=60)
        # The verdict is written over the question and is two columns shorter.
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("512", REPEATING))
        self.assert_colour(pane, QUESTION_ROW, 49, RED, len(REPEATING))
        good, text = good_mb(rows)
        self.assertEqual(rows[QUESTION_ROW + 1], padded(GOOD_LABEL + text))
        # The walk ends one period above the first copy it meets, so the area
        # shown may take in up to a period less one sector of the first
        # repeated block (the first block itself is flash).
        self.assertLessEqual(good * 2048, (self.START + 2 * self.PERIOD) // SECTOR - 1, text)
        self.assertGreaterEqual(good, self.START / MIB - 1, text)
        self.assertEqual(rows[QUESTION_ROW + 3], padded(
            "    De rest is multi-gedimensioneerd in blokken van 32kB."))
        pane.type("n")
        rows = pane.wait_for("Niets geschreven.")
        self.assertEqual(rows[QUESTION_ROW + 5], padded(REPAIR_QUESTION + "  Niets geschreven."))
        self.end_with_key(pane)
        self.assert_terminal_usable(pane)
        self.assert_unchanged(before, flash)


class HiddenFakes(EndToEnd):
    """Fakes that writing one sector and reading it straight back does not
    see: the whole drive is checked before it may be called sound."""
    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 62521344 * SECTOR  # a "32 GB" stick

    def run_to_verdict(self, *options, extra=()):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, *options, extra=extra)
        pane = self.start([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=150)
        self.assertNotIn(SOUND, "\n".join(rows))
        return pane, rows, flash, before

    def test_wrap_at_3_gb(self):
        wrap = 3 * GIB
        pane, rows, flash, before = self.run_to_verdict("--wrap", str(wrap))
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", REPEATING))
        self.assert_colour(pane, QUESTION_ROW, 49, RED, len(REPEATING))
        good, text = good_mb(rows)
        self.assertLessEqual(good, wrap / MIB, text)
        self.assertGreaterEqual(good, wrap / MIB - 1, text)
        self.assertIn(padded("    De rest is multi-gedimensioneerd in blokken van 3145728kB."), rows)
        pane.type("n")
        self.end_with_key(pane)
        self.assert_unchanged(before, flash)

    def test_limbo_behind_a_write_cache(self):
        real = 4 * GIB
        pane, rows, flash, before = self.run_to_verdict(
            "--real", str(real), "--cache", "2048",
            extra=(real // SECTOR - 1, real // SECTOR, real // SECTOR + 1))
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        good, text = good_mb(rows)
        self.assertLessEqual(good, real / MIB, text)
        self.assertGreaterEqual(good, real / MIB - 3, text)
        self.assertEqual(cache_mb(rows), 1, "\n".join(rows))
        pane.type("n")
        self.end_with_key(pane)
        self.assert_unchanged(before, flash)


class CommonFakes(EndToEnd):
    """Fakes as people buy them: a write cache in front of lost writes, a
    lost middle, I/O errors past the real size, a claim of terabytes."""
    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 62521344 * SECTOR  # a "32 GB" stick

    def run_to_verdict(self, *options, size=SIZE, downs=0, failing_from=None):
        system = self.system_drive()
        n = size // SECTOR
        unwritable = {lba for lba in probe_sectors(n)
                      if failing_from is not None and lba >= failing_from // SECTOR}
        dev, flash, before = self.fake_stick(size, 2048, *options, unwritable=unwritable)
        pane = self.start([system, dev])
        pane.wait_for("Enter is OK).")
        for _ in range(downs):
            pane.keys("Down")
        pane.keys("Enter")
        pane.wait_for(QUESTION)
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=170)
        self.assertNotIn(SOUND, "\n".join(rows))
        return pane, rows, flash, before

    def assert_good_near(self, rows, real):
        good, text = good_mb(rows)
        self.assertLessEqual(good, real / MIB, text)
        self.assertGreaterEqual(good, real / MIB * 0.99, text)

    def finish(self, pane, flash, before):
        pane.type("n")
        self.end_with_key(pane)
        self.assert_unchanged(before, flash)

    def test_limbo_behind_a_128_mib_cache(self):
        real = 8 * GIB
        pane, rows, flash, before = self.run_to_verdict(
            "--real", str(real), "--cache", str(128 * MIB // SECTOR))
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        self.assert_good_near(rows, real)
        cache = cache_mb(rows)
        self.assertIsNotNone(cache, "\n".join(rows))
        self.assertGreaterEqual(cache, 128)
        self.assertLessEqual(cache, 2 * 128 + 1)
        self.finish(pane, flash, before)

    def test_lost_middle_with_the_end_kept(self):
        pane, rows, flash, before = self.run_to_verdict(
            "--lost-start", str(8 * GIB), "--lost-end", str(29 * GIB))
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        self.assert_good_near(rows, 8 * GIB)
        self.finish(pane, flash, before)

    def test_io_errors_past_the_real_size(self):
        real = 4 * GIB
        pane, rows, flash, before = self.run_to_verdict(
            "--real", str(real), "--read-errors-from", str(real),
            "--write-errors-from", str(real), failing_from=real)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        self.assert_good_near(rows, real)
        self.assertNotEqual(pane.find_row("  Leesfout 5-", rows), 0, "\n".join(rows))
        self.finish(pane, flash, before)

    def test_two_terabyte_claim_that_wraps_at_32_gb(self):
        size = 2000000000000
        wrap = 32 * GIB
        pane, rows, flash, before = self.run_to_verdict("--wrap", str(wrap), size=size, downs=6)
        self.assertEqual(rows[5], padded(
            "  De stick is kleiner dan 2049GB (stel bij met pijl op of neer, Enter is OK)."))
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("1907348,632", REPEATING))
        self.assert_good_near(rows, wrap)
        self.finish(pane, flash, before)


class WriteProtectedStick(EndToEnd):
    def test_write_protected_stick_is_refused_before_its_size_line(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048, readonly=True)
        pane = self.start([system, dev])
        pane.wait_for("Enter is OK).")
        pane.keys("Enter")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertEqual(rows[6], padded(""))
        self.assertEqual(rows[7], padded(
            "  - De stick is beveiligd tegen schrijven, haal die eraf er start opnieuw."))
        self.assertEqual(pane.find_row("Het gerapporteerde aantal MB", rows), 0)
        self.end_with_key(pane, rows)
        self.assert_terminal_usable(pane)
        self.assert_unchanged(before, image)


class ProtectedAfterScan(EndToEnd):
    def test_protect_prompt_repeats_until_the_stick_takes_writes(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 63)
        pane = self.start([system, dev])
        self.to_question(pane)
        subprocess.run(["blockdev", "--setro", dev], check=True)
        pane.type("j")
        rows = pane.wait_for(AFTER_UNLOCK)
        self.assertEqual(rows[9], padded(PROTECTED_PROMPT))
        self.assertEqual(rows[11], padded(AFTER_UNLOCK))
        self.assertEqual(read_file_sector(image, 0), self.mbr)
        pane.type("a")  # still read-only: the prompt comes again
        rows = pane.wait_for(AFTER_UNLOCK, count=2)
        self.assertEqual(pane.count_rows(PROTECTED_PROMPT, rows), 2)
        self.assertEqual(pane.find_row(REPLUG_WAIT, rows), 0)
        subprocess.run(["blockdev", "--setrw", dev], check=True)
        pane.type("b")
        pane.wait_for(REPLUG_WAIT)
        hidden = read_file_sector(image, 0)
        self.assertEqual(hidden[454:458], bytes([0x3F, 0x10, 0x00, 0x00]))
        pane.keys("Space")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        # The verdict goes on the row of the last prompt, four rows lower per prompt.
        verdict_row = QUESTION_ROW + 2 * 4
        self.assertEqual(rows[verdict_row - 1][48:48 + len(SOUND)], SOUND, pane.screen_text())
        self.assert_colour(pane, verdict_row, 49, GREEN, len(SOUND))
        self.end_with_key(pane, rows)
        self.assert_terminal_usable(pane)
        self.assertEqual(read_file_sector(image, 0), self.mbr)
        self.assert_unchanged(before, image)


class FailingLastSector(EndToEnd):
    NEEDS = ("bin", "root", "loop", "fuse")

    def test_unreadable_last_sector_is_a_lost_sector_shown_with_its_code(self):
        system = self.system_drive()
        size = 256 * MIB
        last = size // SECTOR - 1
        dev, flash, before = self.fake_stick(size, 2048, "--fail-sector", str(last),
                                             unwritable={last})
        pane = self.start([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=60)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("256", FAULTY))
        good, text = good_mb(rows)
        self.assertLess(good, 256, text)
        self.assertGreaterEqual(good, 255.99, text)
        row = pane.find_row("  Leesfout 5-246", rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        self.assertEqual(rows[row - 1], padded("  Leesfout 5-246"))
        self.assertEqual(pane.find_row(SOUND, rows), 0)
        pane.type("n")
        self.end_with_key(pane)
        self.assert_terminal_usable(pane)
        self.assert_unchanged(before, flash)


class Demo(EndToEnd):
    NEEDS = ("demo",)

    def test_demo_finds_its_fake_stick(self):
        # At the pace of a real stick: the bar is seen half full, and the
        # window title has the phase and how far it is.
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"]])
        rows = self.to_question(pane)
        # Drive 1, a hard disk above the bound, is passed over without a word.
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528"))
        self.through_replug(pane)

        def title():
            return pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                             "#{pane_title}").stdout.strip()
        pane.wait_until(lambda rows: any("\u2593" in r and "\u2591" in r for r in rows), 30,
                        "a bar partly filled")
        pane.wait_until(lambda rows: re.match(r"^Meetvlag: [a-z ]+ \d+% - /dev/sim2$", title()),
                        30, "the phase and its share in the title")
        rows = pane.wait_for(REPAIR_QUESTION, timeout=90)
        self.assert_screen_frame(pane, rows)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("30528", FAULTY))
        self.assert_colour(pane, QUESTION_ROW, 49, RED, len(FAULTY))
        good, text = good_mb(rows)
        self.assertLessEqual(good, 4096)
        self.assertGreaterEqual(good, 4095, text)
        pane.type("n")
        pane.wait_for("Niets geschreven.")
        self.end_with_key(pane)
        self.assert_terminal_usable(pane)


    def test_instant_demo_finds_its_sound_stick(self):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"], "--instant"])
        self.to_question(pane)
        pane.type("n")
        pane.wait_until(lambda rows: rows[QUESTION_ROW + 1].startswith(
            "  - Het gerapporteerde aantal MB: 7680"), 10, "the sound stick offered")
        pane.type("j")
        pane.wait_for(REPLUG_WAIT)
        pane.keys("Space")
        started = time.monotonic()
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertLess(time.monotonic() - started, 20, "not instant")
        self.assertNotEqual(pane.find_row(SOUND, rows), 0, pane.screen_text())
        self.end_with_key(pane, rows)


class Resize(EndToEnd):
    NEEDS = ("demo",)

    def test_screen_is_drawn_again_after_a_resize(self):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"]])
        before = self.to_question(pane)
        # A smaller window loses what the program drew; back at 80 x 25 the
        # program draws it all again while it waits for the answer.
        pane.tmux("resize-window", "-t", tmuxrun.SESSION, "-x", "50", "-y", "12")
        time.sleep(0.3)
        pane.tmux("resize-window", "-t", tmuxrun.SESSION, "-x", "80", "-y", "25")
        pane.wait_until(lambda rows: rows == before, 10, "the screen drawn again")
        self.assert_screen_frame(pane, pane.rows(), colours=True)
        pane.type("n")
        pane.type("n")
        self.end_with_key(pane)


class Interrupts(EndToEnd):
    def replug_wait(self, mbr_start):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, mbr_start)
        pane = self.start([system, dev])
        self.to_question(pane)
        pane.type("j")
        pane.wait_for(REPLUG_WAIT)
        hidden = {63: b"\x3F\x10\x00\x00", 2048: b"\x00\x08\x10\x00"}[mbr_start]
        self.assertEqual(read_file_sector(image, 0)[454:458], hidden, "not hidden")
        return pane, image, before

    def test_ctrl_c_during_replug_wait(self):
        pane, image, before = self.replug_wait(2048)
        pane.keys("C-c")
        self.assertEqual(pane.wait_exit(timeout=10), 128 + signal.SIGINT, pane.screen_text())
        self.assertEqual(read_file_sector(image, 0), self.mbr, "sector 0 left hidden")
        self.assert_unchanged(before, image)
        self.assert_terminal_usable(pane)

    def test_hangup_during_replug_wait(self):
        pane, image, before = self.replug_wait(63)
        pid = pane.program_pid()
        self.assertIsNotNone(pid)
        pane.kill_window()
        self.assertTrue(pane.wait_program_gone(pid, timeout=10), "still running after SIGHUP")
        status = pane.wait_exit(timeout=10)
        self.assertEqual(status, 128 + signal.SIGHUP)
        self.assertEqual(read_file_sector(image, 0), self.mbr, "sector 0 left hidden")
        self.assert_unchanged(before, image)


class InterruptsWhileWriting(EndToEnd):
    """SIGTERM while the capacity test writes to a fake stick: the run ends
    by that signal as soon as what it wrote is put back, and every sector
    has its content back. The stick holds the program at a chosen point of
    its writing (the fixture's pause), the signal is sent while it waits
    there, and only then does the stick go on: the signal lands where the
    test means it to, however loaded the machine is."""

    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 8 * GIB
    REAL = 1 * GIB
    TOP_BLOCK = 32768  # sectors the recheck tags at the top of the good area
    CHUNK = 2048  # sectors the program writes in one transfer

    def terminated_while_held(self, sectors, check_held):
        """Runs to the point where the program has written the given number
        of sectors, checks it there, sends SIGTERM and lets the stick go on.
        Returns the stick's counters at the hold and after the run."""
        system = self.system_drive()
        real = self.REAL // SECTOR
        dev, flash, before = self.fake_stick(
            self.SIZE, 2048, "--real", str(self.REAL),
            extra=range(real - self.TOP_BLOCK, real, 997))
        self.pause_after(sectors)
        pane = self.start([system, dev])
        self.addCleanup(self.resume)  # before the pane goes: a held program cannot end
        self.to_question(pane)
        self.through_replug(pane)
        held = self.wait_paused(lambda: pane.exit_status() is not None, 90, pane.screen_text)
        pid = pane.program_pid()
        self.assertIsNotNone(pid, "program ended before the signal\n" + pane.screen_text())
        check_held(pane, flash, before)
        os.kill(pid, signal.SIGTERM)
        self.resume()
        status = pane.wait_exit(timeout=90)
        self.assertEqual(status, 128 + signal.SIGTERM, pane.screen_text())
        after = self.fake_stats()
        rows = self.last_screen(pane)
        self.assertEqual(pane.find_row(GOOD_LABEL, rows), 0, "the test had ended already")
        self.assertEqual(pane.find_row(KEY_PROMPT, rows), 0)
        self.assert_terminal_usable(pane)
        self.assert_unchanged(before, flash)
        return held, after, rows

    def test_sigterm_during_bisection(self):
        bar_row = QUESTION_ROW + 2

        def in_the_bisection(pane, flash, before):
            rows = pane.wait_until(lambda rows: rows[bar_row - 1].count("\u2593") >= 4, 10,
                                   "four steps of the bisection")
            self.assertIn("\u2591", rows[bar_row - 1], "the bisection had ended")
        # Hiding and restoring sector 0 and the probe of the last sector
        # write four sectors, each bisection step two.
        held, after, rows = self.terminated_while_held(24, in_the_bisection)
        # Light places left in the bar: the bisection was cut short.
        self.assertIn("\u2591", rows[bar_row - 1], "the bisection went on")
        # The step under way puts its sector back; no further step starts.
        self.assertLessEqual(after["written_sectors"] - held["written_sectors"], 2)

    def test_sigterm_while_the_top_block_is_written(self):
        real = self.REAL // SECTOR
        top = range(real - 2 * self.TOP_BLOCK, real)

        def tagging(pane, flash, before):
            self.assertNotEqual(pane.find_row(FAULTY), 0, pane.screen_text())
            self.assertEqual(pane.find_row(GOOD_LABEL), 0, pane.screen_text())
            tagged = [s for s in changed_sectors(before, flash) if s != 0]
            self.assertNotEqual(tagged, [], "no tags on the flash yet")
            # Below the top block only single probe sectors, one a stratum.
            outside = [s for s in tagged if s not in top]
            self.assertLessEqual(len(outside), 64, "more than the probes changed below the block")
            self.assertTrue(all(s + 1 not in outside for s in outside),
                            "a run of sectors changed below the top block")
        # Well into the block (a chunk and a sector): the bisection writes
        # under a hundred sectors, the probes one a stratum.
        held, after, _ = self.terminated_while_held(1200, tagging)
        # The transfer under way ends, then the block goes back as a whole:
        # no further tags are written.
        self.assertLessEqual(after["written_sectors"] - held["written_sectors"],
                             self.CHUNK + self.TOP_BLOCK)


def run_tests(module, argv):
    """Runs the named classes or tests of module; 77 when every test was
    skipped."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    names = argv[1:]
    loader = unittest.TestLoader()
    suite = (loader.loadTestsFromNames(names, module) if names
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(run_tests(sys.modules[__name__], sys.argv))
