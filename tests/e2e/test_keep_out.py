#!/usr/bin/env python3
"""One stick, one run, and other writers kept out, end to end: the real
binary (in tmux, and as --check) on loop devices and fake sticks.

- A stick reached through two nodes (two loop devices over one file, a loop
  device and its file as an image, a loop device over a partition of the
  stick) is one stick: while a run holds it, a run on the other node is
  refused, naming the run's PID; two runs side by side leave it as it was.
- A writer that opens the stick for a moment at a time (a dd loop) during
  --check and --check --full withdraws the verdict, never a false fake or
  sound, and every sector the run changed is back.
- A start 0.1 s after a kill -9, while the killed run is still ending,
  offers its journal.

Run one case:  test_keep_out.py SameStick      (exit 77: skipped)
"""

import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_safety as safety  # noqa: E402

from test_e2e import GIB, MIB, SECTOR, QUESTION, read_file_sector  # noqa: E402
from test_safety import (  # noqa: E402
    LEFT_BEHIND, RESTORE_NOW, RESTORED, SIZE_PROMPT, journals, padded)

WITHDRAWN = re.compile(r"^meetvlag: (\S+): error: verdict withdrawn, written to by another"
                       r" program( \((\S+, )?pid \d+\))? during the test$")
LOCKED = re.compile(r"^meetvlag: (\S+): in use by another meetvlag run \(pid (\d+)\)$")
SECTORS_OUT = "  - Sectoren van deze stick staan nog in een herstelbestand."
STILL_ENDING = "  Een herstelbestand is nog van een meetvlag die net gestopt is:"
NOT_YET = "    Het wordt nu niet aangeboden; start meetvlag zo opnieuw."
WROTE = "  - Een ander programma heeft op de stick geschreven."
# The line runs past the 80th column and is cut there.
NOT_ALONE = "    Tijdens de test was de stick niet alleen van meetvlag: dit oordeel"
HELD = re.compile(r"^meetvlag: (\S+): in use: held by (loop\d+)$")


def losetup(*args):
    return subprocess.run(["losetup", "--show", "-f", *args], check=True, capture_output=True,
                          text=True).stdout.strip()


class KeepOut(safety.Safety):
    NEEDS = ("bin", "root", "loop")
    SIZE = 512 * MIB

    def check(self, drives, dev, *extra):
        """--check dev with these drives: the finished process."""
        return subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev, *extra],
                              env={**os.environ, "MEETVLAG_DRIVES": ",".join(drives),
                                   "MEETVLAG_STATE_DIR": self.state},
                              capture_output=True, text=True, timeout=600)

    def second_loop(self, path):
        dev = losetup(path)
        self.addCleanup(e2e.detach_if_ours, dev, path)
        return dev

    def holding(self, drives):
        """An interactive run that holds the stick at its question (claimed
        and locked); gives the pane and the run's PID."""
        pane = self.run_pane(drives)
        self.to_question(pane)
        return pane, pane.program_pid()

    def let_go(self, pane):
        """n at the question: no stick, the last key, exit 0."""
        pane.type("n")
        pane.wait_for(safety.NO_STICK)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)


