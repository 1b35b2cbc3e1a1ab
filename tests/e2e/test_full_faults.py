#!/usr/bin/env python3
"""--full under faults, end to end: the real binary with --check on FUSE
fake sticks that have unreadable or unwritable ranges (damaged, not
fake), that hand new places the flash of the oldest data, whose flash
breaks under a write, or that are pulled out (the daemon killed) at
points of the pass and put back; each with its exit code, its words and
every sector of the stick afterwards.

Run one case:  test_full_faults.py Damaged.test_64_unreadable   (77: skipped)
Needs what test_e2e.py needs for fake sticks.
"""

import hashlib
import json
import mmap
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_full  # noqa: E402
import test_safety  # noqa: E402
from test_e2e import GIB, KEY_PROMPT, MIB, QUESTION_ROW, SECTOR, padded  # noqa: E402

NOT_BACK = ("; not every sector could be put back: the undo journal keeps them (start meetvlag "
            "without options to put them back)\n")


def damaged(dev, what):
    return "%s: damaged: %s (every other sector sound, full pass)\n" % (dev, what)


def device_digest(dev, size):
    """A digest per MiB of what the device reads now, with O_DIRECT."""
    buf = mmap.mmap(-1, MIB)
    fd = os.open(dev, os.O_RDONLY | os.O_DIRECT | os.O_CLOEXEC)
    try:
        digests = []
        for at in range(0, size, MIB):
            n = os.preadv(fd, [buf], at)
            digests.append(hashlib.sha256(buf[:n]).hexdigest())
        return digests
    finally:
        os.close(fd)


class Damaged(test_full.FullCase):
    """Unreadable and unwritable ranges on a sound 1 GiB stick: damaged,
    the ranges named, exit 6, every sector as before."""

    def row(self, options, line, unwritable=()):
        dev, flash, before = self.fake_stick(1 * GIB, 2048, *options, unwritable=unwritable)
        result = self.full_check(dev)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (6, line(dev), ""))
        self.assert_unchanged(before, flash)

    def test_one_unreadable(self):
        self.row(["--unreadable", "700001"],
                 lambda dev: damaged(dev, "1 unreadable sector in 1 range from sector 700001"))

    def test_64_unreadable(self):
        # Below the top block among the quick test's samples: where it meets
        # the range it loses its area there, and the pass over the whole
        # disk tells the range apart.
        self.row(["--unreadable", "2000000+64"],
                 lambda dev: damaged(dev, "64 unreadable sectors in 1 range from sector 2000000"))

    def test_3_times_8_unreadable(self):
        self.row(["--unreadable", "300000+8", "--unreadable", "1050620+8",
                  "--unreadable", "1600000+8"],
                 lambda dev: damaged(dev, "24 unreadable sectors in 3 ranges from sector 300000"))

    def test_unwritable(self):
        bad = set(range(900000, 900016))
        self.row(["--unwritable", "900000+16"],
                 lambda dev: damaged(dev, "16 unwritable sectors in 1 range from sector 900000"),
                 unwritable=bad)

    def test_json_and_log_name_the_ranges(self):
        dev, flash, before = self.fake_stick(1 * GIB, 2048, "--unreadable", "400000+8",
                                              "--unwritable", "800000+2")
        log = os.path.join(self.work, "runs.log")
        result = self.full_check(dev, "--json", "--log", log)
        self.assertEqual(result.returncode, 6, result.stderr)
        out = json.loads(result.stdout)
        self.assertEqual((out["verdict"], out["kind"], out["exit_code"]), ("damaged", "damaged", 6))
        self.assertEqual(out["bad_ranges"], [
            {"first_sector": 400000, "sectors": 8, "transfer": "read"},
            {"first_sector": 800000, "sectors": 2, "transfer": "write"}])
        self.assertEqual(out["good_mb"], 1024)
        with open(log) as f:
            fields = f.read().splitlines()[1].split("\t")
        self.assertEqual(fields[5], "damaged")
        self.assertEqual(fields[9], "400000+8:read,800000+2:write")
        self.assert_unchanged(before, flash)


