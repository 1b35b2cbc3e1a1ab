#!/usr/bin/env python3
"""The stick's safety and the undo journal, end to end: the real binary in
tmux on loop devices and fake sticks, with disks in use, sticks pulled,
swapped and write-protected behind the program's back, signals, and
SIGKILL at the moments a run has sectors of the stick changed. After each
case the screen, the exit status and every sector of the stick are
checked; after a kill, the next start must offer the journal and put the
stick back byte for byte.

The moments to kill at are found on the host: the ranges in the run's
journal and the fake's flash (its backing file), never by sleeping.

Run one case:  test_safety.py InUse           (exit 77: skipped)
Needs what test_e2e.py needs; some cases also mkfs.ext4, mkswap, partx,
sfdisk, dmsetup (each skips without its tool).
"""

import json
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import tmuxrun  # noqa: E402

from test_e2e import (  # noqa: E402
    FAULTY, GIB, KEY_PROMPT, MIB, QUESTION, QUESTION_ROW, REPAIR_QUESTION, REPLUG_WAIT,
    SECTOR, SOUND, SURE_QUESTION, DONE, make_mbr, padded, pattern_sector, read_file_sector,
    size_row, write_sectors)

IN_USE_BY_PROGRAM = ("  - De stick is in gebruik door een ander programma; sluit dat en start"
                     " opnieuw.")
WRITING = " heeft de stick open om te schrijven."
UNMOUNT_HINT = "    Ontkoppel hem (umount, of 'ontkoppelen') en start opnieuw."
SWAPOFF_HINT = "    Zet dat uit (swapoff) en start opnieuw."
NO_STICK = "    Geen stick (meer) gevonden."
NOT_BACK = "    De stick is nog niet terug. Plaats hem en druk op de spatiebalk."
NOT_THIS = "    Dit is niet de stick die getest wordt. Plaats die en druk op de spatiebalk."
PROTECTED_PROMPT = "    Stick is tegen schrijven beveiligd, ontgrendel hem."
AFTER_UNLOCK = "    Druk daarna op een willekeurige toets"
UNREACHABLE = ("    De stick is niet meer te bereiken; er moeten nog sectoren hersteld"
               " worden.")
PUT_BACK_PROMPT = "    Plaats de stick terug en druk op een toets (Esc: niet herstellen)."
OTHER_STICK = "    Dat is een andere stick; daar wordt niets op geschreven."
SIZE_PROMPT = "Enter is OK)."

LEFT_BEHIND = "  Een onderbroken test heeft sectoren van deze stick nog niet teruggezet:"
RESTORE_NOW = "  Nu terugzetten? (j/n) "
RESTORED = "    Teruggezet."
ABSENT = "  Er is een herstelbestand voor een stick die niet geplaatst is:"
DAMAGED = "  Een herstelbestand is beschadigd; van welke stick het is, is niet bekend:"
CUT_EMPTY = "  Een herstelbestand is afgekapt; er staat niets meer in om terug te zetten:"
CUT_WARNING = "    Sectoren uit het afgekapte deel zijn misschien niet teruggezet."
# A journal's header, its sample block and its tally's page; the entries
# follow.
JOURNAL_HEAD = 8192
IN_MEMORY = "    Wat de test opslaat, staat dan alleen in het geheugen."
GO_ON = "  Toch doorgaan? (j/n)"

MIN_TOP_BLOCK = 8192  # sectors; the scan's block is 4 MiB at the least

SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGPIPE")


def journals(state):
    try:
        return sorted(os.path.join(state, n) for n in os.listdir(state)
                      if n.startswith("meetvlag-") and n.endswith(".journal"))
    except FileNotFoundError:
        return []


