#!/usr/bin/env python3
"""--full --speed-map end to end: the real binary with --check on FUSE fake
sticks that take their time (a slow stretch in the middle, a fake, a
damaged stick), its JSON speeds and slow regions, and the picture in both
formats read back: the PNG's size, its colours and the marks where they
belong; the SVG parsed as XML. Every sector as before.

Run one case:  test_speed_map.py SpeedMap.test_slow_stretch_png  (exit 77: skipped)
Needs what test_e2e.py needs for fake sticks.
"""

import json
import os
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_full  # noqa: E402
import test_safety  # noqa: E402
from test_e2e import KEY_PROMPT, MIB, QUESTION_ROW, SECTOR, SOUND, padded  # noqa: E402

# As outcome/speed_map.h draws it.
WIDTH, HEIGHT = 1000, 500
PLOT_LEFT, PLOT_WIDTH, PLOT_TOP, PLOT_HEIGHT = 80, 880, 60, 360
GOOD_END = (0xFF, 0x80, 0x00)
BAD = (0xC0, 0x00, 0xC0)

SIZE = 256 * MIB
STRETCH = 4 * MIB
# 64 MB/s writes, 128 MB/s reads, 1 ms a request: some seconds a pass.
PACE = ("--write-rate", str(64 * 1000000 // 512 * 512), "--read-rate",
        str(128 * 1000000 // 512 * 512), "--read-latency-us", "1000",
        "--write-latency-us", "1000")


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), header
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def column_of(byte):
    return int(PLOT_LEFT + PLOT_WIDTH * byte / SIZE)


class SpeedMap(test_full.FullCase):
    """A row per stick: the speeds in the JSON, the picture and its marks."""

    def run_check(self, picture, *options, extra=(), unwritable=()):
        dev, flash, before = self.fake_stick(SIZE, 2048, *PACE, *options, extra=extra,
                                              unwritable=unwritable)
        path = os.path.join(self.work, picture)
        result = self.full_check(dev, "--json", "--speed-map", path)
        self.assert_unchanged(before, flash)
        self.assertEqual(result.stderr, "")
        return json.loads(result.stdout), path

    def test_slow_stretch_png(self):
        slow = 128 * MIB
        out, path = self.run_check("map.png", "--slow", "%d+%d" % (slow // SECTOR,
                                                                  STRETCH // SECTOR))
        self.assertEqual(out["verdict"], "sound")
        speeds = out["speeds"]
        self.assertEqual(len(speeds["stretches"]), 64)
        regions = speeds["slow_regions"]
        self.assertEqual(len(regions), 1, regions)
        self.assertLessEqual(abs(regions[0]["first_byte"] - slow), STRETCH)
        self.assertLessEqual(abs(regions[0]["first_byte"] + regions[0]["bytes"] -
                                 (slow + STRETCH)), STRETCH)
        self.assertLess(regions[0]["write_mbps"], speeds["median_write_mbps"] / 2)
        self.assertIn("not by the SD Association", speeds["sd_class"]["note"])
        width, height, rows = read_png(path)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertGreater(len({p for row in rows for p in row}), 4)
        middle = rows[PLOT_TOP + PLOT_HEIGHT // 2]
        self.assertNotIn(GOOD_END, middle)
        self.assertNotIn(BAD, middle)

    def test_fake_svg_and_png(self):
        real = 160 * MIB
        out, path = self.run_check("fake.svg", "--real", str(real),
                                   extra=(real // SECTOR - 1, real // SECTOR))
        self.assertEqual(out["verdict"], "fake")
        good = out["good_bytes"]
        self.assertTrue(real - MIB <= good <= real, good)
        # Measured up to the good area's end, no further.
        last = out["speeds"]["stretches"][-1]
        self.assertLessEqual(last["first_byte"] + last["bytes"], real)
        root = ET.parse(path).getroot()
        self.assertTrue(root.tag.endswith("svg"), root.tag)
        self.assertEqual(root.get("width").rstrip("pt"), str(WIDTH))
        self.assertEqual(root.get("height").rstrip("pt"), str(HEIGHT))
        styles = " ".join(e.get("style", "") + e.get("fill", "") for e in root.iter())
        self.assertIn("rgb(100%,50.196078%,0%)", styles)

    def test_damaged_png(self):
        bad = 200 * MIB // SECTOR
        out, path = self.run_check("damaged.png", "--fail-sector", str(bad), unwritable={bad})
        self.assertEqual(out["verdict"], "damaged")
        width, height, rows = read_png(path)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        middle = rows[PLOT_TOP + PLOT_HEIGHT // 2]
        self.assertEqual(middle[column_of(bad * SECTOR) + 1], BAD)
        marked = [x for x, p in enumerate(middle) if p == BAD]
        self.assertTrue(all(abs(x - column_of(bad * SECTOR)) <= 4 for x in marked), marked)

    def test_refused_before_the_run(self):
        for options, words in ((["--speed-map", "x.png"], "goes with --full"),
                               (["--full", "--speed-map", "x.jpg"], ".png or .svg")):
            result = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", "/dev/null",
                                     *options], capture_output=True, text=True)
            self.assertEqual(result.returncode, 2)
            self.assertIn(words, result.stderr)
            self.assertEqual(result.stdout, "")


class SpeedRowsInTerminal(test_safety.Safety):
    """The interactive run with --full --speed-map in tmux: the speeds on
    rows 19 to 22 below a verdict that keeps its row, and the picture."""

    def test_rows_after_the_pass(self):
        system = self.system_drive()
        dev, flash, before = self.fake_stick(SIZE, 2048, *PACE)
        picture = os.path.join(self.work, "run.png")
        pane = self.pane()
        pane.start([os.environ["MEETVLAG_BIN"], "--full", "--speed-map", picture],
                   {"MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": self.state})
        self.to_question(pane)
        self.through_replug(pane)
        rows = pane.wait_for(KEY_PROMPT, timeout=240)
        self.assertEqual(rows[QUESTION_ROW - 1], e2e.size_row("256", SOUND), pane.screen_text())
        number = r"\d+(,\d)?"
        self.assertRegex(rows[18], r"^  Snelheid: schrijven %s MB/s \(laagste %s\), lezen %s "
                         r"MB/s\.\s*$" % (number, number, number))
        self.assertEqual(rows[19], padded("  Geen trage stukken."))
        self.assertRegex(rows[20], r"^  SD-snelheidsklasse: (geen|Class \d+[^(]*) \(gemeten via "
                         r"de computer,\s*$")
        self.assertEqual(rows[21], padded("    niet volgens de methode van de SD Association)."))
        self.end_with_key(pane, rows)
        self.assert_unchanged(before, flash)
        self.assertEqual(read_png(picture)[:2], (WIDTH, HEIGHT))


if __name__ == "__main__":
    unittest.main()