class SameStick(KeepOut):
    """The second node of a claimed stick is refused; the image is untouched."""

    def assert_locked_out(self, result, dev, pid):
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout, "")
        match = LOCKED.match(result.stderr.strip())
        self.assertIsNotNone(match, result.stderr)
        self.assertEqual(match.group(1), dev)
        self.assertEqual(int(match.group(2)), pid)

    def test_two_loop_devices_over_one_file(self):
        system = self.system_drive()
        first, image, before = self.plain_stick(self.SIZE, 2048)
        second = self.second_loop(image)
        pane, pid = self.holding([system, first])
        self.assert_locked_out(self.check([system, second], second), second, pid)
        self.let_go(pane)
        self.assert_unchanged(before, image)

    def test_a_loop_device_and_its_file(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        # The loop device held: the file is refused, held by it.
        pane, _ = self.holding([system, dev])
        result = self.check([system, image], image)
        self.assertEqual(result.returncode, 3, result.stderr)
        match = HELD.match(result.stderr.strip())
        self.assertIsNotNone(match, result.stderr)
        self.assertEqual("/dev/" + match.group(2), dev)
        self.let_go(pane)
        # The file held as an image: a loop device made over it meanwhile
        # is the same stick.
        e2e.detach_if_ours(dev, image)
        pane, pid = self.holding([system, image])
        loop = self.second_loop(image)
        self.assert_locked_out(self.check([system, loop], loop), loop, pid)
        self.let_go(pane)
        self.assert_unchanged(before, image)

    def test_a_partition_and_its_disk(self):
        system = self.system_drive()
        disk, partition, path = safety.InUse.partitioned_stick(self)
        before = e2e.snapshot(path)
        pane, pid = self.holding([system, disk])
        # A loop device over the stick's partition reaches the stick.
        over = losetup(partition)
        self.addCleanup(subprocess.run, ["losetup", "-d", over], capture_output=True)
        self.assert_locked_out(self.check([system, over], over), over, pid)
        result = self.check([system, partition], partition)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr.strip(),
                         "meetvlag: %s: not offered: partition, not a whole disk" % partition)
        self.let_go(pane)
        subprocess.run(["losetup", "-d", over], capture_output=True)
        self.assert_unchanged(before, path)

    def test_two_full_runs_side_by_side(self):
        system = self.system_drive()
        first, image, before = self.plain_stick(1 * GIB, 2048)
        second = self.second_loop(image)
        results = {}

        def run(dev):
            results[dev] = self.check([system, dev], dev, "--full")

        threads = [threading.Thread(target=run, args=(dev,)) for dev in (first, second)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        sound = 0
        for dev, result in results.items():
            if result.returncode == 0:
                sound += 1
                self.assertEqual(e2e.without_speeds(result.stdout.strip()),
                                 "%s: sound: 1024 MB (every sector, full pass)" % dev)
            else:
                # Refused at the lock, or (before it) at the claim of the
                # other's file, never a verdict on the other's tags.
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr.strip(),
                                 r"^meetvlag: %s: in use( by another meetvlag run \(pid \d+\)"
                                 r"|: opened for writing by meetvlag \(pid \d+\))$" % dev)
        self.assertGreaterEqual(sound, 1, results)
        self.assert_unchanged(before, image)
        self.assertEqual(journals(self.state), [])


