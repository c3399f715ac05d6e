#!/bin/bash
# The gateway benchmark (cloud_sync_bench) of another commit beside this checkout's, in one run:
# builds the benchmark at that commit in a temporary worktree (only its target, with the
# compiler cache), then runs the binaries alternately, so that a busy machine weighs on all
# of them alike, and prints each run's CPU per tick and the ratios of the medians. With
# --syscalls it also counts the system calls of one run of each (strace -c, the benchmark's
# own thread; the test cloud server is another process) per tick.
#
#   bench/compare_commits.sh [--runs N] [--hours H] [--syscalls] [--this-bench] <commit> [<benchmark binary>...]
#
# The binaries after the commit are compared too (default: build-release/bench/cloud_sync_bench
# of this checkout); the first is the reference of the ratios. --this-bench builds the other
# commit's code with this checkout's benchmark source (bench/cloud_sync_bench.cpp), so that
# both run the same session (its source must build against that commit's code). A developer's
# tool: CI does not run it (it times, and it builds another commit).
#
# A tick's CPU swings by a fifth or more between runs on a busy machine, so small differences
# need many runs (and the paired ratios of each round). Where the C library's heap trimming
# is costly, the heap growing and shrinking again for every message's packer state can be
# most of a tick and most of its noise; GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864
# in the environment turns it off for the runs, so that the rest shows.
set -euo pipefail

runs=5
hours=1
syscalls=0
this_bench=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --hours) hours=$2; shift 2 ;;
    --syscalls) syscalls=1; shift ;;
    --this-bench) this_bench=1; shift ;;
    -*) echo "compare_commits: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ]; then
  sed -n '2,21s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
commit=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
others=("$@")
[ ${#others[@]} -gt 0 ] || others=("$here/build-release/bench/cloud_sync_bench")
for b in "${others[@]}"; do
  [ -x "$b" ] || { echo "compare_commits: no benchmark binary $b" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-compare.XXXXXX")
tree=$work/tree
cleanup() {
  git -C "$here" worktree remove --force "$tree" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

git -C "$here" worktree add --detach "$tree" "$commit" >/dev/null
[ $this_bench = 0 ] || cp "$here/bench/cloud_sync_bench.cpp" "$tree/bench/cloud_sync_bench.cpp"
export CCACHE_BASEDIR=$tree CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
echo "building cloud_sync_bench at $(git -C "$tree" log -1 --format='%h %s' | cut -c1-80)"
[ $this_bench = 0 ] || echo "  with this checkout's bench/cloud_sync_bench.cpp"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_SANITIZE= -DNIMBREL_BENCH=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$tree/build" -j 4 --target cloud_sync_bench >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }

# The binaries, the commit's first; each reads the test data of its own source tree.
binaries=("$tree/build/bench/cloud_sync_bench" "${others[@]}")
names=("$(git -C "$here" rev-parse --short "$commit")")
for b in "${others[@]}"; do names+=("$b"); done
filter="BM_GatewaySession/$hours/"

# One run: CPU per tick of the first hour (µs) and changes sent.
one_run() {
  "$1" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
r = json.load(sys.stdin)["benchmarks"][0]
if r.get("error_occurred"):
    sys.exit("the benchmark failed: " + r.get("error_message", ""))
print("%.1f %d" % (r["tick_us_first_hour"], r["changes"]))'
}

declare -a ticks
count=${#binaries[@]}
for ((run = 1; run <= runs; ++run)); do
  # Each round starts with the next binary, so that none always runs first or last.
  for ((k = 0; k < count; ++k)); do
    i=$(((run - 1 + k) % count))
    out=$(one_run "${binaries[$i]}")
    read -r us changes <<<"$out"
    ticks[i]+="$us "
    printf 'run %d  %-60s %8s us/tick  %s changes\n' "$run" "${names[$i]}" "$us" "$changes"
  done
done

echo "CPU per tick (the ticks' own thread): median, ratio of the medians to the first, and median"
echo "of the ratios to the first within each round:"
for i in "${!binaries[@]}"; do
  printf '%s\n' "${ticks[$i]}"
done | python3 -c '
import statistics, sys
names = sys.argv[1:]
runs = [[float(x) for x in line.split()] for line in sys.stdin]
medians = [statistics.median(r) for r in runs]
for name, r, m in zip(names, runs, medians):
    paired = statistics.median(b / a for a, b in zip(runs[0], r))
    print("  %-60s %8.1f us/tick  %.3f  %.3f" % (name, m, m / medians[0], paired))' "${names[@]}"

if [ $syscalls = 1 ]; then
  command -v strace >/dev/null || { echo "strace is not installed: no system call counts"; exit 0; }
  ticks_per_hour=28800
  echo "system calls per tick (strace -c, the benchmark's main thread, harness included):"
  for i in "${!binaries[@]}"; do
    strace -c -o "$work/strace.$i" "${binaries[$i]}" --benchmark_filter="$filter" >/dev/null 2>&1 || true
    echo "  ${names[$i]}:"
    awk -v n=$((ticks_per_hour * hours)) '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
        printf "    %-16s %8.3f\n", $NF, $4 / n }' "$work/strace.$i" | sort -k2 -nr | head -8
  done
fi
