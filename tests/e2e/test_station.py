#!/usr/bin/env python3
"""meetvlag --station on real loop devices and FUSE fake sticks that come
and go while it runs: its JSON lines, its record (read with sqlite3),
--history, refusals, --unmount, a stick pulled mid-test and brought back,
kill -9 of the station and its children, --jobs, and its table in tmux.
Every image is compared sector by sector afterwards.

The ports are names in MEETVLAG_DRIVES: symbolic links in the test's own
folder that lead to the loop device of the stick put in there (a dangling
link is a port without a stick).

Run one case:  test_station.py StationJson        (exit 77: skipped)
"""

import json
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e  # noqa: E402
import tmuxrun  # noqa: E402
from test_e2e import ATTACH, MIB, SECTOR  # noqa: E402

RESULT_FIELDS = ["device", "node", "by_id", "vendor", "model", "serial", "transport",
                 "reported_sectors", "reported_mb", "good_sectors", "good_mb", "verdict",
                 "kind", "repeat_sectors", "cache_mb", "test", "transfer_status",
                 "location_code", "result", "seconds", "exit_code", "reported_bytes",
                 "good_bytes", "cache_bytes", "bad_ranges", "speeds"]


class StationRun:
    """The station without a terminal: its JSON lines as they come."""

    def __init__(self, env, args=()):
        self.proc = subprocess.Popen(
            [os.environ["MEETVLAG_BIN"], "--station", *args], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.events = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)  # every line is one JSON object
            event["_at"] = time.monotonic()
            with self.lock:
                self.events.append(event)

    def of(self, kind, port=None):
        with self.lock:
            return [e for e in self.events
                    if e["event"] == kind and (port is None or e.get("port") == port)]

    def wait_for(self, kind, port=None, count=1, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.of(kind, port)
            if len(found) >= count:
                return found[count - 1]
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        raise AssertionError("no %d %s event for %s; events:\n%s\nstderr: %s" % (
            count, kind, port, "\n".join(json.dumps(e) for e in self.events),
            self.proc.stderr.read() if self.proc.poll() is not None else ""))

    def stop(self, sig=signal.SIGINT, timeout=120):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        rc = self.proc.wait(timeout=timeout)
        self.reader.join(timeout=10)
        summary = self.of("summary")
        return rc, summary[-1] if summary else None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)


