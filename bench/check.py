#!/usr/bin/env python3
"""Compare a duplicate finder's groups with what gen.py says the tree holds.

Reads groups from standard input (or a file) in one of two formats:
  fdupes     blank-line separated blocks of paths (fdupes, jdupes, rmlint -o fdupes)
  twinferret JSON Lines of twinferret --json ({"size":..,"kept":..,"dupes":[..]})

Each group is reduced to its distinct non-empty inodes (so hard links and
symbolic links to a member count once, and empty files are left out, since
tools differ in whether they report them); groups left with fewer than two
inodes are dropped.  The counts are then compared with the manifest's
"expected" block.  Exit status 0 when they match.
"""

import argparse
import json
import os
import sys


def fdupes_groups(lines):
    group = []
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            if group:
                yield group
            group = []
        else:
            group.append(line)
    if group:
        yield group


def twinferret_groups(lines):
    for line in lines:
        obj = json.loads(line)
        if "summary" in obj:
            continue
        yield [obj["kept"]] + obj["dupes"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("manifest")
    ap.add_argument("input", nargs="?", default="-")
    ap.add_argument("--format", choices=["fdupes", "twinferret"], default="fdupes")
    ap.add_argument("--base", help="directory the listed paths are relative to (default: cwd)")
    args = ap.parse_args()

    with open(args.manifest) as f:
        expected = json.load(f)["expected"]
    src = sys.stdin if args.input == "-" else open(args.input, errors="surrogateescape")
    parse = fdupes_groups if args.format == "fdupes" else twinferret_groups

    seen = set()
    groups = files = dupes = reclaim = 0
    for paths in parse(src):
        inodes = {}
        for p in paths:
            st = os.stat(os.path.join(args.base, p) if args.base else p)
            if st.st_size > 0:
                inodes[(st.st_dev, st.st_ino)] = st.st_size
        if len(inodes) < 2:
            continue
        key = frozenset(inodes)
        if key & seen:
            print("inode listed in two groups: %s" % paths[0], file=sys.stderr)
        seen |= key
        size = next(iter(inodes.values()))
        groups += 1
        files += len(inodes)
        dupes += len(inodes) - 1
        reclaim += size * (len(inodes) - 1)

    got = {"groups": groups, "files_in_groups": files, "dupes": dupes, "reclaimable_bytes": reclaim}
    ok = got == expected
    print("%s: got %s, expected %s" % ("OK" if ok else "MISMATCH", got, expected))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
