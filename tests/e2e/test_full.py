#!/usr/bin/env python3
"""--full end to end: the real binary with --check on FUSE fake sticks of
each kind (sound, limbo behind large write caches, a lost region, flash
handed out on the first write, unreadable sectors), its result line and
exit status, and every sector afterwards; SIGKILL at points of the pass
with the next start putting the stick back; no room for the journal; the
pass in a real terminal.

Run one case:  test_full.py FullFakes.test_sound      (exit 77: skipped)
Needs what test_e2e.py needs for fake sticks.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_safety  # noqa: E402
import tmuxrun  # noqa: E402
from test_e2e import GIB, KEY_PROMPT, MIB, QUESTION_ROW, SECTOR, SOUND, padded  # noqa: E402


def environment(drives, state):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
            "MEETVLAG_DRIVES": ",".join(drives), "MEETVLAG_STATE_DIR": state}


def data_sector(tag, lba):
    """A sector of data that is not blank and says where it belongs."""
    return ("%s data %d " % (tag, lba)).encode().ljust(SECTOR, b"d")


def map_records(backing):
    """The mappings of a first-write fake in the order made: (address
    unit, flash unit) after a header of unit size and flash size."""
    with open(backing + ".map", "rb") as f:
        data = f.read()
    words = struct.unpack("<%dQ" % (len(data) // 8), data)
    return [(words[i], words[i + 1]) for i in range(2, len(words), 2)]


class FullCase(e2e.EndToEnd):
    NEEDS = ("bin", "root", "loop", "fuse")

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.work, "state")
        os.mkdir(self.state)

    def full_check(self, dev, *extra, system=None):
        system = system or self.system_drive()
        result = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev, "--full", *extra],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=environment([system, dev], self.state), timeout=280)
        self.assertEqual(os.listdir(self.state), [], "journal left behind")
        # The speeds are the host's of the moment: test_speed_map looks at them.
        result.stdout = e2e.without_speeds(result.stdout)
        return result


class FullFakes(FullCase):
    """A row per fake: the line, the status, the stick as it was."""

    def check(self, size, *options, extra=(), unwritable=()):
        dev, flash, before = self.fake_stick(size, 2048, *options, extra=extra,
                                              unwritable=unwritable)
        result = self.full_check(dev)
        self.assertEqual(result.stderr, "")
        self.assert_unchanged(before, flash)
        return dev, result

    def good_of(self, dev, result, reported):
        m = re.match(r"^%s: fake: ([\d.]+) MB good of %d MB \((.*)\)\n$" % (dev, reported),
                     result.stdout)
        self.assertIsNotNone(m, result.stdout)
        self.assertEqual(result.returncode, 1)
        return float(m.group(1)), m.group(2)

    def test_sound(self):
        dev, result = self.check(1 * GIB)
        self.assertEqual((result.returncode, result.stdout),
                         (0, "%s: sound: 1024 MB (every sector, full pass)\n" % dev))

    def test_limbo_behind_a_128_mib_cache(self):
        # With the pass to come the quick test leaves out its cache pass:
        # the pass finds the limbo behind the cache.
        real = 512 * MIB // SECTOR
        dev, result = self.check(2 * GIB, "--real", str(512 * MIB), "--cache", "262144",
                                 extra=(real - 1, real, real + 1))
        good, why = self.good_of(dev, result, 2048)
        self.assertTrue(why.startswith("lost after "), why)
        self.assertTrue(508 <= good <= 512, good)

    def test_limbo_behind_a_512_mib_cache(self):
        # Larger than the quick test proves: only the pass sees it.
        real = 1 * GIB // SECTOR
        dev, result = self.check(5 * GIB, "--real", str(1 * GIB), "--cache", "1048576",
                                 extra=(real - 1, real, real + 1))
        self.assertEqual(result.stdout, "%s: fake: 1024 MB good of 5120 MB "
                                        "(lost after 1024 MB were written)\n" % dev)

    def test_lost_region_of_50_mib_in_the_middle(self):
        # 1/80 of the stick: the quick test's 256ths always meet it.
        start = 2060 * MIB // SECTOR
        dev, result = self.check(4 * GIB, "--lost-start", str(2060 * MIB), "--lost-end",
                                 str(2110 * MIB), extra=(start - 1, start, start + 1))
        good, why = self.good_of(dev, result, 4096)
        self.assertEqual(why, "limbo; full pass", result.stdout)
        self.assertTrue(2059 < good <= 2060, result.stdout)

    def test_unreadable_sector(self):
        bad = 1000000
        dev, result = self.check(1 * GIB, "--fail-sector", str(bad), unwritable={bad})
        # Damaged, not fake: the one sector is named, every other one proved.
        self.assertEqual((result.returncode, result.stdout),
                         (6, "%s: damaged: 1 unreadable sector in 1 range from sector %d "
                             "(every other sector sound, full pass)\n" % (dev, bad)))

    def first_write_stick(self, *options):
        """4 GiB claimed, 1 GiB of flash in 1 MiB units, and data from
        before the run at its start, written in order as a file system
        leaves it: the oldest flash."""
        d = os.path.join(self.work, "fake")
        os.mkdir(d)
        self.addCleanup(subprocess.run, [e2e.ATTACH, "down", d], capture_output=True)
        up = subprocess.run([e2e.ATTACH, "up", d, "--size", str(4 * GIB), "--map-flash",
                             str(1 * GIB), *options], capture_output=True, text=True)
        self.assertEqual(up.returncode, 0, up.stderr)
        dev = up.stdout.strip()
        data = {0: e2e.make_mbr(2048, 4 * GIB // SECTOR, self.tag)}
        for lba in [1, 2, 62, 63, 64, 100, 2047, 2048, 2049, 4096] + list(range(6144, 9000, 7)):
            data[lba] = data_sector(self.tag, lba)
        e2e.write_sectors(dev, data)
        self.fake_dir = d
        return dev, os.path.join(d, "backing.img"), data

    def assert_reads(self, dev, data):
        fd = os.open(dev, os.O_RDONLY)
        try:
            wrong = [lba for lba, content in sorted(data.items())
                     if os.pread(fd, SECTOR, lba * SECTOR) != content]
        finally:
            os.close(fd)
        self.assertEqual(wrong, [], "data from before the run changed")

    def test_first_write_flash_that_drops_once_used_up(self):
        dev, backing, data = self.first_write_stick()
        result = self.full_check(dev)
        good, why = self.good_of(dev, result, 4096)
        self.assertRegex(why, r"^lost after \d+ MB were written$")
        # The good area ends at the first unit that got no flash.
        mapped = {unit for unit, _ in map_records(backing)}
        self.assertEqual(len(mapped), 1024)
        first_without = min(u for u in range(4096) if u not in mapped)
        self.assertEqual(good, first_without)
        self.assert_reads(dev, data)

    def test_first_write_flash_that_takes_over_the_oldest(self):
        dev, backing, data = self.first_write_stick("--map-full", "oldest")
        result = self.full_check(dev)
        good, why = self.good_of(dev, result, 4096)
        self.assertRegex(why, r"^lost after \d+ MB were written$")
        # The unit that took over the first flash, the oldest: where the
        # flash ran out. It is noticed within a unit or two.
        records = map_records(backing)
        self.assertGreater(len(records), 1024, "the flash never ran out")
        ran_out = records[1024][0]
        self.assertTrue(ran_out - 2 <= good <= ran_out, (good, ran_out))
        self.assertLessEqual(self.fake_stats()["taken_over"], 8)
        self.assert_reads(dev, data)

    def test_progress_and_log(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048)
        log = os.path.join(self.work, "runs.log")
        result = self.full_check(dev, "-v", "--log", log, system=system)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stderr.splitlines()
        self.assertIn("%s: full pass" % dev, lines)
        self.assertIn("%s: full pass: putting back" % dev, lines)
        progress = [re.match(r"^%s: full pass: (\d+)%%, ([\d.]+) MB/s, [\d:]+ elapsed"
                             r"(, \d+:\d\d:\d\d left)?$" % dev, line) for line in lines]
        progress = [m for m in progress if m]
        self.assertGreater(len(progress), 50, result.stderr)
        percents = [int(m.group(1)) for m in progress]
        self.assertEqual(percents, sorted(percents), "the percent went backwards")
        self.assertTrue(any(m.group(3) for m in progress), "no time left shown")
        self.assertTrue(all(float(m.group(2)) > 0 for m in progress[1:]))
        with open(log) as f:
            fields = f.read().splitlines()[1].split("\t")
        self.assertEqual(fields[1:7] + fields[8:10], [dev, "-", "1024", "1024", "sound", "no",
                                                      "full", "-"])
        # The speeds the pass measured: sustained, median write, median read.
        self.assertRegex(fields[10], r"^\d+(\.\d)?/\d+(\.\d)?/\d+(\.\d)?$")
        self.assertEqual(len(fields), 11)
        self.assert_unchanged(before, flash)


class FullKilled(test_safety.Safety):
    """SIGKILL at points of the pass, found from the fake's counters: the
    next start offers the journal and puts every sector back."""

    SIZE = 512 * MIB

    def written(self):
        return self.fake_stats()["written_sectors"]

    def check(self, system, dev, *extra):
        return subprocess.Popen([os.environ["MEETVLAG_BIN"], "--check", dev, *extra],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                env=environment([system, dev], self.state))

    def test_kill_at_points_of_the_pass(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048)
        os.makedirs(self.state, exist_ok=True)
        # What the quick test writes, and the whole run with the pass.
        counts = []
        for extra in ((), ("--full",)):
            self.fake_control("reset", "")
            proc = self.check(system, dev, *extra)
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, out + err)
            counts.append(self.written())
        quick, whole = counts
        self.assert_unchanged(before, flash)
        pass_writes = whole - quick
        # In the first window's tags, halfway, and while the data goes
        # back, the last chunks of it (1 MiB each) still to go.
        for point in (2048 + 100, pass_writes // 2, pass_writes - 3 * 2048 - 100):
            with self.subTest(point=point):
                self.fake_control("reset", "")
                self.pause_after(quick + point)
                proc = self.check(system, dev, "--full")
                try:
                    self.wait_paused(lambda: proc.poll() is not None, 90,
                                     lambda: "exit status %s: %s" % (proc.returncode,
                                                                     proc.stderr.read()))
                    proc.send_signal(signal.SIGKILL)
                finally:
                    self.resume()
                    proc.wait(timeout=60)
                self.assertEqual(proc.returncode, -signal.SIGKILL)
                left = test_safety.journals(self.state)
                self.assertEqual(len(left), 1, "no journal left by the killed run")
                self.assertNotEqual(e2e.changed_sectors(before, flash), [],
                                    "the kill left nothing changed on the stick")
                self.recover([system, dev], dev)
                self.assert_unchanged(before, flash)


class FullNoRoom(test_safety.Safety):
    """No room on the host for the journal: refused before anything is
    written, by --check and by the interactive run."""

    def tiny_state(self):
        tiny = os.path.join(self.work, "tiny")
        os.mkdir(tiny)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", tiny],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", tiny], capture_output=True)
        return tiny

    def test_refused_with_nothing_written(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(256 * MIB, 2048)
        self.state = self.tiny_state()
        self.fake_control("reset", "")
        result = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev, "--full"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=environment([system, dev], self.state), timeout=60)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "meetvlag: %s: no undo journal for --full (no room in "
                                        "%s)\n" % (dev, self.state))
        self.assertEqual(self.fake_stats()["written_sectors"], 0)
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"], "--full"],
                   {"MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": self.state})
        rows = pane.wait_for(KEY_PROMPT)
        self.assertEqual(rows[3], padded("  - Geen herstelbestand: geen ruimte in %s." % self.state))
        self.assertEqual(rows[4], padded("    Zonder herstelbestand wordt de volledige test niet"
                                         " gedaan."))
        self.assertEqual(pane.find_row("Enter is OK", rows), 0, "the run went on")
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assertEqual(self.fake_stats()["written_sectors"], 0)
        self.assert_unchanged(before, flash)
        self.assertEqual(os.listdir(self.state), [])


class FullInTerminal(test_safety.Safety):
    """The pass in the interactive run: the title says how far it is, the
    screen at the end is that of the quick test."""

    def test_title_during_the_pass_and_the_screen_after(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048)
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"], "--full"],
                   {"MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": self.state})
        self.to_question(pane)
        self.through_replug(pane)

        def title():
            return pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                             "#{pane_title}").stdout.strip()
        titles = set()
        bars = set()
        deadline = time.monotonic() + 120
        while pane.find_row(KEY_PROMPT) == 0 and time.monotonic() < deadline:
            t = title()
            if t.startswith("Meetvlag: volledige test"):
                titles.add(t)
                bars.add(pane.row(QUESTION_ROW + 1))
            time.sleep(0.05)
        rows = pane.wait_for(KEY_PROMPT, timeout=30)
        self.assertTrue(titles, "no title during the pass")
        for t in titles:
            self.assertRegex(t, r"^Meetvlag: volledige test \d{1,2}%(, nog \d+:\d\d:\d\d)? - "
                             + re.escape(dev) + "$")
        # The bar at column 5 of the row below the size line.
        drawn = [b for b in bars if b.strip()]
        self.assertTrue(drawn, "no bar during the pass")
        for b in drawn:
            self.assertRegex(b, r"^    \S+\s*$")
        self.assertEqual(rows[QUESTION_ROW - 1], e2e.size_row("1024", SOUND), pane.screen_text())
        self.assertEqual(rows[QUESTION_ROW + 1], padded(
            "    Alvorens de stick eruit te halen: eerst uitwerpen of ontkoppelen"))
        self.assertNotIn("volledige test", title())
        self.end_with_key(pane, rows)
        self.assert_unchanged(before, flash)
        self.assertEqual(test_safety.journals(self.state), [])


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
