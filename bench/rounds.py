#!/usr/bin/env python3
"""Interleaved rounds: every tool once per round, the order reversed every
other round, so that a change in the machine's load hits all tools alike.

    rounds.py --rounds N [--warmup N] [--prepare CMD] --out FILE.json NAME=COMMAND...

The first tool is the one measured; for each other tool the per-round
ratio (its wall time / the first tool's, in the same round) is summarised by
its median and range: a ratio above 1 means the first tool was faster. CPU
time (user + system, of the tool and its children) is reported alike.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def run(command, prepare):
    if prepare:
        subprocess.run(prepare, shell=True, check=True, stdout=subprocess.DEVNULL)
    start = time.monotonic()
    proc = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("failed (%s): %s" % (status, command))
    return wall, usage.ru_utime + usage.ru_stime


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, required=True)
    p.add_argument("--prepare", default="")
    p.add_argument("--warmup", type=int, default=0, help="uncounted rounds first")
    p.add_argument("--out", required=True)
    p.add_argument("tools", nargs="+", help="NAME=COMMAND, the measured tool first")
    a = p.parse_args()
    tools = [t.split("=", 1) for t in a.tools]
    names = [n for n, _ in tools]
    wall = {n: [] for n in names}
    cpu = {n: [] for n in names}
    for _ in range(a.warmup):
        for _, command in tools:
            run(command, a.prepare)
    load = [os.getloadavg()[0]]
    for r in range(a.rounds):
        order = tools if r % 2 == 0 else tools[::-1]
        for name, command in order:
            w, c = run(command, a.prepare)
            wall[name].append(w)
            cpu[name].append(c)
        load.append(os.getloadavg()[0])
    first = names[0]
    result = {"rounds": a.rounds, "load": summary(load), "tools": {}}
    for n in names:
        entry = {"wall": summary(wall[n]), "cpu": summary(cpu[n])}
        if n != first:
            entry["wall_ratio"] = summary([x / y for x, y in zip(wall[n], wall[first])])
            entry["cpu_ratio"] = summary([x / y for x, y in zip(cpu[n], cpu[first])])
        result["tools"][n] = entry
    with open(a.out, "w") as f:
        json.dump(result, f, indent=2)
    print("%d rounds, load %.1f-%.1f; %s median %.0f ms" %
          (a.rounds, min(load), max(load), first, 1000 * result["tools"][first]["wall"]["median"]))
    for n in names[1:]:
        r = result["tools"][n]["wall_ratio"]
        print("  %s / %s: %.2fx (%.2f-%.2f)" % (n, first, r["median"], r["min"], r["max"]))


if __name__ == "__main__":
    main()
