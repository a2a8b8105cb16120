#!/usr/bin/python3
"""The layers, enforced: every #include "coupler/..." of a library's sources and headers must be a
header of that library or of one it links (directly or through the libraries it links).

Usage: check_layers.py LAYERING_FILE SOURCE_DIR

LAYERING_FILE is written by cmake/layering.cmake at configure time. A header belongs to the
library that compiles the .cpp of the same name beside it; a header without one belongs to the
libraries of its folder (any of them will do). Prints one line per offending include and exits
with status 1, or exits with 0 when there is none.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:coupler|python|app)/[^"]+)"')


def main(layering_file, source_dir):
    targets = {}
    for line in open(layering_file, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        name, folder, sources, links = line.split("|")
        files = [s if os.path.isabs(s) else os.path.join(folder, s) for s in sources.split(";") if s]
        targets[name] = {
            "folder": os.path.relpath(folder, source_dir),
            "sources": [os.path.relpath(os.path.normpath(f), source_dir) for f in files],
            "links": [l for l in links.split(";") if l],
        }

    # Owners of every header the libraries can include.
    by_stem = {}
    by_folder = {}
    for name, t in targets.items():
        by_folder.setdefault(t["folder"], set()).add(name)
        for s in t["sources"]:
            if s.endswith(".cpp"):
                by_stem[s[:-4]] = name

    def owners(header):
        stem = os.path.splitext(header)[0]
        if stem in by_stem:
            return {by_stem[stem]}
        return by_folder.get(os.path.dirname(header), set())

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for l in targets.get(name, {}).get("links", []):
            if l in targets and l not in seen:
                seen.add(l)
                closure(l, seen)
        return seen

    faults = []
    for name, t in sorted(targets.items()):
        allowed = closure(name) | {name}
        files = set(t["sources"])
        # The headers of the library: those its sources own, and the lone ones of its folder.
        for root, _, names in os.walk(os.path.join(source_dir, t["folder"])):
            if os.path.relpath(root, source_dir) != t["folder"]:
                continue
            for n in names:
                if n.endswith(".hpp"):
                    h = os.path.join(t["folder"], n)
                    if name in owners(h):
                        files.add(h)
        for f in sorted(files):
            path = os.path.join(source_dir, f)
            if not os.path.exists(path):
                continue
            for number, text in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                m = INCLUDE.match(text)
                if not m:
                    continue
                header = m.group(1)
                own = owners(header)
                if not own:
                    faults.append(f"{f}:{number}: {header} belongs to no library")
                elif not own & allowed:
                    faults.append(f"{f}:{number}: {name} includes {header} of {', '.join(sorted(own))}, "
                                  f"which it does not link")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) across the layers: link the library or move the code")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
