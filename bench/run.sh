#!/usr/bin/env bash
# Benchmarks twinferret against other duplicate finders and the floor.
#
#   bench/run.sh DATASET|DIR...
#
# A DATASET name means $BENCHDATA/NAME (default ~/.cache/twinferret-bench/data/NAME, made by
# bench/gen.py). For each dataset it runs one hyperfine comparison per cache mode
# (all tools side by side), then each tool once under /usr/bin/time -v for its
# peak RSS, then (CHECK) compares the groups found with the generator's manifest.
# Results go to $RESULTS (default ~/.cache/twinferret-bench/results/<date-time>); summarise them
# with bench/summarise.py $RESULTS.
#
# Environment:
#   RESULTS     results folder (outside the repository)
#   BENCHDATA   folder of the datasets (default $XDG_CACHE_HOME/twinferret-bench/data,
#               XDG_CACHE_HOME defaulting to ~/.cache)
#   TWINFERRET  binary to test (default build/release/twinferret; skipped if missing)
#   FLOOR       floor binary (default build/release/bench/floor; built if missing)
#   TOOLS       tools to run, default: twinferret fdupes jdupes jdupes-Q rmlint rdfind floor find
#   MODES       cache modes, default "warm evicted"; also "cold" (drops the whole
#               page, dentry and inode cache before each run; root only); MODES= skips
#               the timings (RSS and check only)
#   HF_OPTS     extra hyperfine options, default "--min-runs 3 --max-runs 10"
#   CHECK       1 (default): check twinferret's and the floor's groups against the
#               manifest; all: check every tool; 0: skip
#   RSS         1 (default): measure peak RSS; 0: skip
#   HYPERFINE   1 (default): the hyperfine comparison per cache mode; 0: skip it
#   ROUNDS      N > 0: after each hyperfine call, N interleaved rounds of the same tools
#               (bench/rounds.py: each tool once per round, order reversed every other
#               round; per tool the median and range of its per-round time ratio to
#               twinferret's); default 0
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/twinferret-bench"
BENCHDATA="${BENCHDATA:-$cache/data}"
RESULTS="${RESULTS:-$cache/results/$(date +%Y%m%d-%H%M%S)}"
TWINFERRET="${TWINFERRET:-$repo/build/release/twinferret}"
FLOOR="${FLOOR:-$repo/build/release/bench/floor}"
TOOLS="${TOOLS:-twinferret fdupes jdupes jdupes-Q rmlint rdfind floor find}"
MODES="${MODES-warm evicted}"
HF_OPTS="${HF_OPTS:---min-runs 3 --max-runs 10}"
CHECK="${CHECK:-1}"
RSS="${RSS:-1}"
ROUNDS="${ROUNDS:-0}"
HYPERFINE="${HYPERFINE:-1}"

