#!/usr/bin/env python3
"""The surface as users of the peer tools expect it: --version in the GNU
form, --list of the drives there are (--all for every number), sizes in
bytes in the JSON, device names that cannot split a line or reach the
terminal, the terminal left with the prompt under the last screen, and a
disk signature of its own on every repaired stick.

Run one case:  test_surface.py Version        (exit 77: skipped)
Needs: MEETVLAG_BIN, MEETVLAG_DEMO_BIN; tmux for the terminal cases; root,
loop devices and FUSE for the repair.
"""

import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
import tmuxrun  # noqa: E402
from test_e2e import (KEY_PROMPT, MIB, QUESTION_ROW, REPAIR_QUESTION, SECTOR,  # noqa: E402
                      STATUS_LINE, SURE_QUESTION)

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def package_version():
    """The version of debian/changelog's first entry: the one spelling."""
    with open(os.path.join(SOURCE, "debian", "changelog")) as f:
        return re.match(r"^meetvlag \(([^)]+)\)", f.readline()).group(1)


class Surface(test_e2e.EndToEnd):
    NEEDS = ("bin",)

    def run_bin(self, args, drives=None, binary="MEETVLAG_BIN"):
        """The binary without a terminal, output as bytes: a name escaped
        or not is seen exactly."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
               "MEETVLAG_STATE_DIR": os.path.join(self.work, "state")}
        if drives is not None:
            env["MEETVLAG_DRIVES"] = ",".join(drives)
        return subprocess.run([os.environ[binary], *args], stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=300)

    def images(self):
        """Drive 0 and a 256 MiB stick as image files: no root needed."""
        return self.image("system.img", 4 * MIB), self.image("stick.img", 256 * MIB)


class Version(Surface):
    NEEDS = ("bin", "demo")

    def test_gnu_form_for_both_programs(self):
        version = package_version()
        for binary, name in (("MEETVLAG_BIN", "meetvlag"), ("MEETVLAG_DEMO_BIN", "meetvlag-demo")):
            for option in ("--version", "-V"):
                with self.subTest(name=name, option=option):
                    result = self.run_bin([option], binary=binary)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    lines = result.stdout.decode().splitlines()
                    self.assertEqual(lines, [
                        "%s %s" % (name, version),
                        "Copyright (C) 2026 Meetvlag developers <meetvlag@example.org>",
                        "License GPLv3+: GNU GPL version 3 or later "
                        "<https://gnu.org/licenses/gpl.html>.",
                        "This is free software: you are free to change and redistribute it.",
                        "There is NO WARRANTY, to the extent permitted by law.",
                    ])
        # The holder is the one of debian/copyright.
        with open(os.path.join(SOURCE, "debian", "copyright")) as f:
            self.assertIn("Copyright: 2026 Meetvlag developers <meetvlag@example.org>", f.read())

    def test_demo_help_names_its_options(self):
        result = self.run_bin(["--help"], binary="MEETVLAG_DEMO_BIN")
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode()
        for option in ("--instant", "-h, --help", "-V, --version"):
            self.assertIn(option, text)
        wrong = self.run_bin(["--versions"], binary="MEETVLAG_DEMO_BIN")
        self.assertEqual(wrong.returncode, 2)
        self.assertEqual(wrong.stderr.decode().splitlines(), [
            "meetvlag-demo: unrecognized option '--versions'",
            "Try 'meetvlag-demo --help' for more information."])


class ListedDrives(Surface):
    def test_the_drives_there_are_and_with_all_every_number(self):
        system, stick = self.images()
        small = self.image("small.img", 64 * MIB)
        drives = [system, stick, "", os.path.join(self.work, "none"), small]
        plain = self.run_bin(["--list"], drives)
        self.assertEqual((plain.returncode, plain.stderr), (0, b""))
        rows = [line.split("\t") for line in plain.stdout.decode().splitlines()[1:]]
        self.assertEqual([(r[0], r[1], r[7]) for r in rows], [
            ("0", system, "no: system disk (drive 0)"),
            ("1", stick, "yes"),
            ("4", small, "no: too small")])
        every = self.run_bin(["--list", "--all"], drives)
        lines = every.stdout.decode().splitlines()
        self.assertEqual(lines[0], "DRIVE\tNODE\tBY-ID\tVENDOR\tMODEL\tTRANSPORT\tMB\tOFFERED")
        rows = [line.split("\t") for line in lines[1:]]
        self.assertEqual([r[0] for r in rows], [str(n) for n in range(16)])
        self.assertEqual([r[7] for r in rows if r[0] not in ("0", "1", "4")],
                         ["no: no drive"] * 13)

        for args, numbers in ((["--list", "--json"], [0, 1, 4]),
                              (["--list", "--json", "--all"], list(range(16)))):
            with self.subTest(args=args):
                listed = json.loads(self.run_bin(args, drives).stdout)
                self.assertEqual([d["drive"] for d in listed["drives"]], numbers)
                for d in listed["drives"]:
                    # Bytes beside the MiB, the newest field last.
                    self.assertEqual(list(d)[-1], "bytes")
                    self.assertEqual(d["bytes"],
                                     None if d["sectors"] is None else d["sectors"] * SECTOR)
                self.assertEqual(listed["drives"][1]["bytes"], 256 * MIB)
                self.assertEqual(listed["drives"][1]["mb"], 256)

    def test_all_goes_with_list_only(self):
        for args in (["--all"], ["--check", "/dev/sdz", "--all"]):
            result = self.run_bin(args)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stderr.decode().splitlines()[0],
                             "meetvlag: --all goes with --list")

    def test_check_json_gives_bytes_beside_the_megabytes(self):
        system, stick = self.images()
        result = self.run_bin(["--check", stick, "--json"], [system, stick])
        self.assertEqual(result.returncode, 0, result.stderr)
        found = json.loads(result.stdout)
        self.assertEqual(list(found)[-5:-2], ["reported_bytes", "good_bytes", "cache_bytes"])
        self.assertEqual((found["reported_bytes"], found["good_bytes"], found["cache_bytes"]),
                         (256 * MIB, 256 * MIB, None))
        self.assertEqual(found["reported_mb"], 256)


# Names a symlink may have, and how every line shows them.
ODD_NAMES = [
    (b"st\nick", b"st\\x0aick"),
    (b"\x1b]2;owned\x07\x1b[31mred", b"\\x1b]2;owned\\x07\\x1b[31mred"),
    (b"tab\there", b"tab\\x09here"),
    (b"caf\xe9", b"caf\\xe9"),                       # Latin-1: not UTF-8
    (b"csi\xc2\x9b2J", b"csi\\xc2\\x9b2J"),          # U+009B, a C1 control
    ("café €".encode(), "café €".encode()),        # valid UTF-8 stays
]


class EscapedNames(Surface):
    def link(self, name, target):
        path = os.path.join(os.fsencode(self.work), name)
        os.symlink(target, path)
        return path

    def test_the_result_line_is_one_line_whatever_the_name(self):
        system, stick = self.images()
        before = test_e2e.snapshot(stick)
        for name, shown in ODD_NAMES:
            with self.subTest(name=name):
                link = self.link(name, stick)
                result = self.run_bin(["--check", link, "-v"], [system, stick])
                self.assertEqual(result.returncode, 0, result.stderr)
                prefix = os.path.join(os.fsencode(self.work), shown) + b": "
                self.assertEqual(result.stdout, prefix + b"sound: 256 MB (quick: caches to 32 MiB,"
                                 b" first-write flash to 100 MiB, a sector in each 256th;"
                                 b" --full proves every sector)\n")
                # Each progress line starts with the name as the result does.
                lines = result.stderr.split(b"\n")
                self.assertEqual(lines[-1], b"")
                self.assertGreater(len(lines), 3)
                for line in lines[:-1]:
                    self.assertTrue(line.startswith(prefix), line)
                os.unlink(link)
        self.assert_unchanged(before, stick)

    def test_error_lines_escape_the_name_too(self):
        system, stick = self.images()
        zero = self.link(b"sys\ntem\x1b[2J", system)
        missing = os.path.join(os.fsencode(self.work), b"gone\x1b]0;x\x07")
        work = os.fsencode(self.work)
        cases = [
            (zero, b"meetvlag: %s/sys\\x0atem\\x1b[2J: not offered: system disk (drive 0)\n" % work),
            (missing, b"meetvlag: %s/gone\\x1b]0;x\\x07: No such file or directory\n" % work),
        ]
        for device, line in cases:
            with self.subTest(device=device):
                result = self.run_bin(["--check", device], [system, stick])
                self.assertEqual(result.returncode, 3)
                self.assertEqual((result.stdout, result.stderr), (b"", line))
        # A usage error quotes what was typed, escaped as well.
        result = self.run_bin([b"--check=a", b"extra\x1b[2J"])
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.split(b"\n")[0],
                         b"meetvlag: extra operand 'extra\\x1b[2J'")

    def test_list_keeps_its_columns(self):
        system, _ = self.images()
        odd = os.path.join(os.fsencode(self.work), b"odd\tname\nx.img")
        with open(odd, "wb") as f:
            f.truncate(256 * MIB)
        # MEETVLAG_DRIVES is text: the name goes in as the link's target.
        link = self.link(b"plain.img", odd)
        result = self.run_bin(["--list"], [system, os.fsdecode(link)])
        lines = result.stdout.split(b"\n")
        self.assertEqual(len(lines), 4, result.stdout)
        self.assertTrue(all(len(line.split(b"\t")) == 8 for line in lines[:-1]), lines)


class ExitCursor(test_e2e.EndToEnd):
    """The terminal as a full-screen program leaves it: the last screen in
    view, scrolled up one line in a pane of 25 rows, and the shell's prompt
    under the status bar, the cursor after it."""
    NEEDS = ("demo",)

    def cursor(self, pane):
        at = pane.tmux("display-message", "-p", "-t", tmuxrun.SESSION,
                       "#{cursor_x} #{cursor_y}").stdout.split()
        return int(at[0]), int(at[1])

    def assert_left_under(self, pane, screen):
        """screen: the rows shown before the end (None: not compared)."""
        rows = pane.wait_until(lambda rows: rows[24].startswith("e2e$ "), 10,
                               "the prompt on the last row")
        self.assertEqual(rows[23], STATUS_LINE, pane.screen_text())
        if screen is not None:
            self.assertEqual(rows[:24], screen[1:], "the last screen, one line up")
        self.assertEqual(self.cursor(pane), (len("e2e$ "), 24))
        self.assert_terminal_usable(pane)

    def test_after_the_last_key(self):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"], "--instant"])
        self.to_question(pane)
        self.through_replug(pane)
        pane.wait_for(REPAIR_QUESTION, timeout=60)
        pane.type("n")
        screen = pane.wait_for(KEY_PROMPT)
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_left_under(pane, screen)

    def test_after_ctrl_c(self):
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_DEMO_BIN"], "--instant"])
        screen = pane.wait_for("Enter is OK).")
        pane.keys("C-c")
        self.assertEqual(pane.wait_exit(), 130)
        self.assert_left_under(pane, screen)


class RepairSignature(test_e2e.EndToEnd):
    """Two repairs, two disk identifiers: random, never 0, and the rest of
    the new sector 0 the same."""
    NEEDS = ("bin", "root", "loop", "fuse")
    SIZE = 1024 * MIB
    REAL = 256 * MIB

    def repair(self, system, dev, run):
        # A pane of its own each run: its exit status is a file in its folder.
        folder = os.path.join(self.work, "run%d" % run)
        os.mkdir(folder)
        pane = tmuxrun.Pane(folder)
        self.addCleanup(pane.close)
        pane.start([os.environ["MEETVLAG_BIN"]], {"MEETVLAG_DRIVES": system + "," + dev})
        self.to_question(pane)
        self.through_replug(pane)
        pane.wait_for(REPAIR_QUESTION, timeout=90)
        pane.type("j")
        pane.wait_for(SURE_QUESTION)
        pane.type("j")
        rows = pane.wait_for(KEY_PROMPT)
        self.assertIn("    Gedaan.", rows[QUESTION_ROW + 8], pane.screen_text())
        self.end_with_key(pane, rows)
        pane.close()

    def test_two_repairs_give_two_signatures(self):
        system = self.system_drive()
        real = self.REAL // SECTOR
        dev, flash, before = self.fake_stick(self.SIZE, 2048, "--real", str(self.REAL),
                                             extra=(real - 1, real))
        sectors = []
        for run in range(2):
            self.repair(system, dev, run)
            sectors.append(test_e2e.read_file_sector(flash, 0))
        signatures = [struct.unpack("<I", s[440:444])[0] for s in sectors]
        self.assertNotIn(0, signatures)
        self.assertNotEqual(signatures[0], signatures[1])
        self.assertEqual(sectors[0][:440] + sectors[0][444:], sectors[1][:440] + sectors[1][444:])
        self.assertEqual(sectors[0][510:], b"\x55\xaa")
        # What the system sees: the disk identifier, as blkid gives it.
        probe = subprocess.run(["blkid", "-p", "-o", "value", "-s", "PTUUID", dev],
                               capture_output=True, text=True)
        if probe.returncode == 0:
            self.assertEqual(probe.stdout.strip(), "%08x" % signatures[1])
        self.assert_unchanged(before, flash, except_sectors={0})


if __name__ == "__main__":
    sys.exit(test_e2e.run_tests(sys.modules[__name__], sys.argv))
