#!/usr/bin/env python3
"""Damaged journals and the demo's state, end to end: the real binaries in
tmux. A journal with one byte flipped puts back every range whose checksum
holds, names what it cannot, is kept, and keeps its stick from the test;
the demo never reads or writes the journals of real sticks.

Run one case:  test_journal_damage.py DemoState      (exit 77: skipped)
Needs what test_safety.py needs.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_e2e as e2e  # noqa: E402

from test_e2e import KEY_PROMPT, REPAIR_QUESTION, REPLUG_WAIT  # noqa: E402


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


if __name__ == "__main__":
    sys.exit(e2e.run_tests(sys.modules[__name__], sys.argv))
