#!/usr/bin/python3
"""The layers, enforced.

Usage: check_layers.py LAYERING_FILE SOURCE_DIR

LAYERING_FILE is written by cmake/layering.cmake at configure time. Three rules:

1. Every #include "coupler/...", "app/..." or "python/..." of a library's sources and headers must
   be a header of that library or of one it links (directly or through the libraries it links).
   A header belongs to the library that compiles the .cpp of the same name beside it; a header
   without one belongs to the libraries of its folder (any of them will do).
2. A private header (named *_detail.hpp, in a detail/ folder, or listed in its library's
   VELMOR_PRIVATE_HEADERS) may be included only by the files of the library it belongs to.
3. A test program (a target under tests/) is held to rule 1 through its sources and every test
   header they include, and links only what it tests: each library it links directly must own a
   header that its files include. So a test of the records cannot link the whole stack.

Prints one line per fault and exits with status 1, or exits with 0 when there is none.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:coupler|python|app|tests)/[^"]+)"')


def is_private_name(header):
    return header.endswith("_detail.hpp") or "detail" in header.split("/")[:-1]


def main(layering_file, source_dir):
    targets = {}
    for line in open(layering_file, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        name, folder, sources, links, public, private = line.split("|")
        files = [s if os.path.isabs(s) else os.path.join(folder, s) for s in sources.split(";") if s]
        folder = os.path.relpath(folder, source_dir)
        targets[name] = {
            "folder": folder,
            "test": folder == "tests" or folder.startswith("tests/"),
            "sources": [os.path.relpath(os.path.normpath(f), source_dir) for f in files],
            "links": [l for l in links.split(";") if l],
            "public": [l for l in public.split(";") if l],
            "private": {os.path.normpath(os.path.join(folder, p)) for p in private.split(";") if p},
        }

    # Owners of every header the targets can include. A .cpp built into several targets (a test
    # helper, or a library's sources built again into a test) gives its header to all of them.
    by_stem = {}
    by_folder = {}
    for name, t in targets.items():
        by_folder.setdefault(t["folder"], set()).add(name)
        for s in t["sources"]:
            if s.endswith(".cpp"):
                by_stem.setdefault(s[:-4], set()).add(name)

    def owners(header):
        stem = os.path.splitext(header)[0]
        if stem in by_stem:
            return by_stem[stem]
        return by_folder.get(os.path.dirname(header), set())

    def closure(name, seen=None, key="links"):
        """What a target may include: its own links, and what those expose (their public links)."""
        seen = set() if seen is None else seen
        for l in targets.get(name, {}).get(key, []):
            if l in targets and l not in seen:
                seen.add(l)
                closure(l, seen, "public")
        return seen

    def includes(path):
        full = os.path.join(source_dir, path)
        if not os.path.exists(full):
            return []
        found = []
        for number, text in enumerate(open(full, encoding="utf-8", errors="replace"), 1):
            m = INCLUDE.match(text)
            if m:
                found.append((number, m.group(1)))
        return found

    def library_files(name):
        """A library's sources and the headers of its folder it owns."""
        t = targets[name]
        files = set(t["sources"])
        folder = os.path.join(source_dir, t["folder"])
        if os.path.isdir(folder):
            for n in os.listdir(folder):
                h = os.path.join(t["folder"], n)
                if n.endswith(".hpp") and name in owners(h):
                    files.add(h)
        return files

    own_files = {name: library_files(name) for name in targets if not targets[name]["test"]}

    def private_owner(header):
        """The libraries whose private header this is, or an empty set."""
        result = set()
        for o in owners(header):
            t = targets[o]
            if header in t["private"] or (is_private_name(header) and not t["test"]):
                result.add(o)
        return result

    faults = []
    for name, t in sorted(targets.items()):
        allowed = closure(name) | {name}
        if t["test"]:
            # A test that builds a library's sources again (under a check of its own) stands in
            # for that library.
            for other, o in targets.items():
                if not o["test"] and set(o["sources"]) & set(t["sources"]):
                    allowed |= closure(other) | {other}
            # The sources, and every test header they reach.
            files, pending = set(), list(t["sources"])
            while pending:
                f = pending.pop()
                if f in files:
                    continue
                files.add(f)
                pending.extend(h for _, h in includes(f) if h.startswith("tests/"))
        else:
            files = own_files[name]
        used = set()
        for f in sorted(files):
            for number, header in includes(f):
                own = owners(header)
                used |= own
                if header.startswith("tests/") and not t["test"]:
                    faults.append(f"{f}:{number}: {name} includes the test header {header}")
                    continue
                if not own and not header.startswith("tests/"):
                    faults.append(f"{f}:{number}: {header} belongs to no library")
                    continue
                if header.startswith("tests/") and os.path.splitext(header)[0] not in by_stem:
                    continue  # a test's header-only helper: it belongs to whoever includes it
                if not own & allowed:
                    faults.append(f"{f}:{number}: {name} includes {header} of {', '.join(sorted(own))}, "
                                  f"which it does not link")
                    continue
                keepers = private_owner(header)
                if keepers and not any(f in own_files.get(k, ()) for k in keepers):
                    faults.append(f"{f}:{number}: {header} is private to {', '.join(sorted(keepers))}")
        if t["test"]:
            for l in t["links"]:
                if l in targets and not targets[l]["test"] and l not in used:
                    faults.append(f"{t['folder']}/CMakeLists.txt: {name} links {l} but includes none of its "
                                  f"headers: link what the test uses")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) across the layers: link the library, or move the code or the test")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
