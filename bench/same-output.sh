#!/usr/bin/env bash
# Runs two builds of twinferret with the same options on fresh copies of one
# tree and compares what they write and what they leave on disk.
#
#   bench/same-output.sh OLD-BINARY NEW-BINARY TREE [OPTIONS...]
#
# e.g. bench/same-output.sh /tmp/old build/release/twinferret ~/.cache/twinferret-bench/data/trios --delete --yes
#
# The search hands out groups in the order its workers finish them, so the
# group blocks are compared sorted, with their numbers taken out, and the
# progress line (it shows the time taken) is left out; every other line is
# compared as written, in order. The copies go beside the tree.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
tree=$(realpath "$3")
shift 3
work="$tree.same-output"
trap 'rm -rf "$work"' EXIT

# The output with its group blocks sorted: the lines outside groups first.
normal() {
  python3 -c '
import re, sys
blocks, rest, cur = [], [], None
for line in sys.stdin.read().split("\n"):
    if line.startswith("progress: "):
        continue
    if re.match(r"Group [0-9]+ \(", line):
        cur = [re.sub(r"^Group [0-9]+ ", "Group ", line)]
        blocks.append(cur)
    elif cur is not None and line.startswith("  "):
        cur.append(line)
    else:
        cur = None
        rest.append(line)
print("\n".join(rest))
for b in sorted(blocks):
    print("\n".join(b))
'
}

for which in old new; do
  rm -rf "$work"
  cp -a "$tree" "$work"
  bin=$old
  [ "$which" = new ] && bin=$new
  status=0
  "$bin" "$@" "$work" >"$work.$which.out" 2>"$work.$which.err" || status=$?
  echo "$status" >"$work.$which.status"
  normal <"$work.$which.out" >"$work.$which.out.n"
  normal <"$work.$which.err" >"$work.$which.err.n"
  (cd "$work" && find . \( -type f -o -type l \) -printf '%p %n %s\n' | sort) >"$work.$which.disk"
done
fail=0
for part in status out.n err.n disk; do
  if ! cmp -s "$work.old.$part" "$work.new.$part"; then
    echo "differs: $part" >&2
    diff "$work.old.$part" "$work.new.$part" | head -20 >&2
    fail=1
  fi
done
rm -f "$work".{old,new}.*
[ "$fail" = 0 ] && echo "same: $* on $(basename "$tree")"
exit "$fail"
