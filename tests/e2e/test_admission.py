#!/usr/bin/env python3
"""Admitting a stick, end to end: the real binary in tmux on loop devices.
The interactive run takes a stick in one order (claim, lock, the journals
left, sector 1, the run's journal, the write-back of sector 1), so its
journal is open while the question waits: a SIGKILL there, or a "n",
leaves nothing on the stick and no journal the next start trips over.
--list, which never takes a drive, leaves a stick a run holds alone and
names the run by the stick's lock.

Run one case:  test_admission.py KilledAtTheQuestion   (exit 77: skipped)
Needs what test_safety.py needs.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402
import test_safety  # noqa: E402
from test_e2e import GIB, KEY_PROMPT, QUESTION, REPLUG_WAIT  # noqa: E402
from test_safety import NO_STICK, journals  # noqa: E402


class Admission(test_safety.Safety):
    NEEDS = ("bin", "root", "loop")

    def stick(self):
        dev, image, before = self.plain_stick(1 * GIB, 2048)
        return self.system_drive(), dev, image, before


class KilledAtTheQuestion(Admission):
    """The journal is started before sector 1 goes back: it is there while
    the question waits, holds nothing, and a kill there costs nothing."""

    def test_a_kill_at_the_question_leaves_nothing_to_put_back(self):
        system, dev, image, before = self.stick()
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        self.assertEqual(len(journals(self.state)), 1, "no journal while the question waits")
        self.kill(pane)
        self.assert_unchanged(before, image)
        # The next start finds nothing to put back and asks about the stick.
        again = self.run_pane([system, dev])
        rows = self.to_question(again)
        self.assertEqual(again.find_row(test_safety.LEFT_BEHIND, rows), 0, again.screen_text())
        self.assertEqual(again.find_row(test_safety.DAMAGED, rows), 0, again.screen_text())
        again.type("n")
        rows = again.wait_for(KEY_PROMPT)
        self.assertNotEqual(again.find_row(NO_STICK, rows), 0, again.screen_text())
        self.assertEqual(journals(self.state), [], "the passed-over stick kept a journal")
        again.type("x")
        self.assertEqual(again.wait_exit(), 0)
        self.assert_unchanged(before, image)


class ListBesideARun(Admission):
    """--list while a run holds the stick at its re-plug wait: it takes
    nothing, so the run takes its stick back and tests it, and it names the
    run by the stick's lock."""

    def test_list_leaves_the_held_stick_alone(self):
        system, dev, image, before = self.stick()
        pane = self.run_pane([system, dev])
        self.to_question(pane)
        pane.type("j")
        pane.wait_for(REPLUG_WAIT)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
               "MEETVLAG_DRIVES": ",".join([system, dev]), "MEETVLAG_STATE_DIR": self.state}
        for _ in range(3):
            listed = subprocess.run([os.environ["MEETVLAG_BIN"], "--list"],
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    env=env, timeout=60)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            row = [line for line in listed.stdout.splitlines() if line.startswith("1\t")]
            self.assertEqual(len(row), 1, listed.stdout)
            # Its lock names the run, though the run has let go of the
            # disk for the re-plug.
            self.assertTrue(row[0].split("\t")[7].startswith(
                "no: in use by another meetvlag run (pid %d)" % pane.program_pid()), row[0])
        pane.keys("Space")
        rows = self.end_with_key(pane)
        self.assertNotEqual(pane.find_row(e2e.SOUND, rows), 0, pane.screen_text())
        self.assert_unchanged(before, image)
        self.assertEqual(journals(self.state), [])


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
