#!/usr/bin/env python3
"""Turn a bench/run.sh results folder into Markdown tables.

  python3 bench/summarise.py RESULTS [-o FILE]

Prints the summary and writes it to RESULTS/summary.md (or FILE).  For each
dataset: every tool's median (min-max) per cache mode, its peak RSS, and
twinferret's ratio to the fastest competitor and to the floor; then, when
several scales of one dataset were run, a scaling table; then the machine and
the command that reproduces the run.
"""

import argparse
import glob
import json
import os
import re

COMPETITORS = ["fdupes -r", "jdupes -r", "jdupes -r -Q", "rmlint", "rdfind"]
MODE_ORDER = ["warm", "evicted", "cold"]
TOOL_ORDER = ["twinferret"] + COMPETITORS + ["floor", "find walk"]


def load(path):
    with open(path) as f:
        return json.load(f)


def fmt_time(s):
    if s is None:
        return "n/a"
    if s >= 100:
        return "%.0f s" % s
    if s >= 10:
        return "%.1f s" % s
    if s >= 1:
        return "%.2f s" % s
    return "%.0f ms" % (s * 1000) if s >= 0.1 else "%.1f ms" % (s * 1000)


def fmt_range(r):
    if r is None:
        return "n/a"
    lo, hi = fmt_time(r["min"]), fmt_time(r["max"])
    return "%s (%s–%s)" % (fmt_time(r["median"]), lo, hi)


def fmt_rss(kb):
    if kb is None:
        return "n/a"
    return "%.1f MiB" % (kb / 1024) if kb < 1024 * 1024 else "%.2f GiB" % (kb / 1024 / 1024)


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return "n/a"
    return "%.2f×" % (a / b)


def datasets_in(results):
    names = set()
    for path in glob.glob(os.path.join(results, "*.json")):
        m = re.match(r"(.+)\.(%s|rss)\.json$" % "|".join(MODE_ORDER), os.path.basename(path))
        if m:
            names.add(m.group(1))
    return sorted(names, key=dataset_sort_key)


