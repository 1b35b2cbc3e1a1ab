#!/usr/bin/env python3
"""The real meetvlag as a script runs it: options without a terminal,
--list on loop devices, --check on loop devices and FUSE fake sticks (the
result line, the exit status, every sector of the image afterwards), and
the window title of the interactive run in tmux.

Run one case:  test_cli.py Options        (exit 77: skipped)
Needs: MEETVLAG_BIN; for the device cases root and loop devices, for the
fake sticks /dev/fuse, fusermount3 and FAKESTICK; tmux for the title.
"""

import os
import re
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
import tmuxrun  # noqa: E402
from test_e2e import GIB, MIB, SECTOR  # noqa: E402

USAGE = "Usage: meetvlag"


def run(args, drives=None, state=None, timeout=300):
    """The binary without a terminal: stdin from /dev/null, output piped;
    its journals in state (a directory of the test's own)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}
    if state is not None:
        env["MEETVLAG_STATE_DIR"] = state
    if drives is not None:
        env["MEETVLAG_DRIVES"] = ",".join(drives)
    return subprocess.run([os.environ["MEETVLAG_BIN"], *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=env, timeout=timeout)


class Options(test_e2e.EndToEnd):
    NEEDS = ("bin",)

    def test_each_option_gives_its_exit_status_and_stream(self):
        cases = [
            # args, status, on stdout, on stderr
            (["--help"], 0, USAGE, None),
            (["-h"], 0, USAGE, None),
            (["--version"], 0, "meetvlag 6.00 (6.0.0)\n", None),
            (["-V"], 0, "meetvlag 6.00 (6.0.0)\n", None),
            (["--bogus"], 2, None, "meetvlag: unknown option --bogus\n" + USAGE),
            (["-q"], 2, None, "meetvlag: unknown option -q\n"),
            (["stray"], 2, None, "meetvlag: unexpected argument stray\n"),
            (["--check"], 2, None, "needs an argument"),
            (["--list", "--check", "/dev/sdz"], 2, None, "do not go together"),
            (["--max-gb", "8"], 2, None, "goes with --list or --check"),
            (["--log", "/dev/null"], 2, None, "meetvlag: cannot log to /dev/null"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, status, result.stderr)
                if out is None:
                    self.assertEqual(result.stdout, "")
                else:
                    self.assertTrue(result.stdout.startswith(out), result.stdout)
                if err is None:
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertIn(err, result.stderr)

    def test_without_options_and_without_a_terminal_it_refuses_as_before(self):
        result = run([])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("standaardinvoer en -uitvoer moeten een terminal zijn", result.stderr)


class CliCase(test_e2e.EndToEnd):
    def run_cli(self, args, drives=None):
        state = os.path.join(self.work, "state")
        os.makedirs(state, exist_ok=True)
        result = run(args, drives, state)
        # Nothing is left for a later run to put back.
        self.assertEqual(os.listdir(state), [], "journal left behind")
        return result


class ListDrives(CliCase):
    def test_list_names_each_drive_and_why_it_is_not_offered(self):
        system = self.system_drive()
        stick, image, before = self.plain_stick(512 * MIB, 2048)
        small = self.loop(self.image("small.img", 100 * MIB))
        large = self.loop(self.image("large.img", 40 * GIB))
        mounted = self.loop(self.image("mounted.img", 256 * MIB))
        subprocess.run(["mke2fs", "-q", "-F", mounted], check=True)
        point = os.path.join(self.work, "mnt")
        os.mkdir(point)
        subprocess.run(["mount", mounted, point], check=True)
        self.addCleanup(subprocess.run, ["umount", point], capture_output=True)
        drives = [system, stick, small, large, mounted, "", os.path.join(self.work, "none")]
        result = self.run_cli(["--list"], drives)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 17, result.stdout)
        self.assertEqual(lines[0], "DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED")
        rows = [line.split("\t") for line in lines[1:]]
        for number, row in enumerate(rows):
            self.assertEqual(len(row), 8, row)
            self.assertEqual(row[0], str(number))
            self.assertNotIn("", row, "empty field: " + repr(row))
        expected = {
            0: (system, "4", "no: system disk (drive 0)"),
            1: (stick, "512", "yes"),
            2: (small, "100", "no: too small"),
            3: (large, "40960", "no: not below the bound of 32 GB"),
            4: (mounted, "256", "no: in use: mounted: %s on %s" % (mounted, point)),
            5: ("-", "-", "no: no drive"),
            6: ("-", "-", "no: no drive"),
        }
        for number, (node, size, offered) in expected.items():
            with self.subTest(drive=number):
                self.assertEqual((rows[number][1], rows[number][6], rows[number][7]),
                                 (node, size, offered))
        for number in range(7, 16):
            self.assertEqual(rows[number][7], "no: no drive")
        larger = self.run_cli(["--list", "--max-gb", "64"], drives)
        self.assertIn("3\t%s\t-\t-\t-\t-\t40960\tyes" % large, larger.stdout.splitlines())
        self.assert_unchanged(before, image)


class CheckLoop(CliCase):
    def test_sound_stick_and_the_log(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(512 * MIB, 2048)
        log = os.path.join(self.work, "runs.log")
        result = self.run_cli(["--check", dev, "--log", log, "-v"], [system, dev])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "%s: sound: 512 MB\n" % dev)
        self.assertIn("%s: last-sector probe\n" % dev, result.stderr)
        percents = [int(p) for p in re.findall(r"^%s: (\d+)%%$" % dev, result.stderr, re.M)]
        self.assertGreater(len(percents), 3, result.stderr)
        self.assertEqual(percents, sorted(percents), "a bar went backwards")
        self.assert_unchanged(before, image)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb"
                                   "\tverdict\trepaired\tseconds")
        fields = lines[1].split("\t")
        self.assertRegex(fields[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        self.assertEqual(fields[1:7], [dev, "-", "512", "512", "sound", "no"])
        self.assertRegex(fields[7], r"^\d+$")
        self.assertEqual(os.stat(log).st_mode & 0o777, 0o644)

    def test_a_mounted_disk_is_refused_with_nothing_written(self):
        system = self.system_drive()
        dev, image, _ = self.plain_stick(256 * MIB, 2048)
        subprocess.run(["mke2fs", "-q", "-F", dev], check=True)
        point = os.path.join(self.work, "mnt")
        os.mkdir(point)
        subprocess.run(["mount", "-o", "ro", dev, point], check=True)
        self.addCleanup(subprocess.run, ["umount", point], capture_output=True)
        before = test_e2e.snapshot(image)
        result = self.run_cli(["--check", dev], [system, dev])
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "%s: error: in use: mounted: %s on %s\n" % (dev, dev, point))
        self.assert_unchanged(before, image)
        # The log may not live on the disk under test either.
        subprocess.run(["umount", point], check=True)
        subprocess.run(["mount", dev, point], check=True)
        result = self.run_cli(["--check", dev, "--log", os.path.join(point, "runs.log")], [system, dev])
        self.assertEqual(result.returncode, 3)
        self.assertFalse(os.path.exists(os.path.join(point, "runs.log")))

    def test_a_held_disk_is_refused_with_nothing_written(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        holder = os.open(dev, os.O_RDONLY | os.O_EXCL)
        try:
            result = self.run_cli(["--check", dev], [system, dev])
        finally:
            os.close(holder)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertTrue(result.stdout.startswith("%s: error: in use" % dev), result.stdout)
        self.assert_unchanged(before, image)

    def test_system_disk_partition_and_unknown_paths_are_refused(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        cases = [
            (system, "error: not offered: system disk (drive 0)"),
            (os.path.join(self.work, "no-such-disk"), "error: No such file or directory"),
            (image, "error: not one of the drives meetvlag looks at"),
        ]
        # The stick's partition, on a loop device of its own that shows it.
        partitioned = subprocess.run(["losetup", "-f", "--show", "-P", "-r", image], check=True,
                                     capture_output=True, text=True).stdout.strip()
        self.addCleanup(test_e2e.detach_if_ours, partitioned, image)
        name = os.path.basename(partitioned)
        dev_file = "/sys/block/%s/%sp1/dev" % (name, name)
        deadline = time.monotonic() + 1
        while not os.path.exists(dev_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(dev_file):  # some kernels scan no loop partitions
            with open(dev_file) as f:
                major, minor = (int(n) for n in f.read().split(":"))
            # A node of its own: without udev there may be none in /dev.
            node = os.path.join(self.work, name + "p1")
            os.mknod(node, 0o600 | stat.S_IFBLK, os.makedev(major, minor))
            cases.append((node, "error: not offered: partition, not a whole disk"))
        for path, line in cases:
            with self.subTest(path=path):
                result = self.run_cli(["--check", path], [system, dev])
                self.assertEqual(result.returncode, 3, result.stdout)
                self.assertTrue(result.stdout.startswith("%s: %s" % (path, line)),
                                result.stdout)
        self.assert_unchanged(before, image)


class CheckFakes(CliCase):
    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 62521344 * SECTOR  # a "32 GB" stick

    def check(self, size, *options, extra=(), unwritable=()):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(size, 2048, *options, extra=extra,
                                              unwritable=unwritable)
        result = self.run_cli(["--check", dev], [system, dev])
        self.assertEqual(result.stderr, "")
        self.assert_unchanged(before, flash)
        return dev, result

    def test_limbo(self):
        real = 4 * GIB // SECTOR
        dev, result = self.check(self.SIZE, "--real", str(4 * GIB),
                                 extra=(real - 1, real, real + 1))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "%s: fake: 4095.999 MB good of 30528 MB (limbo)\n" % dev)

    def test_limbo_behind_a_write_cache(self):
        real = 4 * GIB // SECTOR
        dev, result = self.check(self.SIZE, "--real", str(4 * GIB), "--cache", "2048",
                                 extra=(real - 1, real, real + 1))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout,
                         r"^%s: fake: (409[3-5]\.\d{3}|4096) MB good of 30528 MB \(limbo\)\n$" % dev)

    def test_wrap_around(self):
        dev, result = self.check(self.SIZE, "--wrap", str(3 * GIB))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "%s: fake: 3072 MB good of 30528 MB "
                                        "(repeating blocks of 3145728 kB)\n" % dev)

    def test_sound(self):
        dev, result = self.check(1 * GIB)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "%s: sound: 1024 MB\n" % dev)

    def test_failing_last_sector(self):
        size = 256 * MIB
        last = size // SECTOR - 1
        dev, result = self.check(size, "--fail-sector", str(last), unwritable={last})
        # An I/O error past the good area is a lost sector: a verdict.
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, r"^%s: fake: 255\.99\d MB good of 256 MB \(limbo\)\n$" % dev)


class CheckInterrupted(test_e2e.EndToEnd):
    NEEDS = ("bin", "root", "loop", "fuse")

    def test_sigterm_puts_everything_back_and_ends_by_the_signal(self):
        # The stick holds the check in its bisection (the probe of the last
        # sector writes two sectors, each step two) and the signal is sent
        # while it waits there.
        system = self.system_drive()
        real = 1 * GIB // SECTOR
        dev, flash, before = self.fake_stick(
            8 * GIB, 2048, "--real", str(1 * GIB), extra=range(real - 32768, real, 997))
        log = os.path.join(self.work, "runs.log")
        state = os.path.join(self.work, "state")
        os.mkdir(state)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": state}
        self.pause_after(20)
        proc = subprocess.Popen([os.environ["MEETVLAG_BIN"], "--check", dev, "-v", "--log", log],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        try:
            held = self.wait_paused(lambda: proc.poll() is not None, 90,
                                    lambda: "exit status %s: %s" % (proc.returncode, proc.stderr.read()))
            proc.send_signal(signal.SIGTERM)
            self.resume()
            out, err = proc.communicate(timeout=90)
        finally:
            self.resume()  # a held program cannot end
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # The step under way puts its sector back; no further step starts.
        self.assertLessEqual(self.fake_stats()["written_sectors"] - held["written_sectors"], 2)
        self.assertEqual(proc.returncode, -signal.SIGTERM, err)
        self.assertEqual(out, "")
        self.assert_unchanged(before, flash)
        self.assertEqual(os.listdir(state), [], "journal left behind")
        with open(log) as f:
            fields = f.read().splitlines()[1].split("\t")
        self.assertEqual(fields[1], dev)
        self.assertEqual(fields[5], "none")


class Title(test_e2e.EndToEnd):
    def test_the_title_names_the_drive_while_the_question_waits(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        log = os.path.join(self.work, "runs.log")
        pane = self.pane()
        pane.start(["/bin/sh", "-c",
                    "printf '\\033]2;own title\\007'; exec \"$0\" --log \"$1\"",
                    os.environ["MEETVLAG_BIN"], log],
                   {"MEETVLAG_DRIVES": ",".join([system, dev])})

        def title():
            return pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                             "#{pane_title}").stdout.strip()
        pane.wait_for("Enter is OK).")
        self.assertEqual(title(), "own title")
        pane.keys("Enter")
        rows = pane.wait_for(test_e2e.QUESTION)
        self.assertEqual(title(), "Meetvlag: " + dev)
        # The screen's grid is as before: the size line and nothing more.
        self.assertEqual(rows[test_e2e.QUESTION_ROW - 1], test_e2e.size_row("256"))
        pane.type("n")
        pane.wait_for("Geen stick (meer) gevonden.")
        self.assertEqual(title(), "own title")
        self.end_with_key(pane)
        self.assert_unchanged(before, image)
        # The interactive run logs too: no stick taken, no verdict.
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[1].split("\t")[1:7], ["-", "-", "-", "-", "none", "no"])

    def test_ctrl_c_at_the_question_gives_the_title_back(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        pane = self.pane()
        pane.start(["/bin/sh", "-c",
                    "printf '\\033]2;own title\\007'; exec \"$0\"", os.environ["MEETVLAG_BIN"]],
                   {"MEETVLAG_DRIVES": ",".join([system, dev])})
        self.to_question(pane)
        pane.keys("C-c")
        self.assertEqual(pane.wait_exit(timeout=10), 128 + signal.SIGINT)
        title = pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                          "#{pane_title}").stdout.strip()
        self.assertEqual(title, "own title")
        self.assert_unchanged(before, image)


def main(argv):
    """Runs the named classes or tests; 77 when every test was skipped."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(argv[1:], module) if argv[1:]
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        return test_e2e.SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
