#!/usr/bin/env python3
"""The station with many sticks at once, on FUSE fake sticks of the typical
model (1 ms a read, 1.5 ms a write request, 20 MiB/s read, 8 MiB/s write, as in run_bench.py):

- each stick alone through --check, then all of them under one --station:
  the station's whole time against the slowest stick alone;
- the station's own peak memory (VmHWM) and CPU time against its wall time
  (its --check children are not counted: they are the tests themselves).

Needs root, loop devices and FUSE. Run from the build folder or give the
binary: MEETVLAG_BIN=build/meetvlag bench/station_bench.py [sticks]
Prints a Markdown table for bench/RESULTS.md.
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import test_station  # noqa: E402
from test_e2e import MIB  # noqa: E402

TYPICAL = ["--read-latency-us", "1000", "--write-latency-us", "1500",
           "--read-rate", str(20 * MIB), "--write-rate", str(8 * MIB)]
# A limbo fake: the most common kind, and one that writes, reads and searches.
CLAIM, REAL = 256 * MIB, 64 * MIB

Rows = []


def proc_times(pid):
    """(CPU seconds, peak RSS in KiB) of one process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return cpu, int(status["VmHWM"].split()[0])


class StationBench(test_station.Station):
    NEEDS = ("bin", "root", "loop", "fuse")
    STICKS = 8

    def check_alone(self, dev):
        began = time.monotonic()
        done = subprocess.run([os.environ["MEETVLAG_BIN"], "--check", dev], env=self.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=600)
        self.assertIn("fake", done.stdout, done.stderr)
        return time.monotonic() - began

    def test_many_sticks_at_once(self):
        sticks = [self.fake("s%02d" % i, CLAIM, "--real", str(REAL), *TYPICAL)
                  for i in range(self.STICKS)]
        ports = [self.port("s%02d" % i) for i in range(self.STICKS)]
        for port, stick in zip(ports, sticks):
            self.plug(port, stick[0])
        alone = [self.check_alone(stick[0]) for stick in sticks[:3]]
        run = self.station("--jobs", str(self.STICKS))
        began = time.monotonic()
        results = [run.wait_for("result", port, timeout=900) for port in ports]
        whole = max(r["_at"] for r in results) - began
        for port, result in zip(ports, results):
            started = run.wait_for("started", port)
            print("%s: started %.1f s, result %.1f s, %s s by the check" % (
                os.path.basename(port), started["_at"] - began, result["_at"] - began,
                result.get("seconds")), file=sys.stderr)
        cpu, hwm = proc_times(run.proc.pid)
        wall = time.monotonic() - began
        rc, _ = run.stop()
        self.assertEqual(rc, 0)
        for result in results:
            self.assertEqual((result["verdict"], result["kind"]), ("fake", "limbo"), result)
        for _, _, backing, before in sticks:
            self.assert_unchanged(before, backing)
        Rows.append((self.STICKS, max(alone), whole, hwm, cpu, wall))


def main():
    if len(sys.argv) > 1:
        StationBench.STICKS = int(sys.argv[1])
    build = os.path.join(HERE, "..", "build")
    os.environ.setdefault("MEETVLAG_BIN", os.path.abspath(os.path.join(build, "meetvlag")))
    os.environ.setdefault("FAKESTICK", os.path.abspath(os.path.join(build, "tests", "fakestick")))
    outcome = unittest.main(argv=[sys.argv[0], "StationBench"], exit=False).result
    for sticks, alone, whole, hwm, cpu, wall in Rows:
        print("| sticks | slowest alone | station, all | ratio | station peak RSS | "
              "station CPU |")
        print("|---|---|---|---|---|---|")
        print("| %d | %.1f s | %.1f s | %.2f | %.1f MiB | %.2f s of %.1f s (%.2f %%) |" % (
            sticks, alone, whole, whole / alone, hwm / 1024, cpu, wall, 100 * cpu / wall))
    sys.exit(0 if outcome.wasSuccessful() and not outcome.skipped else 1)


if __name__ == "__main__":
    main()
