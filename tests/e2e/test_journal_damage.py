#!/usr/bin/env python3
"""Damaged journals and the demo's state, end to end: the real binaries in
tmux. A journal with one byte flipped puts back every range whose checksum
holds, names what it cannot, is kept, and keeps its stick from the test;
the demo never reads or writes the journals of real sticks.

Run one case:  test_journal_damage.py DemoState      (exit 77: skipped)
Needs what test_safety.py needs.
"""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_safety as safety  # noqa: E402

from test_e2e import (  # noqa: E402
    GIB, KEY_PROMPT, QUESTION, REPAIR_QUESTION, REPLUG_WAIT, SECTOR, padded)
from test_safety import (  # noqa: E402
    JOURNAL_HEAD, LEFT_BEHIND, RESTORE_NOW, SIZE_PROMPT, journals, run_check, shown)

NOTHING_WHOLE = "  Een herstelbestand is beschadigd; er is niets meer uit terug te zetten:"
ONE_PART = "    Het herstelbestand is beschadigd: 1 deel is niet terug te zetten."
UNNAMED = "    Van een beschadigd deel is niet bekend welke sectoren het hield."
SAMPLE = "    Het herstelbestand is beschadigd: de steekproef van de stick ontbreekt."
TALLY = "    De telling van het herstelbestand is beschadigd: het kan afgekapt zijn."
ASIDE = "    Het herstelbestand blijft bewaard als:"
WHOLE_BACK = "    Wat er heel van is, is teruggezet; het beschadigde deel niet."
PUTTING_BACK = "    Sectoren worden teruggezet: "
HEADER = "  Een herstelbestand is beschadigd; van welke stick het is, is niet bekend:"
NOT_USED = "    Er wordt niets uit teruggezet en geen stick getest zolang het er staat."
MAY_HOLD = "  - Een beschadigd herstelbestand kan sectoren van deze stick bevatten:"
LOOK_AT_IT = "    Kijk het na, zet het opzij en start opnieuw."
LEFT_WORDS = "an interrupted run left sectors of it to put back (start meetvlag without options)"


def flip(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0x01]))


def content_entries(path):
    """(offset of the block, first, count) of each content entry."""
    with open(path, "rb") as f:
        data = f.read()
    found = []
    at = JOURNAL_HEAD
    while at + SECTOR <= len(data):
        magic = data[at:at + 8]
        first, count = struct.unpack("<QQ", data[at + 8:at + 24])
        if magic == b"MVLGENTR":
            found.append((at, first, count))
            at += SECTOR + count * SECTOR
        elif magic[:4] == b"MVLG":
            at += SECTOR
        else:
            break
    return found


def listing(directory):
    """Every file under directory with its bytes and mode, or None when it
    is not there."""
    if not os.path.exists(directory):
        return None
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, directory)] = (info.st_mode, data)
    return found


class DemoState(e2e.EndToEnd):
    """The demo's drives are simulated, and so are its journals: a directory
    of its own under TMPDIR, gone when it ends."""

    NEEDS = ("demo", "root")

    def run_demo(self, env):
        tmp = os.path.join(self.work, "tmp")
        os.mkdir(tmp, 0o700)
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"], "--instant"], {"TMPDIR": tmp, **env})
        rows = self.to_question(pane)
        self.assertEqual(pane.find_row("herstelbestand", rows), 0, pane.screen_text())
        pane.type("j")
        pane.wait_for(REPLUG_WAIT)
        # The hidden start is kept first: in the demo's own directory.
        own = [os.path.join(tmp, d) for d in os.listdir(tmp)]
        self.assertEqual(len(own), 1, own)
        self.assertTrue(os.path.basename(own[0]).startswith("meetvlag-demo-"))
        self.assertEqual(os.stat(own[0]).st_mode & 0o777, 0o700)
        self.assertTrue(any(n.endswith(".journal") for n in os.listdir(own[0])))
        pane.keys("Space")
        pane.wait_for(REPAIR_QUESTION, timeout=60)
        pane.type("n")
        self.end_with_key(pane, pane.wait_for(KEY_PROMPT))
        self.assertEqual(os.listdir(tmp), [], "the demo's directory left behind")

    def test_a_chosen_state_directory_is_left_alone(self):
        state = os.path.join(self.work, "state")
        os.mkdir(state, 0o700)
        # A journal of a real stick, as an interrupted run leaves it.
        with open(os.path.join(state, "meetvlag-1700000000-4242.journal"), "wb") as f:
            f.write(b"MVLGJRNL" + bytes(8184))
        before = listing(state)
        self.run_demo({"MEETVLAG_STATE_DIR": state})
        self.assertEqual(listing(state), before)

    def test_roots_state_directory_is_left_alone(self):
        # An empty MEETVLAG_STATE_DIR is none: root's own, /var/lib/meetvlag.
        before = listing("/var/lib/meetvlag")
        self.run_demo({"MEETVLAG_STATE_DIR": ""})
        self.assertEqual(listing("/var/lib/meetvlag"), before)


