#!/usr/bin/env python3
"""The floor lint on small trees: what it must catch, and what it must let be."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LINT = Path(__file__).resolve().parent / "floor_lint.py"
README = """x
<!-- floors -->
```text
top/     the top
top/sub/ a room of the top, below it
mid/     between; never: side/
side/    beside
back/    a backend of low's seam
low/     the ground
```
"""


def lint(files):
    with tempfile.TemporaryDirectory() as root:
        (Path(root) / "README.md").write_text(README)
        for name, text in files.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(LINT), root], capture_output=True, text=True)
        return done.returncode, done.stdout


LOW_H = "#pragma once\nconstexpr int LowValue = 1;\nint lowCall(int x);\n"


class FloorLint(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("down and used", {"low/a.h": LOW_H,
                               "top/t.cpp": '#include "low/a.h"\nint f() { return LowValue; }\n'},
             0, ""),
            ("up a floor", {"low/a.h": LOW_H, "top/t.h": "#pragma once\nint topCall();\n",
                            "low/b.cpp": '#include "top/t.h"\nint g() { return topCall(); }\n'},
             1, "low/b.cpp: includes top/t.h, a floor above its own"),
            ("a backend", {"back/k.h": "#pragma once\nint backCall();\n",
                           "top/t.cpp": '#include "back/k.h"\nint f() { return backCall(); }\n'},
             1, "a backend reached only through its seam"),
            ("used only in a comment", {"low/a.h": LOW_H,
                                        "top/t.cpp": '#include "low/a.h"\n// lowCall\nint f();\n'},
             1, "top/t.cpp: includes low/a.h and uses nothing of it"),
            ("own header", {"low/a.h": LOW_H, "low/a.cpp": '#include "low/a.h"\n'}, 0, ""),
            ("a subfolder below its folder", {"low/a.h": LOW_H,
                                              "top/sub/s.h": "#pragma once\nint subCall();\n",
                                              "top/t.cpp": '#include "top/sub/s.h"\nint f() { return subCall(); }\n',
                                              "top/sub/s.cpp": '#include "low/a.h"\nint subCall() { return LowValue; }\n'},
             0, ""),
            ("a subfolder reaching up", {"top/t.h": "#pragma once\nint topCall();\n",
                                         "top/sub/s.cpp": '#include "top/t.h"\nint g() { return topCall(); }\n'},
             1, "top/sub/s.cpp: includes top/t.h, a floor above its own"),
            ("a floor below, refused by name", {"side/s.h": "#pragma once\nint sideCall();\n",
                                                "mid/m.cpp": '#include "side/s.h"\nint f() { return sideCall(); }\n'},
             1, "mid/m.cpp: includes side/s.h, a floor it never reaches"),
            ("a floor below, not refused", {"low/a.h": LOW_H,
                                            "mid/m.cpp": '#include "low/a.h"\nint f() { return LowValue; }\n'},
             0, ""),
            ("unknown folder", {"odd/o.h": "#pragma once\nint o();\n",
                                "top/t.cpp": '#include "odd/o.h"\nint f() { return o(); }\n'},
             1, "a folder not in the floor list"),
        ]
        for name, files, code, said in cases:
            with self.subTest(name):
                got, out = lint(files)
                self.assertEqual(got, code, out)
                self.assertIn(said, out)


if __name__ == "__main__":
    unittest.main()