def wait_for_condition(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %.0f s" % (what, timeout))
        time.sleep(0.02)


def journal_ranges(state):
    """The ranges (first, count) saved in the journals of state so far: a
    head of JOURNAL_HEAD bytes, then per range an entry block (magic,
    first, count) and the content. A range still being written ends the
    list."""
    found = []
    for path in journals(state):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        # Behind the header, the stick's sample block and the tally, the
        # entries; fill and release blocks stand on their own.
        at = JOURNAL_HEAD
        while at + SECTOR <= len(data) and data[at:at + 4] == b"MVLG":
            if data[at:at + 8] != b"MVLGENTR":
                at += SECTOR
                continue
            first, count = struct.unpack("<QQ", data[at + 8:at + 24])
            at += SECTOR + count * SECTOR
            if at > len(data):
                break
            found.append((first, count))
    return found


def top_block(state, sectors):
    """First sector and size of the block at the top of the stick that the
    journal holds, (0, 0) while it holds none of at least MIN_TOP_BLOCK."""
    end = sectors
    for first, count in sorted(journal_ranges(state), reverse=True):
        if first + count == end:
            end = first
    return (end, sectors - end) if sectors - end >= MIN_TOP_BLOCK else (0, 0)


def have(*tools):
    return all(shutil.which(t) for t in tools)


def shown(rows, index, text):
    """The rows from index on that a line of text fills: one longer than
    the screen goes on in the row below."""
    taken = max(1, -(-len(text) // tmuxrun.WIDTH))
    return "".join(rows[index:index + taken]).rstrip()


def pane_ended_or(rows, text):
    return any(KEY_PROMPT in r or text in r for r in rows)


class Safety(e2e.EndToEnd):
    """The fixture of test_e2e.py, with a pane per run (each in a directory
    of its own) and one state directory shared by the runs of a case."""

    NEEDS = ("bin", "root", "loop", "fuse")

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.work, "state")
        self.runs = 0

    def run_pane(self, drives, env=None):
        self.runs += 1
        d = os.path.join(self.work, "run%d" % self.runs)
        os.mkdir(d)
        pane = tmuxrun.Pane(d)
        self.addCleanup(pane.close)
        pane.start([os.environ["MEETVLAG_BIN"]],
                   {"MEETVLAG_DRIVES": ",".join(drives), "MEETVLAG_STATE_DIR": self.state,
                    **(env or {})})
        return pane

    def big_system_drive(self):
        """Drive 0 as large as a stick, so that only its being drive 0
        keeps it from being offered."""
        path = self.image("system.img", 256 * MIB)
        dev = self.loop(path)
        write_sectors(dev, {0: make_mbr(2048, 256 * MIB // SECTOR, self.tag + "-system"),
                            1: pattern_sector(self.tag + "-system", 1)})
        return dev, path, e2e.snapshot(path)

    def second_stick(self, size, name="other.img"):
        """Another sound stick of the same size, with its own content."""
        path = self.image(name, size)
        dev = self.loop(path)
        tag = self.tag + "-" + name
        write_sectors(dev, {0: make_mbr(2048, size // SECTOR, tag),
                            **{lba: pattern_sector(tag, lba)
                               for lba in e2e.probe_sectors(size // SECTOR)}})
        return dev, path, e2e.snapshot(path)

    def link(self, target, name="stick"):
        """A drive path that the test can point elsewhere behind the
        program's back."""
        path = os.path.join(self.work, name)
        self.repoint(path, target)
        return path

    def repoint(self, path, target):
        tmp = path + ".new"
        os.symlink(target, tmp)
        os.replace(tmp, path)

    def kill(self, pane, sig=signal.SIGKILL, pid=None):
        """Sends sig to the program (pid looked up beforehand where the
        moment is short) and waits for its end by that signal."""
        pid = pid or pane.program_pid()
        self.assertIsNotNone(pid, "program ended before the signal\n" + pane.screen_text())
        os.kill(pid, sig)
        # After SIGKILL the terminal stays raw and the pane's shell ends with
        # it: no screen to show any more.
        self.assertEqual(pane.wait_exit(timeout=15), 128 + sig)

    def flash_sector(self, lba, before=False):
        flash = os.path.join(self.fake_dir, "backing.img")
        return read_file_sector(flash + ".before" if before else flash, lba)

    def changed_on_flash(self, lba):
        return self.flash_sector(lba) != self.flash_sector(lba, before=True)

    def wait_top_block_tagged(self, sectors):
        """Until the top-block scan's first tag is on the flash: the block is
        in the journal in full before it. Gives the block's first sector and
        size. The flash and the journal are watched, not the fake, whose
        answers queue behind the run's requests."""
        def tagged():
            first, size = top_block(self.state, sectors)
            return size > 0 and self.changed_on_flash(first)
        wait_for_condition(tagged, 60, "the top block's first tag")
        return top_block(self.state, sectors)

    def wait_saved_sector_changed(self, below, timeout=60):
        """Until a sector below `below` that the journal holds differs on the
        flash: a test write whose restore is still to come."""
        def changed():
            return any(first < below and self.changed_on_flash(first)
                       for first, _ in journal_ranges(self.state))
        wait_for_condition(changed, timeout, "a changed sector below %d" % below)

    def to_replug(self, pane):
        self.to_question(pane)
        pane.type("j")
        return pane.wait_for(REPLUG_WAIT)

    def recover(self, drives, stick):
        """The next start: the journal is offered for stick and put back."""
        pane = self.run_pane(drives)
        rows = pane.wait_for(RESTORE_NOW)
        row = pane.find_row(LEFT_BEHIND, rows)
        self.assertEqual(row, 4, pane.screen_text())
        self.assertEqual(rows[row], padded("    " + stick))
        self.assertEqual(rows[row + 1], padded(RESTORE_NOW))
        pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(pane.count_rows(RESTORED, rows), 1, pane.screen_text())
        self.assertEqual(journals(self.state), [], "journal kept after it was put back")
        self.finish_without_test(pane)
        return rows

    def finish_without_test(self, pane):
        """Enter, "n" for every candidate, and the last key."""
        pane.keys("Enter")
        pane.wait_for(QUESTION)
        pane.type("n")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertNotEqual(pane.find_row(NO_STICK, rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)


# --- The stick's safety --------------------------------------------------------


class InUse(Safety):
    """A stick the system or another program uses is shown with its size
    line, and "j" ends the run with what is in the way; nothing written."""

    NEEDS = ("bin", "root", "loop")
    SIZE = 256 * MIB

    def partitioned_stick(self):
        path = self.image("stick.img", self.SIZE)
        n = self.SIZE // SECTOR
        self.mbr = make_mbr(2048, n, self.tag, ptype=0x83)
        with open(path, "r+b") as f:
            f.write(self.mbr)
        dev = subprocess.run(["losetup", "-f", "--show", "-P", path], check=True,
                             capture_output=True, text=True).stdout.strip()
        self.addCleanup(e2e.detach_if_ours, dev, path)
        subprocess.run(["blockdev", "--setrw", dev], check=True)
        name = os.path.basename(dev) + "p1"
        attr = "/sys/class/block/%s/dev" % name
        if not os.path.exists(attr):
            # A kernel without the MBR parser: the partition added by hand.
            subprocess.run(["partx", "-a", dev], check=True, capture_output=True)
        wait_for_condition(lambda: os.path.exists(attr), 10, attr)
        part = "/dev/" + name
        if not os.path.exists(part):
            # No udev here: a node of our own for the partition.
            with open(attr) as f:
                major, minor = (int(x) for x in f.read().split(":"))
            part = os.path.join(self.work, name)
            os.mknod(part, 0o600 | stat.S_IFBLK, os.makedev(major, minor))
        return dev, part, path

    def refused(self, dev, lines):
        system = self.system_drive()
        pane = self.run_pane([system, dev])
        rows = self.to_question(pane)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("256"))
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        row = QUESTION_ROW + 1
        for line in lines:
            self.assertEqual(shown(rows, row, line), line, pane.screen_text())
            row += max(1, -(-len(line) // tmuxrun.WIDTH))
        self.assertEqual(pane.find_row(REPLUG_WAIT, rows), 0)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assertEqual(journals(self.state), [])

    def test_mounted_partition(self):
        if not have("mkfs.ext4", "mount", "umount", "partx"):
            self.skipTest("mkfs.ext4 or mount missing")
        dev, part, path = self.partitioned_stick()
        subprocess.run(["mkfs.ext4", "-q", "-F", part], check=True, capture_output=True)
        mnt = os.path.join(self.work, "mnt")
        os.mkdir(mnt)
        # Read-only: a mount that writes nothing of its own to the image.
        subprocess.run(["mount", "-o", "ro,noload", part, mnt], check=True)
        self.addCleanup(subprocess.run, ["umount", mnt], capture_output=True)
        before = e2e.snapshot(path)
        self.refused(dev, ["  - De stick is aangekoppeld: %s op %s." % (part, mnt), UNMOUNT_HINT])
        self.assert_unchanged(before, path)

    def test_active_swap(self):
        if not have("mkswap", "swapon", "swapoff", "partx"):
            self.skipTest("mkswap or swapon missing")
        dev, part, path = self.partitioned_stick()
        subprocess.run(["mkswap", part], check=True, capture_output=True)
        subprocess.run(["swapon", part], check=True)
        self.addCleanup(subprocess.run, ["swapoff", part], capture_output=True)
        before = e2e.snapshot(path)
        self.refused(dev, ["  - De stick is in gebruik als wisselgeheugen: %s." % part,
                           SWAPOFF_HINT])
        # The kernel may page out into the swap area itself, never below it.
        first_page_end = 2048 + 8
        diff = [s for s in e2e.changed_sectors(before, path, limit=1 << 30)
                if not first_page_end <= s < self.SIZE // SECTOR]
        self.assertEqual(diff, [])

    def test_held_by_device_mapper(self):
        if not have("dmsetup"):
            self.skipTest("dmsetup missing")
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        name = "meetvlag-e2e-" + os.path.basename(self.work)
        made = subprocess.run(["dmsetup", "create", name, "--table",
                               "0 %d linear %s 0" % (self.SIZE // SECTOR, dev)],
                              capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("no device mapper here: " + made.stderr.strip())
        self.addCleanup(subprocess.run, ["dmsetup", "remove", "--retry", name],
                        capture_output=True)
        holders = os.listdir("/sys/block/%s/holders" % os.path.basename(dev))
        self.assertEqual(len(holders), 1, holders)
        self.refused(dev, ["  - De stick is in gebruik door %s (dm, md of LVM)." % holders[0],
                           "    Maak hem daar vrij en start opnieuw."])
        self.assert_unchanged(before, image)

    def test_another_exclusive_holder(self):
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        fd = os.open(dev, os.O_RDONLY | os.O_EXCL)
        self.addCleanup(os.close, fd)
        self.refused(dev, [IN_USE_BY_PROGRAM])
        self.assert_unchanged(before, image)


class SecondRun(Safety):
    """A second run on the same drives while the first one scans: refused,
    and the first run goes on to its verdict with the stick as it was."""

    def test_second_run_during_the_scan(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048, "--write-latency-us", "100000")
        first = self.run_pane([system, dev])
        self.to_question(first)
        self.through_replug(first)
        self.wait_top_block_tagged(GIB // SECTOR)
        second = self.run_pane([system, dev])
        rows = second.wait_for(SIZE_PROMPT)
        # The first run's journal is in use: not offered to the second.
        self.assertEqual(second.find_row(LEFT_BEHIND, rows), 0)
        self.to_question(second)
        second.type("j")
        rows = second.wait_for(KEY_PROMPT)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("1024", QUESTION))
        # Caught writing, by its name and PID, or holding the disk.
        writing = (rows[QUESTION_ROW + 1].startswith("  - meetvlag (PID ")
                   and rows[QUESTION_ROW + 1].rstrip().endswith(WRITING))
        self.assertTrue(writing or rows[QUESTION_ROW + 1] == padded(IN_USE_BY_PROGRAM),
                        second.screen_text())
        second.type("x")
        self.assertEqual(second.wait_exit(), 0)
        # At 100 ms a write: the probes, the cache pass and the reach.
        rows = first.wait_for(KEY_PROMPT, timeout=180)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("1024", SOUND), first.screen_text())
        first.type("x")
        self.assertEqual(first.wait_exit(), 0)
        self.assert_unchanged(before, flash)
        self.assertEqual(journals(self.state), [])


class SecondRunAtReplug(Safety):
    """A second run started while the first waits for the re-plug (and has
    let go of the stick so that it can be pulled)."""

    NEEDS = ("bin", "root", "loop")

    # The second run takes the stick, reaches its own re-plug prompt and
    # journals the hidden sector 0 as its original: killed there, the next
    # start's "j" writes the hidden start back (sector 0 left changed).
    def test_second_run_during_the_replug_wait(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        first = self.run_pane([system, dev])
        self.to_replug(first)
        second = self.run_pane([system, dev])
        self.to_question(second)
        second.type("j")
        rows = second.wait_until(lambda r: pane_ended_or(r, REPLUG_WAIT), 20,
                                 "the refusal or a re-plug prompt")
        if second.find_row(REPLUG_WAIT, rows):
            # Killed at its prompt, then the stick put back from its journal.
            self.kill(second)
            first.keys("Space")
            first.wait_for(KEY_PROMPT, timeout=60)
            first.type("x")
            first.wait_exit()
            self.recover([system, dev], dev)
        else:
            self.assertEqual(rows[QUESTION_ROW + 1], padded(IN_USE_BY_PROGRAM))
            second.type("x")
            first.keys("Space")
            rows = first.wait_for(KEY_PROMPT, timeout=60)
            self.assertEqual(rows[QUESTION_ROW - 1], size_row("256", SOUND))
            first.type("x")
            self.assertEqual(first.wait_exit(), 0)
        self.assert_unchanged(before, image)
        self.assertEqual(journals(self.state), [])


class Replug(Safety):
    """The stick behind the drive's path changes while the run waits for the
    re-plug: it is gone, another stick, or write-protected. The run waits
    for the same stick, writes nothing on any other, and ends sound."""

    NEEDS = ("bin", "root", "loop")
    SIZE = 256 * MIB

    def test_stick_gone_other_and_protected_at_the_replug(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        other, other_image, other_before = self.second_stick(self.SIZE)
        path = self.link(dev)
        pane = self.run_pane([system, path])
        self.to_replug(pane)
        # (where the path points, the line the Space brings)
        for problems, (target, line) in enumerate(
                ((os.path.join(self.work, "nothing"), NOT_BACK), (other, NOT_THIS)), 1):
            self.repoint(path, target)
            pane.keys("Space")
            rows = pane.wait_for(line)
            self.assertEqual(pane.count_rows(REPLUG_WAIT, rows), 1 + problems,
                             pane.screen_text())
        # The same problem again prints no line more.
        pane.keys("Space")
        time.sleep(0.3)
        self.assertEqual(pane.count_rows(NOT_THIS), 1)
        # Back, but read-only: the start cannot be put back until unlocked.
        subprocess.run(["blockdev", "--setro", dev], check=True)
        self.addCleanup(subprocess.run, ["blockdev", "--setrw", dev], capture_output=True)
        self.repoint(path, dev)
        pane.keys("Space")
        rows = pane.wait_for(AFTER_UNLOCK)
        self.assertEqual(pane.count_rows(PROTECTED_PROMPT, rows), 1)
        self.assertNotEqual(read_file_sector(image, 0), self.mbr, "sector 0 should be hidden")
        subprocess.run(["blockdev", "--setrw", dev], check=True)
        pane.type("a")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertNotEqual(pane.find_row(SOUND, rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, image)
        self.assert_unchanged(other_before, other_image)
        self.assertEqual(journals(self.state), [])


class StickBack(Safety):
    """The stick goes away while the scan has its top block changed: the
    restore asks for it back, refuses another stick in its place, and puts
    everything back once the same stick is there again."""

    SIZE = 1 * GIB

    def pulled_mid_scan(self):
        """The drive's path goes nowhere while the top block has tags: the
        restore asks for the stick back, naming what is still to go back."""
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--write-latency-us", "20000")
        path = self.link(dev)
        pane = self.run_pane([system, path])
        self.to_question(pane)
        self.through_replug(pane)
        self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.repoint(path, os.path.join(self.work, "pulled"))
        rows = pane.wait_for(PUT_BACK_PROMPT)
        self.assertEqual(pane.count_rows(UNREACHABLE, rows), 1, pane.screen_text())
        row = pane.find_row("    Nog niet teruggezet: ", rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        count_text, span = rows[row - 1].split(": ")[1].split(" sectoren, ")
        first, last = (int(x) for x in span.rstrip(". ").split(" tot "))
        # The whole of what is still out, all of it in the journal.
        ranges = journal_ranges(self.state)
        self.assertGreater(int(count_text), 1, rows[row - 1])
        self.assertLessEqual(int(count_text), sum(c for _, c in ranges), rows[row - 1])
        self.assertGreaterEqual(first, min(s for s, _ in ranges), rows[row - 1])
        self.assertLessEqual(last, max(s + c for s, c in ranges), rows[row - 1])
        self.assertEqual(len(journals(self.state)), 1)
        self.assertNotEqual(e2e.changed_sectors(before, flash), [], "no tags on the stick")
        return system, dev, path, pane, flash, before

    def test_restore_waits_for_the_same_stick(self):
        system, dev, path, pane, flash, before = self.pulled_mid_scan()
        other, other_image, other_before = self.second_stick(self.SIZE)
        # Another stick in its place: nothing is written on it.
        self.repoint(path, other)
        pane.type("a")
        pane.wait_for(OTHER_STICK)
        pane.wait_for(PUT_BACK_PROMPT, count=2)
        self.assert_unchanged(other_before, other_image)
        self.repoint(path, dev)
        pane.type("b")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertNotEqual(pane.find_row("  Schrijffout 6-", rows), 0, pane.screen_text())
        self.assertEqual(pane.find_row("Niet alles is teruggezet", rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, flash)
        self.assert_unchanged(other_before, other_image)
        self.assertEqual(journals(self.state), [])

    def test_escape_leaves_it_to_the_next_start(self):
        system, dev, path, pane, flash, before = self.pulled_mid_scan()
        pane.keys("Escape")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        row = pane.find_row("  Schrijffout 6-", rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        self.assertEqual(rows[row], padded(
            "    Niet alles is teruggezet; de volgende start biedt het herstel aan."),
            pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assertEqual(len(journals(self.state)), 1, "journal not kept")
        self.assertNotEqual(e2e.changed_sectors(before, flash), [])
        self.repoint(path, dev)
        self.recover([system, path], dev)
        self.assert_unchanged(before, flash)


class DriveZero(Safety):
    """Drive 0 is never offered nor written, also when the list names it
    again, directly or through a link."""

    NEEDS = ("bin", "root", "loop")

    def test_drive_zero_under_other_names(self):
        system, image, before = self.big_system_drive()
        # A second loop device over drive 0's file is drive 0 too.
        again = self.loop(image)
        for name, drives in (("twice", [system, system]),
                             ("link", [system, self.link(system, "system-link")]),
                             ("second loop over its file", [system, again])):
            with self.subTest(name):
                pane = self.run_pane(drives)
                pane.wait_for(SIZE_PROMPT)
                pane.keys("Enter")
                rows = pane.wait_for(KEY_PROMPT)
                self.assertEqual(rows[QUESTION_ROW - 1], padded(NO_STICK), pane.screen_text())
                self.assertEqual(pane.find_row("Het gerapporteerde aantal MB", rows), 0)
                pane.type("x")
                self.assertEqual(pane.wait_exit(), 0)
                self.assert_unchanged(before, image)


class TypedAhead(Safety):
    """Keys typed while the test runs never answer the repair questions."""

    def test_j_j_during_the_test(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(
            2 * GIB, 2048, "--real", str(512 * MIB), "--read-latency-us", "3000",
            "--write-latency-us", "3000")
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        pane.wait_for(FAULTY, timeout=30)
        pane.type("jj")
        pane.type("j")
        rows = pane.wait_for(REPAIR_QUESTION, timeout=90)
        self.assertNotIn("\u2591", "".join(rows), "the question came before the test ended")
        # The question waits: a moment later, no second question and no write.
        time.sleep(1.0)
        rows = pane.rows()
        self.assertEqual(pane.find_row(SURE_QUESTION, rows), 0, pane.screen_text())
        self.assertEqual(read_file_sector(flash, 0), self.mbr)
        pane.type("n")
        pane.wait_for("Niets geschreven.")
        self.end_with_key(pane)
        self.assert_unchanged(before, flash)


class FourKilobyteSectors(Safety):
    """A limbo fake with 4096-byte logical sectors, repaired: the new table
    counts in those sectors, the partition ends inside the good area, and
    the kernel sees it at once."""

    SIZE = 2 * GIB
    REAL = 512 * MIB

    def test_limbo_fake_with_4k_sectors_repaired(self):
        if not have("sfdisk"):
            self.skipTest("sfdisk missing")
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--real", str(self.REAL))
        # The fixture's loop device in 512-byte sectors gives way to one in
        # 4096-byte sectors over the same fake (attach.sh down finds both).
        img = os.path.join(self.fake_dir, "mnt", "disk.img")
        e2e.detach_if_ours(dev, img)
        dev = subprocess.run(["losetup", "-f", "--show", "-P", "--direct-io=on",
                              "--sector-size", "4096", img], check=True, capture_output=True,
                             text=True).stdout.strip()
        self.addCleanup(e2e.detach_if_ours, dev, img)
        subprocess.run(["blockdev", "--setrw", dev], check=True)
        name = os.path.basename(dev)
        part = "/sys/block/%s/%sp1" % (name, name)
        kernel_parses = os.path.exists(part)
        self.assertEqual(subprocess.run(["blockdev", "--getss", dev], capture_output=True,
                                        text=True).stdout.strip(), "4096")
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(REPAIR_QUESTION, timeout=90)
        self.assertEqual(rows[QUESTION_ROW - 1], size_row("2048", FAULTY), pane.screen_text())
        good, text = e2e.good_mb(rows)
        self.assertLessEqual(good, self.REAL / MIB, text)
        self.assertGreaterEqual(good, self.REAL / MIB - 1, text)
        pane.type("j")
        pane.wait_for(SURE_QUESTION)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertNotEqual(pane.find_row(DONE, rows), 0, pane.screen_text())
        self.assertEqual(pane.find_row("(Het systeem kent", rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)

        table = json.loads(subprocess.run(["sfdisk", "--json", dev], check=True,
                                          capture_output=True, text=True).stdout)["partitiontable"]
        self.assertEqual(table.get("sectorsize", 4096), 4096)
        parts = table["partitions"]
        self.assertEqual(len(parts), 1, table)
        start, size = parts[0]["start"], parts[0]["size"]
        self.assertEqual(start, 63)
        self.assertEqual(size % 63, 0)
        self.assertLessEqual((start + size) * 4096, self.REAL, "partition past the real flash")
        self.assertLessEqual((start + size) * 4096, good * MIB, "partition past the good area")
        self.assertGreater((start + size) * 4096, self.REAL - 8 * MIB, "partition much too small")
        listing = subprocess.run(["sfdisk", "-l", dev], check=True, capture_output=True,
                                 text=True).stdout
        self.assertIn("Sector size (logical/physical): 4096 bytes", listing)
        # The kernel read the new table (in 512-byte units in sysfs), where
        # it reads MBRs at all: it showed the old partition when attached.
        if kernel_parses:
            with open(part + "/start") as f:
                self.assertEqual(int(f.read()), start * 8)
            with open(part + "/size") as f:
                self.assertEqual(int(f.read()), size * 8)
        else:
            sys.stderr.write("\n(this kernel reads no MBR: the re-read is not checked)\n")
        # Only the first 512 bytes of the first 4096-byte sector changed.
        self.assert_unchanged(before, flash, except_sectors={0})


class Signals(Safety):
    """Each signal that ends the program, sent while the scan has tags on
    the stick: the run ends by that signal, the stick as it was, no journal
    left."""

    def test_every_signal_mid_scan(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048, "--write-latency-us", "15000")
        for name in SIGNALS:
            sig = getattr(signal, name)
            with self.subTest(name):
                pane = self.run_pane([system, dev])
                self.to_question(pane)
                self.through_replug(pane)
                self.wait_top_block_tagged(GIB // SECTOR)
                self.kill(pane, sig)
                self.assertEqual(pane.find_row(KEY_PROMPT), 0)
                self.assert_unchanged(before, flash)
                self.assertEqual(journals(self.state), [], "journal left after " + name)
                pane.close()


# --- The undo journal ----------------------------------------------------------


class Killed(Safety):
    """SIGKILL while sectors are changed: the journal is on the host, the
    next start offers it, and "j" puts the stick back byte for byte."""

    SIZE = 1 * GIB

    def killed_run(self, *options, moment, recovery=None):
        """A run killed at moment(pane); then the next start puts the stick
        back, after recovery(system, dev) when given."""
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, *options)
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        pid = pane.program_pid()
        moment(pane)
        self.kill(pane, pid=pid)
        left = journals(self.state)
        self.assertEqual(len(left), 1, "no journal left by the killed run")
        self.assertEqual(os.stat(left[0]).st_mode & 0o777, 0o600)
        self.assertNotEqual(e2e.changed_sectors(before, flash), [],
                            "the kill left nothing changed on the stick")
        if recovery:
            recovery(system, dev)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, flash)

    def test_at_the_replug_prompt(self):
        def replug(pane):
            pane.type("j")
            pane.wait_for(REPLUG_WAIT)
        self.killed_run(moment=replug)

    def test_during_the_top_block_tags(self):
        def tagging(pane):
            self.through_replug(pane)
            self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.killed_run("--write-latency-us", "20000", moment=tagging)

    def test_during_the_restore_of_the_top_block(self):
        # The restore goes from the bottom of the block up: its first sector
        # has its content back while the rest still holds tags.
        def restoring(pane):
            self.through_replug(pane)
            n = self.SIZE // SECTOR
            lba, _ = self.wait_top_block_tagged(n)
            wait_for_condition(
                lambda: self.flash_sector(lba) == self.flash_sector(lba, before=True), 60,
                "the restore of the top block")
            self.assertNotEqual(self.flash_sector(n - 1), self.flash_sector(n - 1, before=True))
        self.killed_run("--write-latency-us", "30000", moment=restoring)

    def test_during_the_recovery_itself(self):
        # The next start is killed too while it writes the top block back:
        # the journal stays whole, and the start after that puts it back.
        def tagging(pane):
            self.through_replug(pane)
            self.wait_top_block_tagged(self.SIZE // SECTOR)

        def killed_recovery(system, dev):
            lba, size = top_block(self.state, self.SIZE // SECTOR)
            self.assertGreater(size, 0, "no top block in the journal")
            pane = self.run_pane([system, dev])
            pane.wait_for(RESTORE_NOW)
            pid = pane.program_pid()
            pane.type("j")
            # The bottom of the block goes back first.
            wait_for_condition(
                lambda: self.flash_sector(lba) == self.flash_sector(lba, before=True), 60,
                "the first writes of the recovery")
            self.kill(pane, pid=pid)
            self.assertEqual(len(journals(self.state)), 1, "journal gone after a cut recovery")
        self.killed_run("--write-latency-us", "30000", moment=tagging,
                        recovery=killed_recovery)


    def test_during_the_bisection(self):
        # The first probe of the bisection is the middle of the stick, in
        # the flash; slow reads keep its test sector there for a while.
        def probing(pane):
            self.through_replug(pane)
            pane.wait_for(FAULTY, timeout=60)
            self.wait_saved_sector_changed(768 * MIB // SECTOR)
        self.killed_run("--real", str(768 * MIB), "--read-latency-us", "200000",
                        moment=probing)

    def test_during_the_cache_proof_probe_runs(self):
        # Behind a write cache the search probes with runs of tags longer
        # than the cache: the kill comes while one is on the flash.
        def probe_run(pane):
            self.through_replug(pane)
            pane.wait_for(FAULTY, timeout=60)
            self.wait_saved_sector_changed(768 * MIB // SECTOR)
        self.killed_run("--real", str(768 * MIB), "--cache", "2048", "--write-latency-us",
                        "40000", moment=probe_run)


class LeftJournals(Safety):
    NEEDS = ("bin", "root", "loop")
    SIZE = 256 * MIB

    def killed_at_replug(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        pane = self.run_pane([system, dev])
        self.to_replug(pane)
        self.kill(pane)
        left = journals(self.state)
        self.assertEqual(len(left), 1)
        hidden = image + ".hidden"
        subprocess.run(["cp", "--sparse=always", image, hidden], check=True)
        self.assertEqual(e2e.changed_sectors(before, image), [0])
        return system, dev, image, before, hidden, left[0]

    def test_journal_for_an_absent_stick(self):
        system, dev, image, before, hidden, journal = self.killed_at_replug()
        pane = self.run_pane([system])
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(rows[3], padded(ABSENT), pane.screen_text())
        line = "    %s (%s)" % (dev, journal)
        self.assertEqual(shown(rows, 4, line), line, pane.screen_text())
        self.assertEqual(journals(self.state), [journal], "journal not kept")
        pane.keys("Enter")
        pane.wait_for(KEY_PROMPT)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        # Answered "n", it stays too; then back with its stick, it goes back.
        pane = self.run_pane([system, dev])
        pane.wait_for(RESTORE_NOW)
        pane.type("n")
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(journals(self.state), [journal])
        self.assert_unchanged(hidden, image)
        pane.close()
        self.recover([system, dev], dev)
        self.assert_unchanged(before, image)

    def test_stick_in_use_or_protected_keeps_the_journal(self):
        system, dev, image, before, hidden, journal = self.killed_at_replug()

        def exclusive():
            fd = os.open(dev, os.O_RDONLY | os.O_EXCL)
            return lambda: os.close(fd)

        def protected():
            subprocess.run(["blockdev", "--setro", dev], check=True)
            return lambda: subprocess.run(["blockdev", "--setrw", dev], check=True)

        # (what is in the way, the line after "j" and the put-back's, when
        # one is tried)
        for block, line, tried in (
                (exclusive, "    De stick is in gebruik; het herstelbestand blijft bewaard.",
                 False),
                (protected, "    Terugzetten is niet gelukt (19); het herstelbestand blijft"
                            " bewaard.", True)):
            with self.subTest(line):
                unblock = block()
                try:
                    pane = self.run_pane([system, dev])
                    pane.wait_for(RESTORE_NOW)
                    pane.type("j")
                    rows = pane.wait_for(SIZE_PROMPT)
                    if tried:
                        self.assertTrue(rows[6].startswith("    Sectoren worden teruggezet: "),
                                        pane.screen_text())
                    self.assertEqual(rows[6 + tried], padded(line), pane.screen_text())
                    pane.close()
                finally:
                    unblock()
                self.assert_unchanged(hidden, image)
                self.assertEqual(journals(self.state), [journal])
        self.recover([system, dev], dev)
        self.assert_unchanged(before, image)

    # Another stick of the same size under the same name (a model without a
    # serial number, in the same port): the journal's identity also holds a
    # fingerprint of what a run never changes, so nothing is written onto
    # it, even after a "j", and the journal is kept.
    def test_other_stick_under_the_same_name(self):
        system, dev, image, before, hidden, journal = self.killed_at_replug()
        tag = self.tag + "-other"
        write_sectors(dev, {0: make_mbr(63, self.SIZE // SECTOR, tag),
                            **{lba: pattern_sector(tag, lba)
                               for lba in e2e.probe_sectors(self.SIZE // SECTOR)}})
        other = image + ".other"
        subprocess.run(["cp", "--sparse=always", image, other], check=True)
        pane = self.run_pane([system, dev])
        rows = pane.wait_until(lambda r: any(SIZE_PROMPT in x or RESTORE_NOW in x for x in r),
                               20, "the size prompt or the offer")
        if pane.find_row(RESTORE_NOW, rows):
            # Offered as this stick: a user says yes.
            pane.type("j")
            rows = pane.wait_for(SIZE_PROMPT)
        pane.close()
        self.assertEqual(pane.count_rows(RESTORED, rows), 0, "\n".join(rows))
        self.assert_unchanged(other, image)
        self.assertEqual(journals(self.state), [journal])

    def damaged(self, flips):
        """Each flipped byte (name, offset in the file) makes the journal
        damaged: shown, kept, never written back. Whole again, it is put back.
        (What damage elsewhere leaves: test_journal_damage.py.)"""
        system, dev, image, before, hidden, journal = self.killed_at_replug()
        self.assertGreaterEqual(os.path.getsize(journal), JOURNAL_HEAD + 2 * SECTOR)
        with open(journal, "rb") as f:
            pristine = f.read()
        for name, offset in flips:
            with self.subTest(name):
                damaged = bytearray(pristine)
                damaged[offset] ^= 0x01
                with open(journal, "wb") as f:
                    f.write(damaged)
                os.chmod(journal, 0o600)
                pane = self.run_pane([system, dev])
                rows = pane.wait_for(SIZE_PROMPT)
                self.assertEqual(rows[3], padded(DAMAGED), pane.screen_text())
                self.assertEqual(shown(rows, 4, "    " + journal), "    " + journal)
                self.assertEqual(pane.find_row(RESTORE_NOW, rows), 0)
                pane.close()
                self.assert_unchanged(hidden, image)
                self.assertEqual(journals(self.state), [journal], "damaged journal removed")
        with open(journal, "wb") as f:
            f.write(pristine)
        os.chmod(journal, 0o600)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, image)

    def test_damaged_journal_is_never_written_back(self):
        # The header names the stick: without it nothing can go back.
        self.damaged((("header", 100), ("header's checksum", 504)))

    # A journal that lost its tail (here its only entry) below its tally:
    # said on the screen, nothing written, set aside and never offered
    # again.
    def test_cut_journal_is_said_and_set_aside(self):
        system, dev, image, before, hidden, journal = self.killed_at_replug()
        os.truncate(journal, JOURNAL_HEAD)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(rows[3], padded(CUT_EMPTY), pane.screen_text())
        self.assertEqual(rows[4], padded("    " + dev), pane.screen_text())
        self.assertEqual(rows[5], padded(CUT_WARNING), pane.screen_text())
        self.assertEqual(rows[6], padded("    Het herstelbestand blijft bewaard als:"))
        self.assertEqual(shown(rows, 7, "    " + journal + ".cut"), "    " + journal + ".cut")
        self.assertEqual(pane.find_row(RESTORE_NOW, rows), 0)
        self.assertEqual(pane.count_rows(RESTORED, rows), 0)
        self.finish_without_test(pane)
        self.assert_unchanged(hidden, image)
        self.assertEqual(journals(self.state), [])
        self.assertTrue(os.path.exists(journal + ".cut"))

    def test_no_room_for_a_journal(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        tiny = os.path.join(self.work, "tiny")
        os.mkdir(tiny)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", tiny],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", tiny], capture_output=True)
        shared = os.path.join(self.work, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        # (state directory, reason shown, asked before the size prompt): a
        # directory that cannot be used is seen at the start, a full one
        # only when the journal is made.
        for state, reason, at_start in ((tiny, "geen ruimte in " + tiny, False),
                                        (shared, "map %s is niet bruikbaar" % shared, True)):
            with self.subTest(reason):
                self.state = state
                pane = self.run_pane([system, dev])
                if at_start:
                    rows = pane.wait_for(GO_ON)
                    self.assertEqual(pane.find_row(SIZE_PROMPT, rows), 0, "asked too late")
                else:
                    self.to_question(pane)
                    pane.type("j")
                    rows = pane.wait_for(GO_ON)
                row = pane.find_row("  - Geen herstelbestand: ", rows)
                self.assertNotEqual(row, 0, pane.screen_text())
                # A long path is cut at the 79th column.
                self.assertEqual(rows[row - 1],
                                 padded(("  - Geen herstelbestand: %s." % reason)[:79]))
                self.assertEqual(rows[row], padded(IN_MEMORY))
                self.assertEqual(rows[row + 1], padded(GO_ON))
                self.assertEqual(e2e.changed_sectors(before, image), [])
                pane.type("j")
                if at_start:
                    self.to_question(pane)
                    pane.type("j")
                pane.wait_for(REPLUG_WAIT)
                pane.keys("Space")
                rows = pane.wait_for(KEY_PROMPT, timeout=60)
                if not at_start:
                    self.assertEqual(pane.find_row("Geen herstelbestand", rows), 0,
                                     "not cleared after the re-plug\n" + pane.screen_text())
                self.assertTrue(any(r == size_row("256", SOUND) for r in rows),
                                pane.screen_text())
                pane.type("x")
                self.assertEqual(pane.wait_exit(), 0)
                self.assert_unchanged(before, image)
                self.assertEqual(journals(state), [])


class PeakMemory(Safety):
    """Peak resident memory of whole runs on large sparse fakes, read just
    before the last key; reported, not judged (only that the run ends)."""

    def bounded_run(self, size, env=None):
        """A run on a sound sparse fake with the bound at its largest
        (512 GB); the rows at the last key and the peak RSS then, in kB."""
        system = self.system_drive()
        dev, flash, before = self.fake_stick(size, 2048)
        pane = self.run_pane([system, dev], env)
        rows = pane.wait_until(lambda r: pane.find_row(SIZE_PROMPT, r) or pane.find_row(GO_ON, r),
                               20, "the size prompt or the question without a journal")
        if pane.find_row(GO_ON, rows):
            pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT)
        bound_row = pane.find_row(SIZE_PROMPT, rows) - 1
        for _ in range(4):
            pane.keys("Down")
        pane.wait_until(lambda rows: rows[bound_row][26:29] == "513", 10, "the bound 512 GB")
        pane.keys("Enter")
        rows = pane.wait_until(lambda r: pane.find_row(QUESTION, r) or pane.find_row(NO_STICK, r),
                               20, "the question or no stick")
        if pane.find_row(QUESTION, rows):
            self.through_replug(pane)
        rows = pane.wait_for(KEY_PROMPT, timeout=150)
        with open("/proc/%d/status" % pane.program_pid()) as f:
            hwm = int([line.split()[1] for line in f if line.startswith("VmHWM:")][0])
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, flash)
        return rows, hwm

    def report(self, what, hwm, rows):
        sys.stderr.write("\npeak RSS (VmHWM) %s: %d kB; %s\n"
                         % (what, hwm, rows[QUESTION_ROW - 1].strip()))

    def test_peak_rss(self):
        # (size, state directory usable)
        for size, journal in ((31 * GIB, True), (511 * GIB, True), (511 * GIB, False)):
            what = "on a %d GiB stick%s" % (size // GIB, "" if journal else ", no journal")
            with self.subTest(what):
                env = None if journal else {"MEETVLAG_STATE_DIR": "/proc/meetvlag"}
                rows, hwm = self.bounded_run(size, env)
                self.assertTrue(any(r[48:48 + len(SOUND)] == SOUND for r in rows),
                                "\n".join(rows))
                self.report(what, hwm, rows)
                subprocess.run([e2e.ATTACH, "down", self.fake_dir], capture_output=True)
                os.rename(self.fake_dir, self.fake_dir + "-%d" % self.runs)

    def test_2_tb_is_above_the_largest_bound(self):
        rows, hwm = self.bounded_run(2 << 40)
        self.assertEqual(rows[QUESTION_ROW - 1], padded(NO_STICK), "\n".join(rows))
        self.report("on a 2 TiB stick (not offered)", hwm, rows)


OTHER_AT_REPLUG = NOT_THIS
NOT_PUT_BACK = "    Niet teruggezet; het herstelbestand blijft bewaard."
STILL_OUT = "  - Sectoren van deze stick staan nog in een herstelbestand."
UNSAFE_NAMED = "  Een herstelbestand staat in een map die niet veilig is:"
UNSAFE_STICK = "  - Het herstelbestand van deze stick staat in een map die niet veilig is."
JOURNAL_FULL = "    Het herstelbestand kan niets meer opnemen; de test stopt hier."


class Apart(Safety):
    """The stick told apart and kept to itself, one case per way it went
    wrong before: a look-alike swapped in at the recovery's answer and at
    the re-plug, a second test over an outstanding journal, a real start of
    1050624, a lock for every mode, a loop device stacked on the stick,
    another writer, a state directory that fills up, one that others may
    write to. Every image is compared sector by sector."""

    SIZE = 256 * MIB

    def look_alike(self, dev):
        """A stick of the same size as dev, with its boot code and sector 1,
        zeros elsewhere and another partition table."""
        path = self.image("alike.img", self.SIZE)
        with open(dev, "rb") as f:
            head = bytearray(f.read(2 * SECTOR))
        head[462:478] = bytes([0, 0x20, 0x21, 0, 0x83, 0xFE, 0xFF, 0xFF]) + struct.pack("<II", 4096, 8192)
        with open(path, "r+b") as f:
            f.write(head)
        alike = self.loop(path)
        return alike, path, e2e.snapshot(path)

    def killed_in_the_scan(self, system, path):
        """A run on the drive path killed while the top block is tagged."""
        pane = self.run_pane([system, path])
        self.to_question(pane)
        self.through_replug(pane)
        self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.kill(pane)
        self.assertEqual(len(journals(self.state)), 1)

    def test_look_alike_at_the_recovery_answer(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--write-latency-us", "20000")
        path = self.link(dev)
        self.killed_in_the_scan(system, path)
        changed = e2e.changed_sectors(before, flash)
        self.assertNotEqual(changed, [])
        alike, image, alike_before = self.look_alike(dev)
        pane = self.run_pane([system, path])
        pane.wait_for(RESTORE_NOW)
        self.repoint(path, alike)
        pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertNotEqual(pane.find_row(OTHER_STICK, rows), 0, pane.screen_text())
        self.assertNotEqual(pane.find_row(NOT_PUT_BACK, rows), 0, pane.screen_text())
        self.assertEqual(pane.find_row(RESTORED, rows), 0)
        pane.keys("C-c")
        pane.wait_exit()
        self.assert_unchanged(alike_before, image)
        self.assertEqual(e2e.changed_sectors(before, flash), changed)
        self.assertEqual(len(journals(self.state)), 1)
        self.repoint(path, dev)
        self.recover([system, path], dev)
        self.assert_unchanged(before, flash)

    def test_look_alike_at_the_replug(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        path = self.link(dev)
        alike, alike_image, alike_before = self.look_alike(dev)
        pane = self.run_pane([system, path])
        self.to_replug(pane)
        self.repoint(path, alike)
        pane.keys("Space")
        rows = pane.wait_for(OTHER_AT_REPLUG)
        self.repoint(path, dev)
        pane.keys("Space")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertTrue(any(r == size_row("256", SOUND) for r in rows), pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(alike_before, alike_image)
        self.assert_unchanged(before, image)

    def test_no_second_test_over_an_outstanding_journal(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--write-latency-us", "20000")
        self.killed_in_the_scan(system, dev)
        changed = e2e.changed_sectors(before, flash)
        pane = self.run_pane([system, dev])
        pane.wait_for(RESTORE_NOW)
        pane.type("n")
        self.to_question(pane)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertNotEqual(pane.find_row(STILL_OUT, rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assertEqual(e2e.changed_sectors(before, flash), changed)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, flash)

    def test_a_real_start_of_4159_stays(self):
        # Its volume's boot sector is where the table says: not hidden.
        system = self.system_drive()
        dev, image, _ = self.plain_stick(self.SIZE, 4159)
        boot = bytearray(pattern_sector(self.tag, 4159))
        boot[510:512] = b"\x55\xaa"
        write_sectors(dev, {4159: bytes(boot)})
        before = e2e.snapshot(image)
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertTrue(any(r == size_row("256", SOUND) for r in rows), pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, image)

    def test_one_lock_for_every_mode(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        # A loop device is keyed by the file behind it.
        backing = os.stat(image)
        lock = stick_lock_path("file %d:%d" % (backing.st_dev, backing.st_ino))
        first = self.run_pane([system, dev])
        self.to_replug(first)
        self.assertTrue(os.path.exists(lock), lock)
        # --check, and a run with a state directory of its own.
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertIn("in use by another meetvlag run", check.stderr)
        other = self.run_pane([system, dev], {"MEETVLAG_STATE_DIR": os.path.join(self.work, "s2")})
        self.to_question(other)
        other.type("j")
        rows = other.wait_for(KEY_PROMPT)
        self.assertEqual(rows[QUESTION_ROW + 1], padded(IN_USE_BY_PROGRAM), other.screen_text())
        other.type("x")
        other.wait_exit()
        first.keys("Space")
        rows = first.wait_for(KEY_PROMPT, timeout=60)
        self.assertTrue(any(r == size_row("256", SOUND) for r in rows), first.screen_text())
        first.type("x")
        self.assertEqual(first.wait_exit(), 0)
        self.assert_unchanged(before, image)
        # Its lock is gone with the runs.
        self.assertFalse(os.path.exists(lock), lock)

    def test_loop_device_stacked_on_the_stick(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        stacked = subprocess.run(["losetup", "-f", "--show", "-o", "1048576", dev], check=True,
                                 capture_output=True, text=True).stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", stacked], capture_output=True)
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertIn("loop device %s over it" % os.path.basename(stacked), check.stderr)
        self.assert_unchanged(before, image)

    def test_another_program_writing(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        writer = subprocess.Popen(["python3", "-c", "import os,sys,time; fd=os.open(sys.argv[1], os.O_WRONLY); time.sleep(60)", dev])
        self.addCleanup(writer.kill)
        wait_for_condition(lambda: any(os.path.realpath("/proc/%d/fd/%s" % (writer.pid, fd)) == dev
                                       for fd in os.listdir("/proc/%d/fd" % writer.pid)),
                           10, "the writer's open")
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertIn("opened for writing by python3 (pid %d)" % writer.pid, check.stderr)
        self.assert_unchanged(before, image)

    def test_a_writer_that_comes_during_the_test_withdraws_the_verdict(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--write-latency-us", "20000")
        result = {}
        def check():
            result["run"] = run_check(dev, [system, dev], self.state)
        thread = threading.Thread(target=check)
        thread.start()
        self.wait_top_block_tagged(self.SIZE // SECTOR)
        writer = subprocess.Popen(["python3", "-c", "import os,sys,time; fd=os.open(sys.argv[1], os.O_WRONLY); time.sleep(120)", dev])
        self.addCleanup(writer.kill)
        thread.join(timeout=200)
        check = result["run"]
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertIn("verdict withdrawn", check.stderr)
        self.assert_unchanged(before, flash)

    def test_state_directory_that_fills_up(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        tiny = os.path.join(self.work, "tiny")
        os.mkdir(tiny)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", tiny],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", tiny], capture_output=True)
        self.state = tiny
        pane = self.run_pane([system, dev])
        self.to_replug(pane)
        fd = os.open(os.path.join(tiny, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 65536) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        pane.keys("Space")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertNotEqual(pane.find_row(JOURNAL_FULL, rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, image)

    def test_state_directory_others_may_write_to(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(self.SIZE, 2048)
        pane = self.run_pane([system, dev])
        self.to_replug(pane)
        self.kill(pane)
        hidden = e2e.changed_sectors(before, image)
        self.assertEqual(hidden, [0])
        os.chmod(self.state, 0o777)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(GO_ON)
        self.assertEqual(rows[3], padded(UNSAFE_NAMED), pane.screen_text())
        pane.type("j")
        self.to_question(pane)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertNotEqual(pane.find_row(UNSAFE_STICK, rows), 0, pane.screen_text())
        pane.type("x")
        pane.wait_exit()
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertEqual(e2e.changed_sectors(before, image), hidden)
        os.chmod(self.state, 0o700)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, image)


def stick_lock_path(key):
    """Where the lock of a stick without a serial lives: FNV-1a of its key."""
    h = 0xCBF29CE484222325
    for b in key.encode():
        h = ((h ^ b) * 0x100000001B3) & (2 ** 64 - 1)
    return "/run/lock/meetvlag-%016x.lock" % h


def run_check(dev, drives, state):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
           "MEETVLAG_DRIVES": ",".join(drives), "MEETVLAG_STATE_DIR": state}
    return subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env, timeout=300)


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