class ShortLivedWriter(KeepOut):
    """dd opening the stick for a moment at a time, over and over."""

    # Sectors dd writes: beside the partition table, in the middle and at
    # the end, where the test's probes and tags land.
    def dd_sectors(self, sectors):
        return [1, 4096, sectors // 2 + 7, sectors - 1]

    def dd_loop(self, target, sectors, stop, spots=None, content=b"dd!" * 170 + b"dd",
                after=None):
        """dd, one sector at a time, until stop; from the moment the file
        after names exists when given (the run holds the stick then)."""
        pattern = os.path.join(self.work, "dd.bin")
        with open(pattern, "wb") as f:
            f.write(content)
        spots = spots or self.dd_sectors(sectors)
        while after and not os.path.exists(after) and not stop.is_set():
            time.sleep(0.001)
        turn = 0
        while not stop.is_set():
            subprocess.run(["dd", "if=" + pattern, "of=" + target, "bs=512", "count=1",
                            "seek=%d" % spots[turn % len(spots)], "conv=notrunc",
                            "status=none"], capture_output=True)
            turn += 1
            time.sleep(0.01)

    def with_writer(self, extra):
        system = self.system_drive()
        dev, image, _ = self.plain_stick(self.SIZE, 2048)
        other = self.second_loop(image)
        for where, target in (("node", dev), ("file", image), ("other node", other)):
            with self.subTest(where=where):
                self.writer_during_check([system, dev], image, target, *extra)

    def writer_during_check(self, drives, image, target, *extra):
        dev = drives[1]
        before = e2e.snapshot(image)
        sectors = self.SIZE // SECTOR
        backing = os.stat(image)
        lock = safety.stick_lock_path("file %d:%d" % (backing.st_dev, backing.st_ino))
        stop = threading.Event()
        writer = threading.Thread(target=self.dd_loop, args=(target, sectors, stop),
                                  kwargs={"after": lock})
        writer.start()
        try:
            result = self.check(drives, dev, *extra)
        finally:
            stop.set()
            writer.join()
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        match = WITHDRAWN.match(result.stderr.strip())
        self.assertIsNotNone(match, result.stderr)
        self.assertEqual(match.group(1), dev)
        # Every sector is as before, or holds what dd wrote there.
        dd = self.dd_sectors(sectors)
        self.assert_unchanged(before, image, except_sectors=dd)
        ours = read_file_sector(os.path.join(self.work, "dd.bin"), 0)
        for lba in dd:
            self.assertIn(read_file_sector(image, lba), (read_file_sector(before, lba), ours),
                          "sector %d" % lba)
        self.assertEqual(journals(self.state), [])

    def test_during_check(self):
        self.with_writer(())

    def test_during_check_full(self):
        self.with_writer(("--full",))

    def test_in_the_interactive_run(self):
        # The verdict that would lead to the repair offer is withdrawn.
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        pane.type("j")
        pane.wait_for(e2e.REPLUG_WAIT)
        # Away from sectors 0 and 1 and of one byte, as a lost write leaves
        # it: the stick is still told to be the one after the re-plug.
        sectors = self.SIZE // SECTOR
        dd = [4096, sectors // 2 + 7, sectors - 1]
        stop = threading.Event()
        writer = threading.Thread(target=self.dd_loop, args=(dev, sectors, stop, dd, bytes(512)))
        writer.start()
        try:
            pane.keys("Space")
            rows = pane.wait_for(safety.KEY_PROMPT, timeout=120)
        finally:
            stop.set()
            writer.join()
        found = pane.find_row(WROTE, rows)
        self.assertNotEqual(found, 0, pane.screen_text())
        self.assertTrue(rows[found].startswith(NOT_ALONE), rows[found])
        self.assertEqual(pane.find_row(e2e.REPAIR_QUESTION, rows), 0)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, image, except_sectors=dd)
        self.assertEqual(journals(self.state), [])

    def test_alone_the_verdict_stands(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        for extra in ((), ("--full",)):
            result = self.check([system, dev], dev, *extra)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(result.stdout.startswith("%s: sound: 512 MB" % dev), result.stdout)
        self.assert_unchanged(before, image)


class KilledJustNow(KeepOut):
    """The next start 0.1 s after a kill -9 offers the journal."""

    NEEDS = ("bin", "root", "loop", "fuse")

    def start_after_kill(self, pane, pid, system, dev, then=None):
        os.kill(pid, 9)
        time.sleep(0.1)
        second = self.run_pane([system, dev])
        if then:
            then()
        rows = second.wait_until(
            lambda r: any(RESTORE_NOW in row or SIZE_PROMPT in row for row in r), 30,
            "the journal offered or the size prompt")
        row = second.find_row(LEFT_BEHIND, rows)
        self.assertNotEqual(row, 0, second.screen_text())
        self.assertEqual(rows[row], padded("    " + dev))
        second.type("j")
        rows = second.wait_for(SIZE_PROMPT)
        self.assertEqual(second.count_rows(RESTORED, rows), 1, second.screen_text())
        self.assertEqual(journals(self.state), [])
        self.finish_without_test(second)

    def test_at_the_replug_prompt(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        pane = self.run_pane([system, dev])
        self.to_replug(pane)
        self.start_after_kill(pane, pane.program_pid(), system, dev)
        self.assert_unchanged(before, image)

    def killed_in_a_held_write(self):
        """A run killed while the fake holds its write: it cannot end until
        the write returns."""
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048)
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        pid = pane.program_pid()
        self.through_replug(pane)
        self.wait_top_block_tagged(GIB // SECTOR)
        self.pause_after(64)
        self.wait_paused(lambda: pane.program_pid() is None, 60, pane.screen_text)
        return system, dev, flash, before, pid

    def test_in_the_middle_of_a_transfer(self):
        # Let go a second later, while the next start has begun.
        system, dev, flash, before, pid = self.killed_in_a_held_write()
        pane = None
        self.start_after_kill(pane, pid, system, dev,
                              then=lambda: (time.sleep(1.0), self.resume()))
        self.assert_unchanged(before, flash)

    def test_still_ending_after_the_wait(self):
        # Held past the start's wait: the journal is named, not offered, and
        # its stick is not tested; the start after offers it.
        system, dev, flash, before, pid = self.killed_in_a_held_write()
        os.kill(pid, 9)
        time.sleep(0.1)
        second = self.run_pane([system, dev])
        rows = second.wait_for(SIZE_PROMPT, timeout=30)
        row = second.find_row(STILL_ENDING, rows)
        self.assertEqual(row, 4, second.screen_text())
        self.assertEqual(rows[row], padded("    " + journals(self.state)[0]))
        self.assertEqual(rows[row + 1], padded(NOT_YET))
        self.assertEqual(second.find_row(RESTORE_NOW, rows), 0)
        # Let go now: the stick answers again, and still is not tested.
        self.resume()
        deadline = time.monotonic() + 20
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        second.keys("Enter")
        second.wait_for(QUESTION)
        second.type("j")
        rows = second.wait_for(safety.KEY_PROMPT)
        self.assertNotEqual(second.find_row(SECTORS_OUT, rows), 0, second.screen_text())
        second.type("x")
        self.assertEqual(second.wait_exit(), 0)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, flash)


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