class Recycling(test_full.FullCase):
    """A fake that gives new places the flash of the units written
    longest ago, with data from before the run at several places ahead of
    the pass: all of it is kept before the first tag and is back after."""

    def test_data_ahead_of_the_pass_is_back(self):
        d = os.path.join(self.work, "fake")
        os.mkdir(d)
        self.addCleanup(subprocess.run, [e2e.ATTACH, "down", d], capture_output=True)
        up = subprocess.run([e2e.ATTACH, "up", d, "--size", str(4 * GIB), "--map-flash",
                             str(1 * GIB), "--map-full", "oldest"], capture_output=True, text=True)
        self.assertEqual(up.returncode, 0, up.stderr)
        dev = up.stdout.strip()
        self.fake_dir = d
        data = {0: e2e.make_mbr(2048, 4 * GIB // SECTOR, self.tag)}
        # Written in this order, as a file system might: the oldest flash
        # is that of the places the pass comes to last.
        for first in (3500 * MIB, 2600 * MIB, 1500 * MIB, 600 * MIB, 2 * MIB):
            lba = first // SECTOR
            for i in range(0, 600, 3):
                data[lba + i] = test_full.data_sector(self.tag, lba + i)
        e2e.write_sectors(dev, data)
        before = device_digest(dev, 4 * GIB)
        result = self.full_check(dev)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"^%s: fake: [\d.]+ MB good of 4096 MB \(" % dev)
        after = device_digest(dev, 4 * GIB)
        self.assertEqual([i for i in range(len(before)) if before[i] != after[i]], [],
                         "MiB that read otherwise after the run")


class FaultsCase(test_safety.Safety):
    """A fake stick under a name that follows it when it is put back."""

    SIZE = 512 * MIB

    def up(self, *options):
        d = os.path.join(self.work, "fake")
        up = subprocess.run([e2e.ATTACH, "up", d, "--size", str(self.SIZE), *options],
                            capture_output=True, text=True)
        self.assertEqual(up.returncode, 0, up.stderr)
        return up.stdout.strip()

    def stick(self, *options):
        dev, flash, before = self.fake_stick(self.SIZE, 2048, *options)
        # The drive by a name that can follow the stick to another loop
        # device when it is put back.
        return self.link(dev), dev, flash, before

    def put_back(self, name, *options):
        """Down and up again on the same flash: a stick pulled and put back,
        on another loop device."""
        subprocess.run([e2e.ATTACH, "down", self.fake_dir], capture_output=True)
        dev = self.up(*options)
        self.repoint(name, dev)
        return dev


class PassFaults(FaultsCase):
    """Faults that leave sectors out: no verdict, exit 4 with the reason,
    the journal kept; the stick put back up (its daemon started anew) and
    the next start puts every sector back."""

    def check(self, system, name, *extra):
        return subprocess.Popen([os.environ["MEETVLAG_BIN"], "--check", name, "--full", *extra],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                env=test_full.environment([system, name], self.state))

    def test_read_error_on_a_tagged_sector(self):
        system = self.system_drive()
        name, dev, flash, before = self.stick("--break-on-write", "600001")
        os.makedirs(self.state, exist_ok=True)
        proc = self.check(system, name)
        out, err = proc.communicate(timeout=240)
        self.assertEqual((proc.returncode, out), (4, ""), err)
        self.assertEqual(err, "meetvlag: %s: read failed (EIO, status 5, code -364)%s"
                         % (name, NOT_BACK))
        self.assertEqual(len(test_safety.journals(self.state)), 1)
        # The flash breaks no more once the stick is up again.
        # Offered under the name the run found the stick by.
        self.put_back(name)
        self.recover([system, name], dev)
        self.assert_unchanged(before, flash)

    def test_pulled_at_points_of_the_pass(self):
        system = self.system_drive()
        name, dev, flash, before = self.stick()
        os.makedirs(self.state, exist_ok=True)
        counts = []
        for extra in ((), ("--full",)):
            self.fake_control("reset", "")
            proc = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", name, *extra],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  env=test_full.environment([system, name], self.state),
                                  timeout=240)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            counts.append(self.fake_stats()["written_sectors"])
        quick, whole = counts
        pass_writes = whole - quick
        # Early in the tags, halfway, and in the put-back of the data.
        for point in (4096, pass_writes // 2, pass_writes - 2 * 2048):
            with self.subTest(point=point):
                self.fake_control("reset", "")
                self.pause_after(quick + point)
                proc = self.check(system, name)
                try:
                    self.wait_paused(lambda: proc.poll() is not None, 120,
                                     lambda: "exit status %s" % proc.returncode)
                    with open(os.path.join(self.fake_dir, "fakestick.pid")) as f:
                        os.kill(int(f.read()), signal.SIGKILL)
                    out, err = proc.communicate(timeout=120)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                self.assertEqual((proc.returncode, out), (4, ""), err)
                self.assertRegex(err, r"^meetvlag: %s: (read|write) failed \(" % name)
                self.assertTrue(err.endswith(NOT_BACK), err)
                self.assertEqual(len(test_safety.journals(self.state)), 1)
                back = self.put_back(name)
                self.assertNotEqual(e2e.changed_sectors(before, flash), [],
                                    "the pull left nothing out")
                self.recover([system, name], dev)
                dev = back
                self.assert_unchanged(before, flash)


class InTerminal(FaultsCase):
    """The interactive run in tmux: a damaged stick's verdict and ranges on
    the rows of the quick test's grid, no repair; a stick pulled in the
    pass: the failure line, what is still out, no verdict, no repair."""

    def pane_full(self, system, name):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"], "--full"],
                   {"MEETVLAG_DRIVES": ",".join([system, name]), "MEETVLAG_STATE_DIR": self.state})
        self.to_question(pane)
        self.through_replug(pane)
        return pane

    def test_damaged(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(1 * GIB, 2048, "--unreadable", "500000+8",
                                              "--unwritable", "700000+3",
                                              unwritable=set(range(700000, 700003)))
        pane = self.pane_full(system, dev)
        rows = pane.wait_for(KEY_PROMPT, timeout=240)
        self.assertEqual(rows[QUESTION_ROW - 1], e2e.size_row("1024", "Deze stick is beschadigd."),
                         pane.screen_text())
        self.assertEqual(rows[QUESTION_ROW + 1],
                         padded("    Onleesbaar: 8 sectoren in 1 bereik vanaf sector 500000."))
        self.assertEqual(rows[QUESTION_ROW + 2],
                         padded("    Onbeschrijfbaar: 3 sectoren in 1 bereik vanaf sector 700000."))
        self.assertEqual(pane.find_row("Herstellen", rows), 0, pane.screen_text())
        self.end_with_key(pane, rows)
        self.assert_unchanged(before, flash)
        self.assertEqual(test_safety.journals(self.state), [])

    def test_pulled(self):
        system = self.system_drive()
        name, dev, flash, before = self.stick()
        os.makedirs(self.state, exist_ok=True)
        self.fake_control("reset", "")
        # Well into the pass: the quick test writes far less than this.
        self.pause_after(600000)
        pane = self.pane_full(system, name)
        self.wait_paused(lambda: False, 120, pane.screen_text)
        with open(os.path.join(self.fake_dir, "fakestick.pid")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        rows = pane.wait_for(KEY_PROMPT, timeout=120)
        text = pane.screen_text()
        self.assertEqual(pane.find_row("Deze stick is", rows), 0, text)
        self.assertEqual(pane.find_row("Herstellen", rows), 0, text)
        self.assertTrue(pane.find_row("  Leesfout", rows) or pane.find_row("  Schrijffout", rows),
                        text)
        self.assertNotEqual(pane.find_row("    Niet alles is teruggezet; de volgende start biedt "
                                          "het herstel aan.", rows), 0, text)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assertEqual(len(test_safety.journals(self.state)), 1)
        self.put_back(name)
        self.recover([system, name], dev)
        self.assert_unchanged(before, flash)


class NoRoom(test_safety.Safety):
    """Data on the stick that the host has no room to keep: the pass is
    refused with what it needs, and nothing of it is written."""

    def test_refused_with_the_room_it_needs(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(256 * MIB, 2048)
        # 200 MiB of data (not blank) on the stick.
        fd = os.open(dev, os.O_WRONLY | os.O_DIRECT | os.O_CLOEXEC)
        try:
            buf = mmap.mmap(-1, MIB)
            for i in range(10, 210):
                buf.seek(0)
                buf.write(hashlib.sha256(b"%d" % i).digest() * (MIB // 32))
                os.pwrite(fd, buf, i * MIB)
        finally:
            os.close(fd)
        before = e2e.snapshot(flash)
        tiny = os.path.join(self.work, "tiny")
        os.mkdir(tiny)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=100m,mode=0700", "tmpfs", tiny],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", tiny], capture_output=True)
        result = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev, "--full"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=test_full.environment([system, dev], tiny), timeout=240)
        self.assertEqual((result.returncode, result.stdout), (3, ""), result.stderr)
        self.assertRegex(result.stderr, r"^meetvlag: %s: no room for the undo journal of "
                         r"--full: it needs (\d+) MiB \((\d+) bytes\) in %s\n$" % (dev, tiny))
        needed = int(result.stderr.split("(")[1].split()[0])
        self.assertGreater(needed, 200 * MIB)
        self.assert_unchanged(before, flash)
        self.assertEqual(os.listdir(tiny), [])
        # The interactive run: the quick test's verdict, then the refusal
        # with what it needs, and no repair offered.
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"], "--full"],
                   {"MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": tiny})
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(KEY_PROMPT, timeout=120)
        mb = (needed + MIB - 1) // MIB
        row = pane.find_row("  - Het herstelbestand vraagt", rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        self.assertEqual(rows[row - 1], padded("  - Het herstelbestand vraagt %d MB in %s."
                                               % (mb, tiny)))
        self.assertEqual(rows[row], padded("    Zonder herstelbestand wordt de volledige test "
                                           "niet gedaan."))
        self.assertEqual(pane.find_row("Herstellen", rows), 0, pane.screen_text())
        self.end_with_key(pane, rows)
        self.assert_unchanged(before, flash)
        self.assertEqual(os.listdir(tiny), [])


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