if (($# == 0)); then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

for cmd in hyperfine vmtouch python3; do
  command -v "$cmd" >/dev/null || die "$cmd is not installed"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install time)"

case "$(realpath -m "$RESULTS")/" in
  "$repo"/*) die "RESULTS must be outside the repository: $RESULTS" ;;
esac
mkdir -p "$RESULTS"
RESULTS="$(cd "$RESULTS" && pwd)"

if [[ " $TOOLS " == *" floor "* ]] && [ ! -x "$FLOOR" ]; then
  log "building the floor tool"
  [ "$FLOOR" = "$repo/build/release/bench/floor" ] || die "FLOOR not found: $FLOOR"
  (cd "$repo" && cmake --preset release -DTWINFERRET_BENCH=ON >/dev/null &&
    nice cmake --build --preset release --target floor >/dev/null)
fi
if [[ " $TOOLS " == *" twinferret "* ]]; then
  if [ ! -x "$TWINFERRET" ]; then
    log "warning: $TWINFERRET not found; twinferret is left out"
    TOOLS="${TOOLS//twinferret/}"
  else
    # A copy, so that a rebuild during the run cannot change what is measured.
    mkdir -p "$RESULTS/bin"
    cp "$TWINFERRET" "$RESULTS/bin/twinferret"
    TWINFERRET_SOURCE="$TWINFERRET"
    TWINFERRET="$RESULTS/bin/twinferret"
  fi
fi

# rmlint runs in an empty scratch folder, so that any file it might write
# (rmlint.sh, rmlint.json) would show up there and be reported.
scratch="$(mktemp -d /tmp/bench-rmlint.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

# The command of one tool on one directory (a shell command line).
tool_cmd() {
  local tool="$1" dir
  dir="$(printf '%q' "$2")"
  case "$tool" in
    twinferret) echo "$(printf '%q' "$TWINFERRET") $dir" ;;
    fdupes) echo "fdupes -r $dir" ;;
    jdupes) echo "jdupes -r $dir" ;;
    jdupes-Q) echo "jdupes -r -Q $dir" ;;
    rmlint) echo "cd $scratch && rmlint -T df -o summary:/dev/null -o fdupes:/dev/null $dir" ;;
    rdfind) echo "rdfind -dryrun true -makeresultsfile false $dir" ;;
    floor) echo "$(printf '%q' "$FLOOR") $dir" ;;
    find) printf '%s\n' "find $dir -type f -printf '%s\\n'" ;;
    *) die "unknown tool $tool" ;;
  esac
}

tool_name() {
  case "$1" in
    twinferret) echo "twinferret" ;;
    fdupes) echo "fdupes -r" ;;
    jdupes) echo "jdupes -r" ;;
    jdupes-Q) echo "jdupes -r -Q" ;;
    rmlint) echo "rmlint" ;;
    rdfind) echo "rdfind" ;;
    floor) echo "floor" ;;
    find) echo "find walk" ;;
  esac
}

prepare_for() {
  case "$1" in
    warm) echo "true" ;;
    evicted) echo "vmtouch -q -e -m 1024G $(printf '%q' "$2")" ;;
    cold) echo "sync; echo 3 > /proc/sys/vm/drop_caches" ;;
    *) die "unknown mode $1" ;;
  esac
}

check_rmlint_clean() {
  local dir="$1"
  if [ -n "$(ls -A "$scratch")" ] || compgen -G "$dir/rmlint*" >/dev/null; then
    die "rmlint wrote files: $(ls -A "$scratch") $(ls "$dir"/rmlint* 2>/dev/null)"
  fi
}

machine_info() {
  local dir="$1"
  python3 - "$dir" "$RESULTS/machine.json" <<'EOF'
import json, os, platform, subprocess, sys
def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""
d, out = sys.argv[1], sys.argv[2]
cpu = sh("lscpu | sed -n 's/^Model name: *//p'") or sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2")
info = {
    "nproc": os.cpu_count(),
    "nproc_available": len(os.sched_getaffinity(0)),
    "cpu": cpu.strip(),
    "kernel": platform.release(),
    "memory_gib": round(os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30, 1),
    "fs": sh("df -T %s | awk 'NR==2 {print $2}'" % d),
    "device": sh("df %s | awk 'NR==2 {print $1}'" % d),
    "load_at_start": os.getloadavg(),
    "date": sh("date -Is"),
    "versions": {
        "hyperfine": sh("hyperfine --version"),
        "fdupes": sh("fdupes --version"),
        "jdupes": sh("jdupes --version | head -1"),
        "rmlint": "rmlint " + sh("rmlint --version 2>&1 | head -1 | sed 's/\\x1b\\[[0-9;]*m//g'"),
        "rdfind": sh("rdfind --version 2>&1 | head -1"),
    },
}
json.dump(info, open(out, "w"), indent=2)
EOF
}

dirs=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    dirs+=("$(cd "$arg" && pwd)")
  elif [ -d "$BENCHDATA/$arg" ]; then
    dirs+=("$(cd "$BENCHDATA/$arg" && pwd)")
  else
    die "no dataset $arg (make it with bench/gen.py, or pass a directory)"
  fi
done

commit="$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
git -C "$repo" diff --quiet HEAD 2>/dev/null || commit="$commit+dirty"
tf_env=""
[[ " $TOOLS " == *" twinferret "* ]] && tf_env="TWINFERRET=$TWINFERRET_SOURCE "
python3 - "$RESULTS/meta.json" "$commit" "$tf_env" "$TOOLS" "$MODES" "$HF_OPTS" "$CHECK" "${dirs[@]}" <<'EOF'
import json, os, shlex, sys
out, commit, tf_env, tools, modes, hf, check = sys.argv[1:8]
meta = json.load(open(out)) if os.path.exists(out) else {"runs": []}
meta["runs"].append({
    "command": "%sRESULTS=%s TOOLS=%s MODES=%s HF_OPTS=%s CHECK=%s bench/run.sh %s" % (
        tf_env, os.path.dirname(out), shlex.quote(" ".join(tools.split())), shlex.quote(modes),
        shlex.quote(hf), check, " ".join(sys.argv[8:])),
    "twinferret_commit": commit,
})
json.dump(meta, open(out, "w"), indent=2)
EOF

