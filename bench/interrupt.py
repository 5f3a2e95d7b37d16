#!/usr/bin/env python3
"""Interrupts twinferret's actions and checks how it ends.

    bench/interrupt.py [--trials N] [--mode delete|link] [--limit-ms 50] TREE

Each trial copies TREE afresh (beside it), runs `twinferret --MODE --yes`
on the copy, waits for the totals line (the actions start right after it),
waits a random 0-1 s more, sends SIGINT and times how long the process takes
to end from there. A trial fails when the process did not end by SIGINT,
took longer than the limit, left a temporary name, or when what it says does
not match the disk: with --delete, the names gone must be exactly the
"succeeded" count; with --link, the names turned into links; and the
duplicates "left as they were" must be all the others (failures aside).
Meant for a tree with no failures (bench/gen.py trios).
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def groups_of(tree):
    by = {}
    for dirpath, _, names in os.walk(tree):
        for n in names:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                by.setdefault(f.read(), []).append(os.path.relpath(p, tree))
    return [g for g in by.values() if len(g) > 1]


def done_on_disk(work, groups, mode):
    """How many duplicates the disk shows acted on, and any temporary name."""
    done = 0
    for g in groups:
        paths = [os.path.join(work, rel) for rel in g]
        if mode == "delete":
            done += sum(1 for p in paths if not os.path.lexists(p))
        else:
            linked = sum(1 for p in paths if os.stat(p).st_nlink > 1)
            done += max(0, linked - 1)
    temps = [n for _, _, names in os.walk(work) for n in names if "twinferret-" in n]
    return done, temps


def trial(binary, tree, work, groups, mode, rng, limit):
    if os.path.lexists(work):
        shutil.rmtree(work)
    subprocess.run(["cp", "-a", tree, work], check=True)
    subprocess.run(["sync"], check=True)
    out_path, err_path = work + ".out", work + ".err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([binary, "--" + mode, "--yes", work], stdout=out, stderr=err)
        while proc.poll() is None:
            with open(out_path, "rb") as f:
                if b"Total reclaimable space" in f.read():
                    break
            time.sleep(0.005)
        time.sleep(rng.uniform(0, 1.0))
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        code = proc.wait()
        took = (time.monotonic() - sent) * 1000
    out = open(out_path).read()
    err = open(err_path).read()
    os.unlink(out_path)
    os.unlink(err_path)
    dups = sum(len(g) - 1 for g in groups)
    m = re.search(r"^(\d+) succeeded, (\d+) failed", out, re.M)
    if not m:
        return "no summary (exit %d)" % code, took
    succeeded, failed = int(m.group(1)), int(m.group(2))
    left_m = re.search(r"error: interrupted: (\d+) duplicates? (was|were) left", err)
    left = int(left_m.group(1)) if left_m else 0
    done, temps = done_on_disk(work, groups, mode)
    problems = []
    if code != -signal.SIGINT:
        problems.append("ended with %d, not by SIGINT" % code)
    if took > limit:
        problems.append("took %.1f ms to end" % took)
    if temps:
        problems.append("temporary names left: %s" % temps[:3])
    if done != succeeded:
        problems.append("%d succeeded, but the disk shows %d done" % (succeeded, done))
    if succeeded + failed + left != dups:
        problems.append("%d succeeded + %d failed + %d left is not %d" % (succeeded, failed, left, dups))
    if failed:
        problems.append("%d failed" % failed)
    return "; ".join(problems), took, succeeded


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("tree")
    p.add_argument("--trials", type=int, default=10)
    p.add_argument("--mode", choices=["delete", "link"], default="delete")
    p.add_argument("--limit-ms", type=float, default=50)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--twinferret", default=os.environ.get(
        "TWINFERRET", os.path.join(os.path.dirname(HERE), "build", "release", "twinferret")))
    a = p.parse_args()
    tree = os.path.abspath(a.tree).rstrip(os.sep)
    work = tree + ".interrupt"
    groups = groups_of(tree)
    rng = random.Random(a.seed)
    failures = 0
    times = []
    try:
        for t in range(a.trials):
            result = trial(os.path.abspath(a.twinferret), tree, work, groups, a.mode, rng, a.limit_ms)
            wrong, took = result[0], result[1]
            times.append(took)
            done = result[2] if len(result) > 2 else "?"
            print("trial %d: %s, %s done, ended %.1f ms after SIGINT (load %.2f)%s" % (
                t + 1, "FAIL" if wrong else "ok", done, took, os.getloadavg()[0],
                ": " + wrong if wrong else ""), flush=True)
            failures += 1 if wrong else 0
    finally:
        if os.path.lexists(work):
            shutil.rmtree(work)
    times.sort()
    print("%d of %d trials failed; time to end: median %.1f ms, max %.1f ms" % (
        failures, a.trials, times[len(times) // 2], times[-1]))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
