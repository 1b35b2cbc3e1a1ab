#!/usr/bin/env python3
"""The floor plan holds: no file includes a floor above its own (or a
backend), and no include brings a header whose names the file never uses.
The floors are the list in the README's layout section."""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent


def floors():
    text = (ROOT / "README.md").read_text()
    block = re.search(r"<!-- floors -->\s*```text\n(.*?)```", text, re.S)
    if not block:
        sys.exit("README.md: no floor list (a ```text block after <!-- floors -->)")
    order, backends, never = [], set(), {}
    for line in block.group(1).splitlines():
        m = re.match(r"(\w+(?:/\w+)*)/\s", line + " ")
        if not m:
            continue
        order.append(m.group(1))
        if "backend" in line:
            backends.add(m.group(1))
        # "never: a/ b/": floors below it that it still may not include.
        refused = re.search(r"never:((?:\s+\w+(?:/\w+)*/)+)\s*$", line)
        if refused:
            never[m.group(1)] = set(re.findall(r"(\w+(?:/\w+)*)/", refused.group(1)))
    return order, backends, never


# A floor may be a folder's subfolder ("engine/full_pass"): its own line.
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+(?:/[a-z_]+)*)/([\w.]+)"', re.M)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def declared(header: Path):
    """The names a header gives its includers."""
    text = COMMENT.sub("", header.read_text())
    text = re.sub(r"^\s*#\s*include[^\n]*", "", text, flags=re.M)
    names = set()
    names |= set(re.findall(r"^\s*#\s*define\s+(\w+)", text, re.M))
    names |= set(re.findall(r"\b(?:struct|class|enum(?:\s+class)?|union|namespace)\s+(\w+)", text))
    names |= set(re.findall(r"\busing\s+(\w+)\s*=", text))
    names |= set(re.findall(r"\b(\w+)\s*\(", text))
    names |= set(re.findall(r"\b(\w+)\s*(?:=|\{|;|\[)", text))
    # enum constants
    for body in re.findall(r"\benum\b[^{;]*\{(.*?)\}", text, re.S):
        names |= set(re.findall(r"(\w+)\s*(?:=[^,]*)?(?:,|$)", body))
    keywords = {"if", "for", "while", "return", "sizeof", "switch", "const", "constexpr",
                "static", "inline", "extern", "operator", "noexcept", "void", "int", "bool",
                "char", "auto", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int64_t",
                "int32_t", "size_t", "std", "true", "false", "nullptr", "default", "delete",
                "unsigned", "double", "float", "long", "short", "signed", "once", "pragma"}
    return {n for n in names if not n.isdigit() and n not in keywords}


def main():
    order, backends, never = floors()
    rank = {name: i for i, name in enumerate(order)}
    faults = []
    for folder in order:
        for path in sorted((ROOT / folder).glob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            raw = path.read_text()
            body = STRING.sub('""', COMMENT.sub("", re.sub(INCLUDE, "", raw)))
            words = set(re.findall(r"\w+", body))
            for m in INCLUDE.finditer(raw):
                to, name = m.group(1), m.group(2)
                where = f"{folder}/{path.name}"
                if to not in rank:
                    faults.append(f"{where}: includes {to}/{name}, a folder not in the floor list")
                    continue
                if to != folder and to in backends:
                    faults.append(f"{where}: includes {to}/{name}, a backend reached only through its seam")
                elif rank[to] < rank[folder]:
                    faults.append(f"{where}: includes {to}/{name}, a floor above its own")
                elif to in never.get(folder, ()):
                    faults.append(f"{where}: includes {to}/{name}, a floor it never reaches")
                header = ROOT / to / name
                if not header.exists():
                    faults.append(f"{where}: includes {to}/{name}, which is not there")
                    continue
                if header.stem == path.stem and header != path:
                    continue  # a source and its own header
                if not declared(header) & words:
                    faults.append(f"{where}: includes {to}/{name} and uses nothing of it")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s)" if faults else "floor plan holds")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