def dataset_sort_key(name):
    m = re.match(r"(.+?)(?:-x([0-9.]+))?$", name)
    return (m.group(1), float(m.group(2) or 1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("results")
    ap.add_argument("-o", "--output", help="write here instead of RESULTS/summary.md")
    args = ap.parse_args()
    res = args.results

    out = []
    w = out.append
    w("# twinferret benchmark")
    w("")
    w("Times are wall-clock medians with (min–max) over the hyperfine runs. *warm*: page cache warm "
      "(one warm-up run); *evicted*: file pages evicted with `vmtouch -e` before every run (directory "
      "and inode caches stay warm); *cold*: all caches dropped before every run. The *floor* reads and "
      "digests exactly what the staged search must read, on all cores; *find walk* is "
      "`find DIR -type f -printf '%s\\n'`. Ratios below 1 mean twinferret is faster.")
    w("")

    scale_rows = {}
    for name in datasets_in(res):
        modes = {}
        for mode in MODE_ORDER:
            path = os.path.join(res, "%s.%s.json" % (name, mode))
            if os.path.exists(path):
                modes[mode] = {r["command"]: r for r in load(path)["results"]}
        rss_path = os.path.join(res, "%s.rss.json" % name)
        rss = load(rss_path) if os.path.exists(rss_path) else {}
        man_path = os.path.join(res, "%s.manifest.json" % name)
        man = load(man_path) if os.path.exists(man_path) else None

        head = "## %s" % name
        if man:
            head += " — %s names, %.2f GB, %s expected duplicate groups" % (
                "{:,}".format(man["regular_names"]), man["bytes"] / 1e9,
                "{:,}".format(man["expected"]["groups"]))
        w(head)
        w("")
        tools = [t for t in TOOL_ORDER if any(t in m for m in modes.values()) or t in rss]
        tools += sorted({t for m in modes.values() for t in m} - set(tools))
        w("| tool | " + "".join("%s median (min–max) | " % m for m in modes) + "peak RSS |")
        w("|" + "---|" * (len(modes) + 2))
        for t in tools:
            cells = "".join("%s | " % fmt_range(modes[m].get(t)) for m in modes)
            w("| %s | %s%s |" % (t, cells, fmt_rss(rss.get(t, {}).get("max_rss_kb"))))
        w("")

        lines = []
        for m in modes:
            tf = modes[m].get("twinferret")
            comp = [(modes[m][c]["median"], c) for c in COMPETITORS if c in modes[m]]
            best = min(comp) if comp else None
            fl = modes[m].get("floor")
            if tf:
                lines.append("- %s: twinferret / fastest competitor = %s (%s); twinferret / floor = %s"
                             % (m, ratio(tf["median"], best[0] if best else None),
                                best[1] if best else "none", ratio(tf["median"], fl["median"] if fl else None)))
            elif best:
                lines.append("- %s: fastest competitor %s, %s; floor %s"
                             % (m, best[1], fmt_time(best[0]), fmt_time(fl["median"]) if fl else "n/a"))
        tf_kb = rss.get("twinferret", {}).get("max_rss_kb")
        if tf_kb and man:
            lines.append("- twinferret peak RSS per file: %.0f bytes (%s over %s names)"
                         % (tf_kb * 1024 / man["regular_names"], fmt_rss(tf_kb),
                            "{:,}".format(man["regular_names"])))
        bad = [t for t, v in rss.items() if v.get("exit_status") not in (0, None)]
        if bad:
            lines.append("- non-zero exit in the RSS run: %s" % ", ".join(bad))
        check_path = os.path.join(res, "%s.check.txt" % name)
        if os.path.exists(check_path):
            with open(check_path) as f:
                for line in f:
                    tool, _, rest = line.partition("  ")
                    verdict = rest.strip().split(":")[0]
                    lines.append("- groups check, %s: %s" % (tool.strip(), verdict))
        out.extend(lines)
        w("")

        if man:
            warm = modes.get("warm", {})
            comp = [(warm[c]["median"], c) for c in COMPETITORS if c in warm]
            scale_rows.setdefault(man["dataset"], []).append((
                man["scale"], name, man["regular_names"],
                warm.get("twinferret", {}).get("median"), warm.get("floor", {}).get("median"),
                min(comp) if comp else None, tf_kb))

    scaled = {k: v for k, v in scale_rows.items() if len(v) > 1}
    if scaled:
        w("## Scale")
        w("")
        w("| dataset | names | twinferret warm | µs per name | floor warm | fastest competitor warm | twinferret RSS |")
        w("|---|---:|---:|---:|---:|---:|---:|")
        for _, rows in sorted(scaled.items()):
            for _, name, files, tf, fl, best, kb in sorted(rows):
                w("| %s | %s | %s | %s | %s | %s | %s |" % (
                    name, "{:,}".format(files), fmt_time(tf),
                    "%.1f" % (tf / files * 1e6) if tf else "n/a", fmt_time(fl),
                    "%s (%s)" % (fmt_time(best[0]), best[1]) if best else "n/a", fmt_rss(kb)))
        w("")

    w("## Machine and command")
    w("")
    mpath = os.path.join(res, "machine.json")
    if os.path.exists(mpath):
        m = load(mpath)
        w("- %d logical CPUs (%d available), %s, %.1f GiB RAM" % (
            m["nproc"], m["nproc_available"], m["cpu"], m["memory_gib"]))
        w("- Linux %s; data on %s (%s)" % (m["kernel"], m["fs"], m["device"]))
        w("- load average at start: %s; %s" % (" ".join("%.2f" % x for x in m["load_at_start"]), m["date"]))
        w("- " + "; ".join(m["versions"].values()))
    meta_path = os.path.join(res, "meta.json")
    if os.path.exists(meta_path):
        for run in load(meta_path)["runs"]:
            w("- twinferret commit %s; reproduce with `%s`" % (run["twinferret_commit"], run["command"]))
    w("")

    text = "\n".join(out)
    print(text)
    with open(args.output or os.path.join(res, "summary.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