for dir in "${dirs[@]}"; do
  name="$(basename "$dir")"
  [ -f "$RESULTS/machine.json" ] || machine_info "$dir"
  [ -f "$dir.manifest.json" ] && cp "$dir.manifest.json" "$RESULTS/$name.manifest.json"

  for mode in $MODES; do
    if [ "$HYPERFINE" = 1 ]; then
      log "$name: hyperfine, $mode"
      args=()
      [ "$mode" = warm ] && args+=(--warmup 1)
      args+=(--prepare "$(prepare_for "$mode" "$dir")")
      for tool in $TOOLS; do
        args+=(-n "$(tool_name "$tool")" "$(tool_cmd "$tool" "$dir")")
      done
      # shellcheck disable=SC2086
      hyperfine --style basic $HF_OPTS "${args[@]}" \
        --export-json "$RESULTS/$name.$mode.json" --export-markdown "$RESULTS/$name.$mode.md" \
        >"$RESULTS/$name.$mode.log" 2>&1 || { tail -20 "$RESULTS/$name.$mode.log" >&2; die "hyperfine failed"; }
    fi
    check_rmlint_clean "$dir"
    if [ "$ROUNDS" -gt 0 ]; then
      log "$name: $ROUNDS interleaved rounds, $mode"
      rargs=()
      [ "$mode" = warm ] && rargs+=(--warmup 1)
      for tool in $TOOLS; do
        rargs+=("$(tool_name "$tool")=$(tool_cmd "$tool" "$dir")")
      done
      "$here/rounds.py" --rounds "$ROUNDS" --prepare "$(prepare_for "$mode" "$dir")" \
        --out "$RESULTS/$name.$mode.rounds.json" "${rargs[@]}" | tee "$RESULTS/$name.$mode.rounds.txt"
      check_rmlint_clean "$dir"
    fi
  done

  if [ "$RSS" = 1 ]; then
    log "$name: peak RSS (warm, one run each)"
    rss_json="$RESULTS/$name.rss.json"
    echo "{" >"$rss_json"
    first=1
    for tool in $TOOLS; do
      out="$RESULTS/$name.rss.$tool.txt"
      /usr/bin/time -v -o "$out" sh -c "$(tool_cmd "$tool" "$dir") >/dev/null 2>&1" || true
      kb="$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$out")"
      status="$(sed -n 's/^\tExit status: //p' "$out")"
      wall="$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out")"
      ((first)) || echo "," >>"$rss_json"
      first=0
      printf '  "%s": {"max_rss_kb": %s, "exit_status": %s, "wall": "%s"}' \
        "$(tool_name "$tool")" "${kb:-null}" "${status:-null}" "$wall" >>"$rss_json"
    done
    printf '\n}\n' >>"$rss_json"
    check_rmlint_clean "$dir"
  fi

  manifest="$dir.manifest.json"
  if [ "$CHECK" != 0 ] && [ -f "$manifest" ]; then
    log "$name: checking groups against the manifest"
    report="$RESULTS/$name.check.txt"
    : >"$report"
    for tool in $TOOLS; do
      [ "$CHECK" = all ] || [ "$tool" = twinferret ] || [ "$tool" = floor ] || continue
      case "$tool" in
        twinferret)
          res="$("$TWINFERRET" --json "$dir" 2>/dev/null | python3 "$here/check.py" --format twinferret "$manifest" 2>&1)" || true ;;
        floor)
          res="$(python3 - "$manifest" "$("$FLOOR" "$dir")" <<'EOF'
import json, sys
exp = json.load(open(sys.argv[1]))["expected"]
words = sys.argv[2].split()
got = dict(zip(words[::2], map(int, words[1::2])))
ok = (got["groups"], got["dupes"], got["reclaimable_bytes"]) == (exp["groups"], exp["dupes"], exp["reclaimable_bytes"])
print("%s: %s" % ("OK" if ok else "MISMATCH", sys.argv[2]))
EOF
)" ;;
        fdupes | jdupes | jdupes-Q | rmlint)
          res="$(sh -c "$(tool_cmd "$tool" "$dir" | sed 's|fdupes:/dev/null|fdupes|')" 2>/dev/null |
            python3 "$here/check.py" "$manifest" 2>&1)" || true ;;
        rdfind)
          res="$(python3 - "$manifest" "$(rdfind -dryrun true -makeresultsfile false "$dir" 2>&1 | sed -n 's/.*you have \([0-9]*\) files that are not unique.*/\1/p')" <<'EOF'
import json, sys
exp = json.load(open(sys.argv[1]))["expected"]
ok = sys.argv[2] == str(exp["files_in_groups"])
print("%s: %s files not unique, expected %d" % ("OK" if ok else "MISMATCH", sys.argv[2], exp["files_in_groups"]))
EOF
)" ;;
        find) continue ;;
      esac
      printf '%-14s %s\n' "$(tool_name "$tool")" "$res" | tee -a "$report" >&2
    done
    check_rmlint_clean "$dir"
  fi
done

log "results in $RESULTS; summary: python3 $here/summarise.py $RESULTS"
