#!/usr/bin/env python3
"""The real meetvlag as a script runs it: options without a terminal,
--list on loop devices, --check on loop devices and FUSE fake sticks (the
result line, the exit status, every sector of the image afterwards), and
the window title of the interactive run in tmux.

Run one case:  test_cli.py Options        (exit 77: skipped)
Needs: MEETVLAG_BIN; for the device cases root and loop devices, for the
fake sticks /dev/fuse, fusermount3 and FAKESTICK; tmux for the title.
"""

import json
import os
import re
import shutil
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
# What the quick test proved of a sound stick of 512 and 1024 MB.
QUICK = (" (quick: caches to %d MiB, first-write flash to %d MiB, a sector in each 256th;"
         " --full proves every sector)")
QUICK_512 = QUICK % (64, 196)
QUICK_1024 = QUICK % (128, 388)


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
        try_help = "Try 'meetvlag --help' for more information."
        cases = [
            # args, status, stream, its first line
            (["--help"], 0, "out", "Usage: meetvlag [--full [--speed-map FILE]] [--cache-mb N] [--log FILE]"),
            (["-h"], 0, "out", "Usage: meetvlag [--full [--speed-map FILE]] [--cache-mb N] [--log FILE]"),
            (["--version"], 0, "out", "meetvlag 6.0.0"),
            (["-V"], 0, "out", "meetvlag 6.0.0"),
            (["--bogus"], 2, "err", "meetvlag: unrecognized option '--bogus'"),
            (["-q"], 2, "err", "meetvlag: invalid option -- 'q'"),
            (["stray"], 2, "err", "meetvlag: extra operand 'stray'"),
            (["--check"], 2, "err", "meetvlag: option '--check' requires an argument"),
            (["--help=x"], 2, "err", "meetvlag: option '--help' doesn't allow an argument"),
            (["--l"], 2, "err",
             "meetvlag: option '--l' is ambiguous; possibilities: '--list' '--log'"),
            (["--list", "--check", "/dev/sdz"], 2, "err",
             "meetvlag: --list and --check do not go together"),
            (["--max-gb", "8"], 2, "err", "meetvlag: --max-gb goes with --list or --check"),
            (["--list", "--max-gb", "0"], 2, "err",
             "meetvlag: --max-gb takes a whole number of GB from 1 to 16384"),
            (["--list", "--cache-mb", "512"], 2, "err",
             "meetvlag: --cache-mb goes with a test, not --list"),
            (["--cache-mb", "0"], 2, "err",
             "meetvlag: --cache-mb takes a whole number of MiB from 1 to 65536"),
            (["--json"], 2, "err",
             "meetvlag: --json goes with --list, --check, --history or --station"),
            (["-v"], 2, "err", "meetvlag: -v goes with --check"),
            (["--list", "--log", "x.log"], 2, "err",
             "meetvlag: --log goes with a test, not --list"),
        ]
        for args, status, stream, first in cases:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, status, result.stderr)
                shown, silent = ((result.stdout, result.stderr) if stream == "out"
                                 else (result.stderr, result.stdout))
                self.assertEqual(silent, "")
                lines = shown.splitlines()
                self.assertEqual(lines[0], first)
                if status == 2:
                    # One line of what is wrong, one of where help is.
                    self.assertEqual(lines[1:], [try_help])

    def test_a_log_that_cannot_be_used_is_one_line(self):
        result = run(["--log", "/dev/null"])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, r"^meetvlag: cannot log to /dev/null: [^\n]+\n$")

    def test_output_that_cannot_be_written_is_a_write_error(self):
        # The image drives need no root: --help, --version, --list (both
        # forms) exit 1 on a full device, --check with its own code 5.
        system = os.path.join(self.work, "system.img")
        stick = os.path.join(self.work, "stick.img")
        for path, size in ((system, 4 * MIB), (stick, 256 * MIB)):
            with open(path, "wb") as f:
                f.truncate(size)
        state = os.path.join(self.work, "state")
        os.mkdir(state)
        cases = [
            (["--help"], 1), (["--version"], 1), (["--list"], 1), (["--list", "--json"], 1),
            (["--check", stick], 5), (["--check", stick, "--json"], 5),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                with open("/dev/full", "w") as full:
                    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                           "MEETVLAG_DRIVES": system + "," + stick,
                           "MEETVLAG_STATE_DIR": state}
                    result = subprocess.run([os.environ["MEETVLAG_BIN"], *args],
                                            stdin=subprocess.DEVNULL, stdout=full,
                                            stderr=subprocess.PIPE, text=True, env=env,
                                            timeout=300)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr,
                                 "meetvlag: write error: No space left on device\n")
        self.assertEqual(os.listdir(state), [], "journal left behind")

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
        result = self.run_cli(["--list", "--all"], drives)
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
        listed = json.loads(self.run_cli(["--list", "--all", "--json"], drives).stdout)
        self.assertEqual(listed["max_gb"], 32)
        self.assertEqual(len(listed["drives"]), 16)
        for number, row in enumerate(rows):
            entry = listed["drives"][number]
            self.assertEqual(list(entry), ["drive", "node", "by_id", "vendor", "model", "serial",
                                           "transport", "sectors", "mb", "offered", "reason",
                                           "open_error", "bytes"])
            self.assertEqual(entry["drive"], number)
            self.assertEqual(entry["node"] or "-", row[1])
            self.assertEqual(entry["offered"], row[7] == "yes")
            self.assertEqual("yes" if entry["offered"] else "no: " + entry["reason"], row[7])
            self.assertEqual("-" if entry["mb"] is None else "%g" % entry["mb"], row[6])
            self.assertEqual(entry["bytes"], None if entry["sectors"] is None
                             else entry["sectors"] * SECTOR)
        self.assertEqual(listed["drives"][1]["sectors"], 512 * MIB // SECTOR)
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
        self.assertEqual(result.stdout, "%s: sound: 512 MB%s\n" % (dev, QUICK_512))
        self.assertIn("%s: last-sector probe\n" % dev, result.stderr)
        # Every line names its phase; a share done with the time taken
        # and, until the end, the time left.
        lines = result.stderr.splitlines()
        self.assertTrue(all(line.startswith(dev + ": ") for line in lines), lines)
        percents = [int(p) for p in re.findall(
            r"^%s: top-block check: (\d+)%%, \d+:\d\d elapsed(?:, \d+:\d\d left)?$" % dev,
            result.stderr, re.M)]
        self.assertGreater(len(percents), 3, result.stderr)
        self.assertEqual(percents, sorted(percents), "a bar went backwards")
        self.assertEqual(percents[-1], 100)
        self.assert_unchanged(before, image)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "# meetvlag log: date\tdevice\tmodel\treported_mb\tgood_mb"
                                   "\tverdict\trepaired\tseconds\ttest\tbad_ranges\tspeed_mbps")
        fields = lines[1].split("\t")
        self.assertRegex(fields[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        self.assertEqual(fields[1:7], [dev, "-", "512", "512", "sound", "no"])
        self.assertRegex(fields[7], r"^\d+$")
        self.assertEqual(fields[8:], ["quick", "-", "-"])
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
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         "meetvlag: %s: in use: mounted: %s on %s\n" % (dev, dev, point))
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
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith("meetvlag: %s: in use" % dev), result.stderr)
        self.assert_unchanged(before, image)

    def test_without_the_rights_the_reason_and_what_to_do(self):
        # Not root, no capabilities, no disk group: the loop devices are
        # root's alone.
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "MEETVLAG_DRIVES": system + "," + dev}
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  os.environ["MEETVLAG_BIN"]]

        def as_nobody(*args):
            return subprocess.run(nobody + list(args), stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, env=env, timeout=60)
        result = as_nobody("--check", dev)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr, "meetvlag: %s: cannot be opened: Permission denied; "
                                        "run meetvlag as root, for example with sudo\n" % dev)
        result = as_nobody("--list")
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in result.stdout.splitlines()[1:]]
        self.assertEqual(rows[0][7], "no: system disk (drive 0); cannot be opened: "
                                     "Permission denied")
        self.assertEqual(rows[1][7], "no: cannot be opened: Permission denied")
        self.assertEqual(result.stderr, "meetvlag: disks cannot be opened without the rights: "
                                        "run meetvlag as root, for example with sudo\n")
        result = as_nobody("--list", "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = json.loads(result.stdout)["drives"]
        self.assertEqual([d["open_error"] for d in listed[:2]], ["Permission denied"] * 2)
        self.assertEqual([d["offered"] for d in listed[:2]], [False, False])
        self.assert_unchanged(before, image)

    def test_system_disk_partition_and_unknown_paths_are_refused(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        cases = [
            (system, "not offered: system disk (drive 0)"),
            (os.path.join(self.work, "no-such-disk"), "No such file or directory"),
            (image, "not one of the drives meetvlag looks at (see meetvlag --list); a loop "
                    "device or an image is tested when MEETVLAG_DRIVES names it"),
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
            cases.append((node, "not offered: partition, not a whole disk"))
        for path, line in cases:
            with self.subTest(path=path):
                result = self.run_cli(["--check", path], [system, dev])
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "meetvlag: %s: %s\n" % (path, line))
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
                         r"^%s: fake: (409[3-5]\.\d{3}|4096) MB good of 30528 MB "
                         r"\(limbo, cache about 1 MB\)\n$" % dev)

    def runs_behind_a_small_cache(self, cache, shown, runs=5):
        # The host cuts a write into pieces that reach the stick in any
        # order: every run must get the same verdict, whatever order the
        # pieces took.
        real = 4 * GIB // SECTOR
        system = self.system_drive()
        dev, flash, before = self.fake_stick(31 * GIB, 2048, "--real", str(4 * GIB),
                                              "--cache", str(cache),
                                              extra=(real - 1, real, real + 1))
        for run_number in range(runs):
            result = self.run_cli(["--check", dev], [system, dev])
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (1, "%s: fake: 4096 MB good of 31744 MB (limbo, cache about %s)\n"
                              % (dev, shown), ""),
                             "run %d" % (run_number + 1))
        self.assert_unchanged(before, flash)

    def test_limbo_behind_a_one_sector_cache(self):
        self.runs_behind_a_small_cache(1, "1 kB")

    def test_limbo_behind_an_8_sector_cache(self):
        self.runs_behind_a_small_cache(8, "4 kB")

    def test_limbo_behind_a_64_sector_cache(self):
        self.runs_behind_a_small_cache(64, "32 kB")

    def test_wrap_around(self):
        dev, result = self.check(self.SIZE, "--wrap", str(3 * GIB))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "%s: fake: 3072 MB good of 30528 MB "
                                        "(repeating blocks of 3145728 kB)\n" % dev)

    def test_sound(self):
        dev, result = self.check(1 * GIB)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "%s: sound: 1024 MB%s\n" % (dev, QUICK_1024))

    def test_failing_last_sector(self):
        size = 256 * MIB
        last = size // SECTOR - 1
        dev, result = self.check(size, "--fail-sector", str(last), unwritable={last})
        # An I/O error past the good area is a lost sector: a verdict,
        # named as what it is.
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, r"^%s: fake: 255\.99\d MB good of 256 MB "
                                        r"\(unreadable from sector %d\)\n$" % (dev, last))


