#!/usr/bin/env python3
"""Two blank sticks of one model, end to end: the stick is a fake on
fakestick, blank but for its MBR, without a serial; its twin a loop device
over a blank image with the same MBR. Nothing a sample reads tells them
apart, only the marks the run left on the stick. The twin is swapped in
behind the program's back at every prompt where a stick can be swapped (the
recovery's answer, the re-plug, the prompt to put the stick back) and is
there when a signal comes at the re-plug; both images are compared sector
by sector after each case, with the screen and the exit status. And the
put-back shows on the screen while it runs.

Run one case:  test_identity.py Twins.test_twin_at_the_recovery_answer
Needs what test_safety.py needs.
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_safety as safety  # noqa: E402

from test_e2e import KEY_PROMPT, MIB, REPLUG_WAIT, SECTOR, SOUND, size_row  # noqa: E402
from test_safety import (  # noqa: E402
    NOT_PUT_BACK, NOT_THIS, PUT_BACK_PROMPT, RESTORE_NOW, RESTORED, SIZE_PROMPT, journals)

ALIKE = "    Niet van een andere stick te onderscheiden; er wordt niets op geschreven."
BUSY = "    Sectoren worden teruggezet: "


class Twins(safety.Safety):
    SIZE = 256 * MIB

    def blank_fake(self, *options):
        """The stick: a fake with only its MBR written. Returns (device,
        flash image, snapshot of the flash)."""
        n = self.SIZE // SECTOR
        return self.fake_stick(self.SIZE, 2048, *options,
                               unwritable=set(e2e.probe_sectors(n)))

    def twin(self):
        """The other stick of the model: blank, with the stick's MBR."""
        path = self.image("twin.img", self.SIZE)
        with open(path, "r+b") as f:
            f.write(self.mbr)
        dev = self.loop(path)
        return dev, path, e2e.snapshot(path)

    def killed_in_the_scan(self, system, path, flash, before):
        """A run on the drive path killed while the top block has tags."""
        pane = self.run_pane([system, path])
        self.to_question(pane)
        self.through_replug(pane)
        self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.kill(pane)
        self.assertEqual(len(journals(self.state)), 1)
        changed = e2e.changed_sectors(before, flash)
        self.assertNotEqual(changed, [])
        return changed

    def test_twin_at_the_recovery_answer(self):
        system = self.system_drive()
        dev, flash, before = self.blank_fake("--write-latency-us", "20000")
        path = self.link(dev)
        changed = self.killed_in_the_scan(system, path, flash, before)
        twin, twin_image, twin_before = self.twin()
        pane = self.run_pane([system, path])
        pane.wait_for(RESTORE_NOW)
        self.repoint(path, twin)
        pane.type("j")
        rows = pane.wait_for(SIZE_PROMPT)
        self.assertNotEqual(pane.find_row(ALIKE, rows), 0, pane.screen_text())
        self.assertNotEqual(pane.find_row(NOT_PUT_BACK, rows), 0, pane.screen_text())
        self.assertEqual(pane.find_row(RESTORED, rows), 0)
        self.assertEqual(pane.find_row(BUSY, rows), 0, "a put-back began on the twin")
        pane.keys("C-c")
        self.assertEqual(pane.wait_exit(), 128 + signal.SIGINT)
        self.assert_unchanged(twin_before, twin_image)
        self.assertEqual(e2e.changed_sectors(before, flash), changed)
        self.assertEqual(len(journals(self.state)), 1)
        self.repoint(path, dev)
        self.recover([system, path], dev)
        self.assert_unchanged(before, flash)
        self.assert_unchanged(twin_before, twin_image)

    def test_twin_at_the_replug(self):
        system = self.system_drive()
        dev, flash, before = self.blank_fake()
        path = self.link(dev)
        twin, twin_image, twin_before = self.twin()
        pane = self.run_pane([system, path])
        self.to_replug(pane)
        self.repoint(path, twin)
        pane.keys("Space")
        pane.wait_for(NOT_THIS)
        self.assert_unchanged(twin_before, twin_image)
        self.repoint(path, dev)
        pane.keys("Space")
        rows = pane.wait_for(KEY_PROMPT, timeout=120)
        self.assertTrue(any(r == size_row("256", SOUND) for r in rows), pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(twin_before, twin_image)
        self.assert_unchanged(before, flash)
        self.assertEqual(journals(self.state), [])

    def test_twin_at_the_stick_back_prompt(self):
        system = self.system_drive()
        dev, flash, before = self.blank_fake("--write-latency-us", "20000")
        path = self.link(dev)
        twin, twin_image, twin_before = self.twin()
        pane = self.run_pane([system, path])
        self.to_question(pane)
        self.through_replug(pane)
        self.wait_top_block_tagged(self.SIZE // SECTOR)
        self.repoint(path, os.path.join(self.work, "pulled"))
        pane.wait_for(PUT_BACK_PROMPT)
        self.repoint(path, twin)
        pane.type("a")
        pane.wait_for(ALIKE)
        pane.wait_for(PUT_BACK_PROMPT, count=2)
        self.assert_unchanged(twin_before, twin_image)
        self.repoint(path, dev)
        pane.type("b")
        rows = pane.wait_for(KEY_PROMPT, timeout=60)
        self.assertEqual(pane.find_row("Niet alles is teruggezet", rows), 0, pane.screen_text())
        pane.type("x")
        self.assertEqual(pane.wait_exit(), 0)
        self.assert_unchanged(before, flash)
        self.assert_unchanged(twin_before, twin_image)
        self.assertEqual(journals(self.state), [])

    def signal_at_the_replug(self, send, status):
        """At the re-plug prompt the twin stands in the stick's place when
        send(pane) signals the program: the twin gets nothing, the journal
        keeps the stick's hidden start, and the stick's next start puts it
        back."""
        system = self.system_drive()
        dev, flash, before = self.blank_fake()
        path = self.link(dev)
        twin, twin_image, twin_before = self.twin()
        pane = self.run_pane([system, path])
        self.to_replug(pane)
        self.assertEqual(e2e.changed_sectors(before, flash), [0], "sector 0 not hidden")
        self.repoint(path, twin)
        send(pane)
        self.assertEqual(pane.wait_exit(timeout=15), status)
        self.assert_unchanged(twin_before, twin_image)
        self.assertEqual(e2e.changed_sectors(before, flash), [0])
        self.assertEqual(len(journals(self.state)), 1, "journal not kept")
        self.repoint(path, dev)
        self.recover([system, path], dev)
        self.assert_unchanged(before, flash)
        self.assert_unchanged(twin_before, twin_image)

    def test_sigterm_at_the_replug(self):
        self.signal_at_the_replug(lambda pane: self.kill_soon(pane, signal.SIGTERM),
                                  128 + signal.SIGTERM)

    def test_ctrl_c_at_the_replug(self):
        self.signal_at_the_replug(lambda pane: pane.keys("C-c"), 128 + signal.SIGINT)

    def test_hangup_at_the_replug(self):
        def hang_up(pane):
            pid = pane.program_pid()
            self.assertIsNotNone(pid)
            pane.kill_window()
            self.assertTrue(pane.wait_program_gone(pid, timeout=15), "running after SIGHUP")
        self.signal_at_the_replug(hang_up, 128 + signal.SIGHUP)

    def kill_soon(self, pane, sig):
        pid = pane.program_pid()
        self.assertIsNotNone(pid, pane.screen_text())
        os.kill(pid, sig)

    def test_put_back_is_shown_while_it_runs(self):
        # The stick holds the put-back after its first chunk: the screen
        # says that it is busy before it is done.
        system = self.system_drive()
        dev, flash, before = self.blank_fake("--write-latency-us", "20000")
        path = self.link(dev)
        self.killed_in_the_scan(system, path, flash, before)
        pane = self.run_pane([system, path])
        pane.wait_for(RESTORE_NOW)
        self.pause_after(1)
        self.addCleanup(self.resume)
        pane.type("j")
        self.wait_paused(lambda: pane.exit_status() is not None, 30, pane.screen_text)
        rows = pane.wait_for(BUSY)
        self.assertEqual(pane.find_row(RESTORED, rows), 0, pane.screen_text())
        self.assertNotEqual(e2e.changed_sectors(before, flash), [], "already back")
        self.resume()
        rows = pane.wait_for(SIZE_PROMPT, timeout=60)
        row = pane.find_row(BUSY, rows)
        self.assertNotEqual(row, 0, pane.screen_text())
        self.assertEqual(rows[row - 1][len(BUSY):len(BUSY) + 40], "\u2593" * 40)
        self.assertEqual(pane.find_row(RESTORED, rows), row + 1, pane.screen_text())
        self.finish_without_test(pane)
        self.assertEqual(journals(self.state), [])
        self.assert_unchanged(before, flash)


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