class OneDamagedByte(safety.Safety):
    """A run killed at the re-plug leaves one entry, sector 0 with its start
    hidden. One byte flipped in its journal: what is whole goes back, the
    rest is named, and the file is kept."""

    NEEDS = ("bin", "root", "loop")
    SIZE = 256 * 1024 * 1024

    def killed(self, offset):
        system, dev, image, before, hidden, journal = \
            safety.LeftJournals.killed_at_replug(self)
        flip(journal, offset)
        with open(journal, "rb") as f:
            self.flipped = f.read()
        return system, dev, image, before, hidden, journal

    def refused_by_check(self, dev, system, words):
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertEqual(check.stdout, "")
        self.assertEqual(check.stderr, "meetvlag: %s: %s\n" % (dev, words))

    def assert_set_aside(self, journal):
        self.assertEqual(journals(self.state), [])
        with open(journal + ".damaged", "rb") as f:
            self.assertEqual(f.read(), self.flipped, "the damaged journal changed")

    def test_header(self):
        # The header names the stick: nothing goes back, and while the file
        # lies there no stick is tested, this one or any other.
        system, dev, image, before, hidden, journal = self.killed(100)
        self.refused_by_check(dev, system, "the undo journal %s is damaged and may hold sectors"
                                           " of it (look at it, then move it away)" % journal)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(rows[3], padded(HEADER), pane.screen_text())
        self.assertEqual(shown(rows, 4, "    " + journal), "    " + journal)
        self.assertNotEqual(pane.find_row(NOT_USED, rows), 0, pane.screen_text())
        self.assertEqual(pane.find_row(RESTORE_NOW, rows), 0)
        pane.keys("Enter")
        pane.wait_for(QUESTION)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        row = pane.find_row(MAY_HOLD, rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        self.assertEqual(shown(rows, row, "    " + journal), "    " + journal)
        self.assertNotEqual(pane.find_row(LOOK_AT_IT, rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(hidden, image)
        self.assertEqual(journals(self.state), [journal])
        with open(journal, "rb") as f:
            self.assertEqual(f.read(), self.flipped)

    def whole_back(self, offset, line):
        # The entry checks itself: it goes back, and the file is set aside,
        # not removed.
        system, dev, image, before, hidden, journal = self.killed(offset)
        self.refused_by_check(dev, system, LEFT_WORDS)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(RESTORE_NOW)
        self.assertEqual(rows[3], padded(LEFT_BEHIND), pane.screen_text())
        self.assertEqual(rows[4], padded("    " + dev))
        self.assertEqual(rows[5], padded(line))
        self.assertEqual(rows[6], padded(RESTORE_NOW))
        pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertTrue(rows[7].startswith(PUTTING_BACK), pane.screen_text())
        self.assertEqual(rows[8], padded("    Teruggezet."), pane.screen_text())
        self.assertEqual(rows[9], padded(ASIDE))
        self.assertEqual(shown(rows, 10, "    " + journal + ".damaged"),
                         "    " + journal + ".damaged")
        self.finish_without_test(pane)
        self.assert_unchanged(before, image)
        self.assert_set_aside(journal)

    def test_sample(self):
        # Without its sample the stick is told by its header alone: its
        # make, size and the fingerprint of what a run never changes.
        self.whole_back(SECTOR + 24, SAMPLE)

    def test_tally(self):
        # Whether a tail was lost cannot be told.
        self.whole_back(4096 + 100, TALLY)

    def nothing_whole(self, offset, named):
        # The one entry is damaged: nothing to put back, said, set aside.
        system, dev, image, before, hidden, journal = self.killed(offset)
        self.refused_by_check(dev, system, LEFT_WORDS)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertEqual(rows[3], padded(NOTHING_WHOLE), pane.screen_text())
        self.assertEqual(rows[4], padded("    " + dev))
        self.assertEqual(rows[5], padded(ONE_PART))
        self.assertEqual(rows[6], padded(named))
        self.assertEqual(rows[7], padded(ASIDE))
        self.assertEqual(shown(rows, 8, "    " + journal + ".damaged"),
                         "    " + journal + ".damaged")
        self.assertEqual(pane.find_row(RESTORE_NOW, rows), 0)
        pane.close()
        self.assert_unchanged(hidden, image)
        self.assert_set_aside(journal)

    def test_entry_block(self):
        self.nothing_whole(JOURNAL_HEAD + 24, UNNAMED)

    def test_entry_magic(self):
        # Damage, not a torn last entry: only a block of zeros is an entry
        # never written.
        self.nothing_whole(JOURNAL_HEAD + 2, UNNAMED)

    def test_content(self):
        self.nothing_whole(JOURNAL_HEAD + SECTOR + 454, "    Beschadigd: sector 0.")


class DamagedAmongMany(safety.Safety):
    """Killed while the top block holds tags: the journal has several
    entries. One of them damaged, the others go back, and every sector of
    the stick but the damaged entry's is as it was."""

    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 1 * GIB

    def killed_in_the_top_block(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--write-latency-us", "20000")
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        pid = pane.program_pid()
        self.through_replug(pane)
        tagged, _ = self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.kill(pane, pid=pid)
        left = journals(self.state)
        self.assertEqual(len(left), 1)
        entries = content_entries(left[0])
        self.assertGreaterEqual(len(entries), 2, entries)
        return system, dev, flash, before, left[0], entries, tagged

    def damaged_entry(self, pick, in_block):
        system, dev, flash, before, journal, entries, tagged = self.killed_in_the_top_block()
        at, first, count = pick(entries, tagged)
        flip(journal, at + 12 if in_block else at + SECTOR + count * SECTOR // 2)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(RESTORE_NOW)
        self.assertEqual(rows[3], padded(LEFT_BEHIND), pane.screen_text())
        self.assertEqual(rows[5], padded(ONE_PART), pane.screen_text())
        named = (UNNAMED if in_block else
                 "    Beschadigd: sector %d%s." % (
                     first, " tot %d" % (first + count) if count > 1 else ""))
        self.assertEqual(rows[6], padded(named), pane.screen_text())
        pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT, timeout=60)
        self.assertTrue(rows[8].startswith(PUTTING_BACK), pane.screen_text())
        self.assertEqual(pane.find_row(WHOLE_BACK, rows), 10, pane.screen_text())
        self.assertEqual(rows[10], padded(ASIDE))
        pane.close()
        lost = set(range(first, first + count))
        changed = e2e.changed_sectors(before, flash, limit=count + 64)
        self.assertNotEqual(changed, [], "the damaged entry's sectors came back")
        self.assertEqual([s for s in changed if s not in lost], [],
                         "sectors outside the damaged entry are not back")
        self.assertEqual(journals(self.state), [])
        self.assertTrue(os.path.exists(journal + ".damaged"))

    @staticmethod
    def holding(entries, lba):
        return next(e for e in entries if e[1] <= lba < e[1] + e[2])

    # The top block's entry, whose first sector holds a tag.
    def test_content_of_the_tagged_entry(self):
        self.damaged_entry(self.holding, in_block=False)

    def test_block_of_the_tagged_entry(self):
        self.damaged_entry(self.holding, in_block=True)


class OpenParent(safety.Safety):
    """A state directory of its own under a folder anyone may write to (not
    sticky): another user could move it away and put another in its place.
    Not private: its journal is named, never written back, its stick not
    tested, and no new journal is kept there."""

    NEEDS = ("bin", "root", "loop")
    SIZE = 256 * 1024 * 1024

    def test_parent_others_may_write_to(self):
        system, dev, image, before, hidden, journal = \
            safety.LeftJournals.killed_at_replug(self)
        self.assertEqual(os.stat(self.state).st_mode & 0o777, 0o700)
        os.chmod(self.work, 0o777)
        self.addCleanup(os.chmod, self.work, 0o700)
        check = run_check(dev, [system, dev], self.state)
        self.assertEqual(check.returncode, 3, check.stdout + check.stderr)
        self.assertEqual(check.stderr.splitlines()[-1],
                         "meetvlag: %s: an undo journal for it lies in a directory others may"
                         " write to" % dev)
        pane = self.run_pane([system, dev])
        rows = pane.wait_for(safety.GO_ON)
        self.assertEqual(rows[3], padded(safety.UNSAFE_NAMED), pane.screen_text())
        self.assertNotEqual(pane.find_row("  - Geen herstelbestand: map %s is niet bruik"
                                          % self.state, rows), 0, pane.screen_text())
        pane.type("j")
        self.to_question(pane)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertNotEqual(pane.find_row(safety.UNSAFE_STICK, rows), 0, pane.screen_text())
        pane.type("x")
        pane.wait_exit()
        self.assert_unchanged(hidden, image)
        self.assertEqual(journals(self.state), [journal])
        # Safe again, it goes back.
        os.chmod(self.work, 0o700)
        self.recover([system, dev], dev)
        self.assert_unchanged(before, image)


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