# The fields of --check --json, in their order, with the types each may
# take (None: null).
CHECK_FIELDS = [
    ("device", (str,)), ("node", (str, None)), ("by_id", (str, None)),
    ("vendor", (str, None)), ("model", (str, None)), ("serial", (str, None)),
    ("transport", (str, None)), ("reported_sectors", (int, None)),
    ("reported_mb", (int, float, None)), ("good_sectors", (int, None)),
    ("good_mb", (int, float, None)), ("verdict", (str,)), ("kind", (str, None)),
    ("repeat_sectors", (int, None)), ("cache_mb", (int, float, None)), ("test", (str,)),
    ("transfer_status", (int, None)), ("location_code", (str, None)), ("result", (str,)),
    ("seconds", (int, float)), ("exit_code", (int,)), ("reported_bytes", (int, None)),
    ("good_bytes", (int, None)), ("cache_bytes", (int, None)), ("bad_ranges", (list, None)),
    ("speeds", (dict, None)),
]


class CheckJson(CliCase):
    """--check --json for each kind of verdict, read by a JSON parser."""
    NEEDS = ("bin", "root", "loop", "fuse")

    def check_json(self, dev, drives, status):
        result = self.run_cli(["--check", dev, "--json"], drives)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertTrue(result.stdout.endswith("}\n"), result.stdout)
        found = json.loads(result.stdout)
        self.assertEqual(list(found), [name for name, _ in CHECK_FIELDS])
        for name, kinds in CHECK_FIELDS:
            value = found[name]
            self.assertTrue(any(value is None if k is None else
                                type(value) is k for k in kinds),
                            "%s: %r" % (name, value))
        self.assertEqual(found["device"], dev)
        self.assertEqual(found["exit_code"], status)
        # Each size in MiB has its bytes beside it, exact.
        for sectors, mb, size in (("reported_sectors", "reported_mb", "reported_bytes"),
                                  ("good_sectors", "good_mb", "good_bytes"),
                                  (None, "cache_mb", "cache_bytes")):
            self.assertEqual(found[size] is None, found[mb] is None, size)
            if sectors is not None and found[sectors] is not None:
                self.assertEqual(found[size], found[sectors] * SECTOR, size)
            if found[size] is not None:
                self.assertEqual(round(found[mb] * 1000), found[size] * 1000 // MIB, size)
        self.assertEqual(found["test"], "quick")
        self.assertGreaterEqual(found["seconds"], 0)
        # Only a run without a verdict has an error line.
        if status in (0, 1):
            self.assertEqual(result.stderr, "")
        else:
            self.assertEqual(result.stderr, "meetvlag: %s: %s\n" % (dev, found["result"]))
        return found

    def fake(self, size, *options, extra=(), unwritable=()):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(size, 2048, *options, extra=extra,
                                              unwritable=unwritable)
        self.addCleanup(self.assert_unchanged, before, flash)
        return dev, [system, dev]

    def test_sound(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(512 * MIB, 2048)
        found = self.check_json(dev, [system, dev], 0)
        self.assertEqual((found["verdict"], found["kind"]), ("sound", None))
        self.assertEqual(found["node"], dev)
        self.assertEqual((found["reported_sectors"], found["good_sectors"]), (1048576, 1048576))
        self.assertEqual((found["reported_mb"], found["good_mb"]), (512, 512))
        self.assertIsNone(found["cache_mb"])
        self.assertEqual(found["result"], "sound: 512 MB" + QUICK_512)
        self.assert_unchanged(before, image)

    def test_limbo(self):
        real = 512 * MIB // SECTOR
        dev, drives = self.fake(2 * GIB, "--real", str(512 * MIB), extra=(real - 1, real))
        found = self.check_json(dev, drives, 1)
        self.assertEqual((found["verdict"], found["kind"]), ("fake", "limbo"))
        self.assertEqual(found["reported_mb"], 2048)
        self.assertIn(found["good_sectors"], (real - 1, real))
        self.assertIsNone(found["cache_mb"])
        self.assertIsNone(found["repeat_sectors"])

    def test_limbo_behind_a_write_cache(self):
        real = 512 * MIB // SECTOR
        dev, drives = self.fake(2 * GIB, "--real", str(512 * MIB), "--cache", "2048",
                                extra=(real - 1, real))
        found = self.check_json(dev, drives, 1)
        self.assertEqual((found["verdict"], found["kind"]), ("fake", "limbo"))
        self.assertLessEqual(found["good_sectors"], real)
        # At least the cache the stick has, in MB.
        self.assertIsNotNone(found["cache_mb"])
        self.assertGreaterEqual(found["cache_mb"], 1)

    def test_repeating(self):
        dev, drives = self.fake(2 * GIB, "--wrap", str(512 * MIB))
        found = self.check_json(dev, drives, 1)
        self.assertEqual((found["verdict"], found["kind"]), ("fake", "repeating"))
        self.assertEqual(found["repeat_sectors"], 512 * MIB // SECTOR)
        self.assertEqual(found["good_mb"], 512)

    def test_not_testable(self):
        system = self.system_drive()
        dev, image, before = self.plain_stick(256 * MIB, 2048)
        holder = os.open(dev, os.O_RDONLY | os.O_EXCL)
        try:
            found = self.check_json(dev, [system, dev], 3)
        finally:
            os.close(holder)
        self.assertEqual((found["verdict"], found["kind"]), ("error", "unavailable"))
        self.assertTrue(found["result"].startswith("in use"), found["result"])
        self.assertIsNone(found["good_sectors"])
        self.assert_unchanged(before, image)

    def test_failed_transfer(self):
        # Every write past sector 0 fails: the write test of sector 1 does.
        size = 256 * MIB
        dev, drives = self.fake(size, "--write-errors-from", str(SECTOR),
                                unwritable=set(range(1, size // SECTOR)))
        found = self.check_json(dev, drives, 4)
        self.assertEqual((found["verdict"], found["kind"]), ("error", "transfer"))
        self.assertEqual(found["transfer_status"], 5)
        self.assertEqual(found["location_code"], "sector 1")
        self.assertEqual(found["result"], "write failed (EIO, status 5, at sector 1)")
        self.assertIsNone(found["good_sectors"])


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


if __name__ == "__main__":
    sys.exit(test_e2e.run_tests(sys.modules[__name__], sys.argv))