def children_of(pid, word):
    """The children of pid whose command line holds word."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) != pid:
            continue
        try:
            with open("/proc/%s/cmdline" % entry) as f:
                if word in f.read().split("\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


class Station(test_e2e.EndToEnd):
    NEEDS = ("bin", "root", "loop")

    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.work, "state")
        os.mkdir(self.state, 0o700)
        self.db = os.path.join(self.work, "results.sqlite")
        self.ports = []
        self.system = self.system_drive()
        self.runs = []

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
                "LC_ALL": "C.UTF-8", "MEETVLAG_STATE_DIR": self.state,
                "MEETVLAG_DRIVES": ",".join([self.system, *self.ports])}

    def station(self, *args):
        run = StationRun(self.env(), ["--db", self.db, *args])
        self.runs.append(run)
        self.addCleanup(run.kill)
        return run

    def port(self, name):
        path = os.path.join(self.work, "port-" + name)
        self.ports.append(path)
        return path

    def plug(self, port, dev):
        tmp = port + ".new"
        os.symlink(dev, tmp)
        os.replace(tmp, port)

    def unplug(self, port):
        if os.path.lexists(port):
            os.unlink(port)

    def stick(self, name, size=160 * MIB, readonly=False):
        """A sound stick with its own content: (device, image, snapshot)."""
        path = self.image(name + ".img", size)
        n = size // SECTOR
        dev = self.loop(path)
        test_e2e.write_sectors(dev, {0: test_e2e.make_mbr(2048, n, self.tag + name),
                                     **{lba: test_e2e.pattern_sector(self.tag + name, lba)
                                        for lba in test_e2e.probe_sectors(n)}})
        if readonly:
            test_e2e.detach_if_ours(dev, path)
            dev = self.loop(path, readonly=True)
        return dev, path, test_e2e.snapshot(path)

    def fake(self, name, size, *options):
        """A fake stick on fakestick in a folder of its own: (device, folder,
        flash image, snapshot of the flash)."""
        d = os.path.join(self.work, name)
        os.mkdir(d)
        self.addCleanup(subprocess.run, [ATTACH, "down", d], capture_output=True)
        dev = self.fake_up(d, size, *options)
        n = size // SECTOR
        test_e2e.write_sectors(dev, {0: test_e2e.make_mbr(2048, n, self.tag + name),
                                     **{lba: test_e2e.pattern_sector(self.tag + name, lba)
                                        for lba in test_e2e.probe_sectors(n)}})
        backing = os.path.join(d, "backing.img")
        return dev, d, backing, test_e2e.snapshot(backing)

    def fake_up(self, d, size, *options):
        up = subprocess.run([ATTACH, "up", d, "--size", str(size), *options],
                            capture_output=True, text=True)
        if up.returncode != 0:
            raise AssertionError("attach.sh up failed: " + up.stderr)
        return up.stdout.strip()

    def control(self, d, name, text):
        with open(os.path.join(d, "mnt", name), "w") as f:
            f.write(text + "\n")

    def paused(self, d):
        with open(os.path.join(d, "mnt", "stats")) as f:
            return dict(line.split() for line in f if line.strip()).get("paused") == "1"

    def wait_paused(self, d, timeout=60):
        deadline = time.monotonic() + timeout
        while not self.paused(d):
            if time.monotonic() > deadline:
                raise AssertionError("the fake stick never held a request")
            time.sleep(0.05)

    def rows(self):
        with sqlite3.connect(self.db) as db:
            db.row_factory = sqlite3.Row
            return [dict(r) for r in db.execute("SELECT * FROM tests ORDER BY id")]

    def history(self, *args):
        done = subprocess.run([os.environ["MEETVLAG_BIN"], "--history", "--db", self.db, *args],
                              capture_output=True, text=True, env=self.env(), timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def assert_journals_gone(self):
        self.assertEqual([f for f in os.listdir(self.state) if f.endswith(".journal")], [])


class StationJson(Station):
    """Sticks of each kind, present at the start and put in later."""
    NEEDS = ("bin", "root", "loop", "fuse")

    def test_each_kind_gets_its_verdict_row_and_record(self):
        sound, sound_img, sound_before = self.stick("sound")
        protected, prot_img, prot_before = self.stick("protected", readonly=True)
        limbo, _, limbo_img, limbo_before = self.fake("limbo", 256 * MIB, "--real", str(64 * MIB))
        p_sound, p_prot, p_limbo = self.port("sound"), self.port("protected"), self.port("limbo")
        p_wrap, p_empty = self.port("wrap"), self.port("empty")
        for port, dev in ((p_sound, sound), (p_prot, protected), (p_limbo, limbo)):
            self.plug(port, dev)
        run = self.station()
        for port in (p_sound, p_prot, p_limbo):
            run.wait_for("seen", port)
        results = {p: run.wait_for("result", p) for p in (p_sound, p_limbo)}
        refused = run.wait_for("refused", p_prot)
        self.assertIn("write-protected", refused["reason"])
        # Put in while it runs: seen within a second of its port's link.
        wrap, _, wrap_img, wrap_before = self.fake("wrap", 256 * MIB, "--wrap", str(128 * MIB))
        plugged = time.monotonic()
        self.plug(p_wrap, wrap)
        seen = run.wait_for("seen", p_wrap)
        self.assertLess(seen["_at"] - plugged, 2.5)  # the look every second, with room for load
        results[p_wrap] = run.wait_for("result", p_wrap)
        rc, summary = run.stop()
        self.assertEqual(rc, 0, run.proc.stderr.read())

        self.assertEqual(results[p_sound]["verdict"], "sound")
        self.assertEqual(results[p_limbo]["verdict"], "fake")
        self.assertEqual(results[p_limbo]["kind"], "limbo")
        self.assertEqual(results[p_wrap]["verdict"], "fake")
        for port, result in results.items():
            self.assertEqual([k for k in result if k not in ("event", "port", "_at")],
                             RESULT_FIELDS)
        self.assertEqual(run.of("seen", p_empty), [])
        # Every event names its device; progress comes for each percent.
        for event in run.events:
            if event["event"] not in ("summary", "warning"):
                self.assertTrue(event["device"], event)
        progress = run.of("progress", p_sound)
        self.assertTrue(progress)
        for event in progress:
            self.assertTrue(0 <= event["percent"] <= 100)
            self.assertIn(event["phase"], ("last-sector probe", "copies of the last sector",
                                           "top-block check", "search for the end of the good area",
                                           "where the repeating blocks begin",
                                           "search behind the write cache",
                                           "check of the good area"))
        self.assertEqual((summary["tested"], summary["sound"], summary["fake"],
                          summary["refused"], summary["exit_code"]), (3, 1, 2, 1, 0))

        # The record: one row a result, the same as the result lines.
        rows = self.rows()
        by_port = {r["port"]: r for r in rows}
        for port, result in results.items():
            row = by_port[port]
            self.assertEqual(row["verdict"], result["verdict"])
            self.assertEqual(row["kind"], result["kind"])
            self.assertEqual(row["result"], result["result"])
            self.assertEqual(row["reported_bytes"], result["reported_sectors"] * SECTOR)
            self.assertEqual(row["good_bytes"], result["good_sectors"] * SECTOR)
            self.assertEqual(row["exit_code"], result["exit_code"])
            self.assertEqual(row["node"], result["node"])
            self.assertEqual(row["test"], "quick")
            self.assertEqual(len(row["fingerprint"]), 16)
        self.assertEqual(by_port[p_prot]["exit_code"], 3)
        # A refusal tried again with the same reason is not recorded again.
        self.assertEqual(len([r for r in rows if r["port"] == p_prot]), 1)

        # --history in each format holds the same rows.
        lines = self.history().splitlines()
        self.assertEqual(len(lines), len(rows) + 1)
        self.assertTrue(lines[0].startswith("time\thost\tport\tnode\t"))
        as_json = json.loads(self.history("--json"))["tests"]
        self.assertEqual([t["result"] for t in as_json], [r["result"] for r in rows])
        self.assertEqual([t["good_bytes"] for t in as_json], [r["good_bytes"] for r in rows])
        import csv
        import io
        as_csv = list(csv.DictReader(io.StringIO(self.history("--csv"))))
        self.assertEqual([c["port"] for c in as_csv], [r["port"] for r in rows])

        for before, after in ((sound_before, sound_img), (prot_before, prot_img),
                              (limbo_before, limbo_img), (wrap_before, wrap_img)):
            self.assert_unchanged(before, after)
        self.assert_journals_gone()

    def test_a_stick_the_record_knows_shows_its_last_result(self):
        dev, img, before = self.stick("known")
        port = self.port("known")
        self.plug(port, dev)
        run = self.station()
        first = run.wait_for("result", port)
        self.assertIsNone(run.wait_for("seen", port)["last_result"])
        run.stop()
        again = self.station()
        seen = again.wait_for("seen", port)
        self.assertIn(first["result"], seen["last_result"])
        again.wait_for("result", port)
        again.stop()
        self.assert_unchanged(before, img)


class StationHotplug(Station):
    """A loop device without a medium is a port waiting for its stick; the
    medium that comes is seen at once through the kernel's events, and a
    detach is a stick pulled."""

    def test_medium_comes_and_goes(self):
        path = self.image("slot.img", 0)
        dev = self.loop(path)
        self.ports.append(dev)
        run = self.station()
        time.sleep(1.5)
        self.assertEqual(run.of("seen"), [])
        content, _, before = self.stick("content")
        subprocess.run(["cp", "--sparse=always", before, path], check=True)
        came = time.monotonic()
        subprocess.run(["losetup", "-c", dev], check=True)
        seen = run.wait_for("seen", dev)
        self.assertLess(seen["_at"] - came, 1.0)
        self.assertEqual(run.wait_for("result", dev)["verdict"], "sound")
        # Out again: its medium gone.
        subprocess.run(["truncate", "-s", "0", path], check=True)
        subprocess.run(["losetup", "-c", dev], check=True)
        run.wait_for("pulled", dev, timeout=10)
        rc, summary = run.stop()
        self.assertEqual((rc, summary["tested"]), (0, 1))


class StationMounted(Station):
    """A mounted stick is refused, tried again once it is not; --unmount
    unmounts it first."""

    def mounted_stick(self):
        dev, img, _ = self.stick("mounted")
        subprocess.run(["mkfs.ext2", "-q", "-F", dev], check=True, capture_output=True)
        before = test_e2e.snapshot(img)
        mnt = os.path.join(self.work, "mnt")
        os.mkdir(mnt)
        # Read-only, so that the kernel itself never writes its superblock.
        subprocess.run(["mount", "-o", "ro", dev, mnt], check=True)
        self.addCleanup(subprocess.run, ["umount", mnt], capture_output=True)
        return dev, img, before, mnt

    def test_refused_while_mounted_then_tested(self):
        dev, img, before, mnt = self.mounted_stick()
        port = self.port("stick")
        self.plug(port, dev)
        run = self.station()
        refused = run.wait_for("refused", port)
        self.assertIn("mounted", refused["reason"])
        subprocess.run(["umount", mnt], check=True)
        result = run.wait_for("result", port, timeout=30)
        self.assertEqual(result["verdict"], "sound")
        rc, summary = run.stop()
        self.assertEqual((rc, summary["tested"], summary["refused"]), (0, 1, 0))
        self.assert_unchanged(before, img)

    def test_unmount_takes_it_off_first(self):
        dev, img, before, mnt = self.mounted_stick()
        port = self.port("stick")
        self.plug(port, dev)
        run = self.station("--unmount")
        unmounted = run.wait_for("unmounted", port)
        self.assertEqual(unmounted["mount_point"], mnt)
        self.assertEqual(run.wait_for("result", port)["verdict"], "sound")
        self.assertEqual(run.of("refused", port), [])
        run.stop()
        with open("/proc/self/mountinfo") as f:
            self.assertNotIn(" %s " % mnt, f.read())
        self.assert_unchanged(before, img)


class StationPulled(Station):
    """A fake whose daemon is killed mid-test: the row says so, its journal
    stays, and when it is back it is written back and tested again."""
    NEEDS = ("bin", "root", "loop", "fuse")

    def test_pulled_mid_test_and_brought_back(self):
        size = 256 * MIB
        dev, d, flash, before = self.fake("fake", size, "--real", str(64 * MIB))
        port = self.port("fake")
        self.control(d, "pause", "64")
        self.plug(port, dev)
        run = self.station()
        run.wait_for("started", port)
        self.wait_paused(d)
        with open(os.path.join(d, "fakestick.pid")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        ended = run.wait_for("result", port, timeout=90)
        self.assertEqual(ended["exit_code"], 4)
        self.assertTrue([f for f in os.listdir(self.state) if f.endswith(".journal")])
        # Out of its port: the row says it is pulled.
        self.unplug(port)
        subprocess.run([ATTACH, "down", d], capture_output=True)
        run.wait_for("pulled", port)
        # Back in, on whatever loop device it gets now.
        dev = self.fake_up(d, size, "--real", str(64 * MIB))
        self.plug(port, dev)
        run.wait_for("seen", port, count=2)
        run.wait_for("written_back", port)
        result = run.wait_for("result", port, count=2)
        self.assertEqual((result["verdict"], result["kind"]), ("fake", "limbo"))
        rc, summary = run.stop()
        self.assertEqual(rc, 0)
        # Both tests are in the record: the one cut short, and the verdict.
        self.assertEqual([(r["port"], r["exit_code"]) for r in self.rows()], [(port, 4), (port, 1)])
        self.assert_journals_gone()
        self.assert_unchanged(before, flash)

    def test_station_ends_4_while_a_pulled_stick_is_out(self):
        size = 256 * MIB
        dev, d, _, _ = self.fake("fake", size, "--real", str(64 * MIB))
        port = self.port("fake")
        self.control(d, "pause", "64")
        self.plug(port, dev)
        run = self.station()
        self.wait_paused(d)
        with open(os.path.join(d, "fakestick.pid")) as f:
            os.kill(int(f.read()), signal.SIGKILL)
        run.wait_for("result", port, timeout=90)
        rc, summary = run.stop()
        self.assertEqual((rc, summary["exit_code"]), (4, 4))


class StationKilled(Station):
    """kill -9 of the station and its children mid-test; a new start
    writes every journal back and tests again."""
    NEEDS = ("bin", "root", "loop", "fuse")

    def test_kill_9_then_a_new_start_writes_every_journal_back(self):
        size = 256 * MIB
        fakes = []
        for name in ("one", "two"):
            dev, d, flash, before = self.fake(name, size, "--real", str(64 * MIB))
            port = self.port(name)
            self.control(d, "pause", "64")
            self.plug(port, dev)
            fakes.append((port, d, flash, before))
        run = self.station()
        for _, d, _, _ in fakes:
            self.wait_paused(d)
        children = children_of(run.proc.pid, "--check")
        self.assertEqual(len(children), 2)
        for pid in children + [run.proc.pid]:
            os.kill(pid, signal.SIGKILL)
        run.proc.wait(timeout=30)
        for pid in children:
            deadline = time.monotonic() + 30
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                self.control(fakes[0][1], "resume", "")
                self.control(fakes[1][1], "resume", "")
                time.sleep(0.05)
        for _, d, _, _ in fakes:
            self.control(d, "resume", "")
        self.assertEqual(len([f for f in os.listdir(self.state) if f.endswith(".journal")]), 2)
        again = self.station()
        for port, _, _, _ in fakes:
            again.wait_for("written_back", port)
            self.assertEqual(again.wait_for("result", port)["verdict"], "fake")
        rc, _ = again.stop()
        self.assertEqual(rc, 0)
        self.assert_journals_gone()
        for _, _, flash, before in fakes:
            self.assert_unchanged(before, flash)


class StationJobs(Station):
    """--jobs 2 with five sticks: never more than two at once, all tested."""

    def test_two_at_a_time(self):
        sticks = []
        for i in range(5):
            dev, img, before = self.stick("s%d" % i)
            port = self.port("s%d" % i)
            self.plug(port, dev)
            sticks.append((port, img, before))
        run = self.station("--jobs", "2")
        for port, _, _ in sticks:
            self.assertEqual(run.wait_for("result", port, timeout=120)["verdict"], "sound")
        rc, summary = run.stop()
        self.assertEqual((rc, summary["tested"]), (0, 5))
        at_once = most = 0
        for event in run.events:
            if event["event"] == "started":
                at_once += 1
            elif event["event"] in ("result", "ended"):
                at_once -= 1
            most = max(most, at_once)
        self.assertEqual(most, 2)
        for _, img, before in sticks:
            self.assert_unchanged(before, img)


class StationTable(Station):
    """On a terminal: a row for each port in Dutch, the verdict in the words
    of the result line, q to end and the summary."""

    def test_rows_verdicts_and_q(self):
        dev, img, before = self.stick("table")
        port = self.port("tabel")
        self.plug(port, dev)
        waiting = self.port("leeg")
        env = self.env()
        del env["PATH"]
        with tmuxrun.Pane(self.work) as pane:
            pane.start([os.environ["MEETVLAG_BIN"], "--station", "--db", self.db], env=env)
            pane.wait_for("Teststation")
            pane.wait_for("Poort")
            pane.wait_for("wacht op een stick")
            pane.wait_for("sound: 160 MB", timeout=60)
            self.assertIsNotNone(pane.find_row("Getest: 1   in orde: 1"))
            pane.keys("q")
            self.assertEqual(pane.wait_exit(timeout=60), 0)
            pane.wait_for("Teststation. Getest: 1, in orde: 1, fout: 0, beschadigd: 0, geweigerd: 0.")
            # What the quick test proved follows the size (the seconds after it).
            pane.wait_for("port-tabel): sound: 160 MB (quick: ")
        self.assertEqual(len(self.rows()), 1)
        self.assert_unchanged(before, img)


if __name__ == "__main__":
    sys.exit(test_e2e.run_tests(sys.modules[__name__], sys.argv))
