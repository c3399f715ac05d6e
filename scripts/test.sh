#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test suite in both,
# then runs the tests that use threads under ThreadSanitizer. The optimised build also runs
# every test program whole (all its tests in one process) and every benchmark once at its
# smallest size, and the commands of README.md. The tests run with a folder of the run as
# their TMPDIR and a token of the run in the names of their shared-memory objects
# (scripts/test-run.sh); the run fails when it leaves anything in that folder or in
# /dev/shm under a name with that token.
#
# What waits and what computes run side by side, so that a machine with few cores is kept
# busy: the tests labelled "waits" (they run the gateway, its companion, a server, a shell or
# a display and wait on real time) run beside the others, more of them at a time than there
# are cores; the sanitizer builds compile in the background at a low priority (nice) while
# the optimised build's tests run (and the ThreadSanitizer build while the AddressSanitizer
# tests run), taking only the processor time those leave; the checks of the run command
# wait in the background too. Each of these prints its output, its wall
# and its CPU time when it is collected, and its status counts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)
# Tests that mostly wait: this many at a time.
wait_jobs=$((3 * jobs))

echo "== every C++ file follows .clang-format"
bash scripts/format-check.sh

# The compiler cache lives outside the checkout, in ccache's own place (~/.cache/ccache, or
# what the user's ccache configuration says), so that repeated runs on one machine are fast;
# paths are taken relative to the checkout, so that another clone hits the same entries.
# Depend mode takes the headers from the compiler's own dependency output instead of running
# the preprocessor on a miss; precompiled headers need the sloppiness below.
export CCACHE_BASEDIR=$PWD
export CCACHE_NOHASHDIR=1
export CCACHE_DEPEND=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# What each phase cost: wall time and the CPU time of everything it ran.
TIMEFORMAT='   (%R s wall, %U s user, %S s sys)'

# The run's own temporary folder and token; both go when the script ends, however it ends.
source scripts/test-run.sh

# Phases in the background: "name:pid" each, their output in $run_logs/<name>.log.
background=()
run_logs=""
# bg <name> <command...>: starts a phase in the background (its wall and CPU time at the end
# of its output).
bg() {
  local name=$1
  shift
  { time "$@"; } >"$run_logs/$name.log" 2>&1 &
  background+=("$name:$!")
}
# collect <name>: waits for a background phase, prints its output and fails when it failed
# (once: a phase collected again only gives its status).
declare -A collected=()
collect() {
  local entry status=0 i
  if [ -n "${collected[$1]:-}" ]; then return "${collected[$1]}"; fi
  for i in "${!background[@]}"; do
    entry=${background[$i]}
    [ "${entry%%:*}" = "$1" ] || continue
    wait "${entry#*:}" || status=$?
    unset "background[$i]"
    collected[$1]=$status
    cat "$run_logs/$1.log"
    if [ "$status" != 0 ]; then echo "== $1 failed (status $status)"; fi
    return "$status"
  done
  echo "== no background phase $1"
  return 1
}
# await <mark> <name>: waits until the background phase <name> has made the file <mark> in
# $run_logs, or has ended (then it is collected: a phase that failed fails the run).
await() {
  local entry pid=""
  for entry in "${background[@]}"; do
    if [ "${entry%%:*}" = "$2" ]; then pid=${entry#*:}; fi
  done
  while [ ! -e "$run_logs/$1" ]; do
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
      collect "$2"
      return
    fi
    sleep 1
  done
}
# Ends what a failed or interrupted run left in the background, and each one's processes.
end_background() {
  local entry
  for entry in "${background[@]}"; do end_tree "${entry#*:}"; done
}
end_tree() {   # end_tree <pid>: SIGTERM to the process and to everything below it
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do end_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}
trap 'end_background; run_end' EXIT
run_begin
run_logs=$run_tmp.logs
mkdir -p "$run_logs"
trap 'end_background; run_end; rm -rf "$run_logs"' EXIT
echo "== the tests' temporary folder: $run_tmp; their shared-memory names carry $run_token"

configure() {   # configure <dir> <sanitizer> <build type> [cmake options...]
  local dir=$1 san=$2 type=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DNIMBREL_SANITIZE="$san" "$@" >/dev/null
}

# run_tests <dir> [ctest options...]: the tests of a build in two ctest runs side by side:
# those labelled "waits" wait_jobs at a time, the others jobs at a time, each run through
# the command in the array ctest_prefix, if any. Each run's output is printed once both have
# ended; fails when either failed.
ctest_prefix=()
run_tests() {
  local dir=$1 status=0 waits
  shift
  "${ctest_prefix[@]}" ctest --test-dir "$dir" -j "$wait_jobs" --output-on-failure -L waits "$@" \
    >"$run_logs/ctest-waits.log" 2>&1 &
  waits=$!
  "${ctest_prefix[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure -LE waits "$@" \
    >"$run_logs/ctest-others.log" 2>&1 || status=1
  wait "$waits" || status=1
  echo "-- the tests that wait, $wait_jobs at a time:"
  cat "$run_logs/ctest-waits.log"
  echo "-- the others, $jobs at a time:"
  cat "$run_logs/ctest-others.log"
  return $status
}

# Each test program whole, all its tests in one process, as a user may run it; the log of
# one that fails is printed. Skipped tests are listed with their reasons. With "waits", the
# programs whose tests are labelled so (tests/CMakeLists.txt), all at once; with "others",
# the rest, jobs at a time.
run_programs_whole() {   # run_programs_whole <dir> waits|others
  local dir=$1 which=$2 logs failed=0 log parallel=$jobs programs waiting
  dir=$(cd "$dir" && pwd)
  logs=$dir/whole-programs-$which
  rm -rf "$logs"
  mkdir -p "$logs"
  programs=$(find "$dir/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x -printf '%f\n' | sort)
  waiting=$(find "$dir/tests" -maxdepth 1 -name 'test_*_waits.cmake' -printf '%f\n' | sed 's/_waits\.cmake$//' | sort)
  if [ "$which" = waits ]; then
    programs=$(comm -12 <(printf '%s\n' "$programs") <(printf '%s\n' "$waiting"))
    parallel=$(printf '%s\n' "$programs" | wc -l)
  else
    programs=$(comm -23 <(printf '%s\n' "$programs") <(printf '%s\n' "$waiting"))
  fi
  printf '%s\n' "$programs" | { grep . || true; } |
    xargs -r -P "$parallel" -I{} sh -c 'cd "$1/tests" && timeout 1800 ./"$2" >"$3/$2.log" 2>&1 || : >"$3/$2.failed"' \
      sh "$dir" {} "$logs"
  for log in "$logs"/*.log; do
    if [ -e "${log%.log}.failed" ]; then
      echo "== $(basename "$log" .log) fails when run whole:"
      cat "$log"
      failed=1
    fi
  done
  echo "   skipped, with their reasons:"
  awk '/^\[ RUN      \]/ { test = $4 } /: Skipped$/ { getline reason; print "     " test ": " reason }' "$logs"/*.log
  return $failed
}

# Every benchmark once, at the smallest size of each of its series (the first instance of a
# benchmark whose arguments differ only in the first number), with the shortest measuring
# time: not timed, but a benchmark that aborts fails the run.
run_benchmarks() {   # run_benchmarks <dir>
  local dir bench names filter
  dir=$(cd "$1" && pwd)
  for bench in "$dir"/bench/*_bench; do
    names=$("$bench" --benchmark_list_tests | awk -F/ '{
      key = $1; sized = 0
      for (i = 2; i <= NF; i++) {
        part = $i
        if (!sized && part ~ /^([A-Za-z_]+:)?[0-9]+$/) { part = "*"; sized = 1 }
        key = key "/" part
      }
      if (!(key in seen)) { seen[key] = 1; print }
    }')
    filter="^($(printf '%s\n' "$names" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
    echo "-- $(basename "$bench")"
    (cd "$dir/bench" && "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.000001)
  done
}

echo "== optimised build, with the benchmarks"
time {
  configure build-release "" Release -DNIMBREL_BENCH=ON
  cmake --build build-release -j "$jobs"
}

# Beside the optimised build's tests, in the background: the checks of the run command (they
# wait on the programs they start, and build build-run from the compiler cache the optimised
# build filled); and the sanitizer builds at a low priority.
run_commands() {
  echo "== the commands of README.md"
  in_run bash scripts/readme-check.sh
  echo "== scripts/run.sh's start with a slow, a failing and a silent server, and a companion that cannot start"
  in_run bash tests/scripts/run_start_check.sh
  echo "== scripts/run.sh's end in a terminal: Ctrl-C, the terminal closed, quit, the run command killed"
  in_run python3 tests/scripts/run_end_check.py
}
bg run-commands run_commands
threaded=""
if grep -rqs 'NIMBREL_THREADED' tests; then threaded=1; fi
sanitizer_builds() {
  # Sanitizer builds (-O1 -g1, see CMakeLists.txt) run the assertions and invariant checks
  # too (no NDEBUG).
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (assertions and invariant checks on), in the background"
  configure build-asan address RelWithDebInfo -DNIMBREL_BENCH=OFF
  nice -n 10 cmake --build build-asan -j "$jobs"
  : >"$run_logs/asan-built"
  if [ -n "$threaded" ]; then
    # The ThreadSanitizer build compiles only the test programs that use threads.
    echo "== ThreadSanitizer build (tests that use threads), in the background"
    configure build-tsan thread RelWithDebInfo -DNIMBREL_BENCH=OFF
    nice -n 10 cmake --build build-tsan -j "$jobs" --target nimbrel_threaded_tests
  fi
}
bg sanitizer-builds sanitizer_builds

echo "== optimised tests"
time in_run run_tests build-release
echo "== optimised test programs, each whole in one process (those that wait in the background)"
bg whole-programs-waits in_run run_programs_whole build-release waits
time in_run run_programs_whole build-release others
echo "== benchmarks, once each at their smallest size (not timed)"
time in_run run_benchmarks build-release
echo "== optimised test programs that wait, each whole in one process"
collect whole-programs-waits

# The ThreadSanitizer build goes on in the background during these tests.
await asan-built sanitizer-builds
echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests"
time ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  in_run run_tests build-asan

collect sanitizer-builds
if [ -n "$threaded" ]; then
  # ThreadSanitizer cannot map its shadow memory on kernels that randomise 32 bits of mmap
  # addresses: the tests run with address-space randomisation off.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    ctest_prefix=(setarch "$(uname -m)" -R)
  fi
  echo "== ThreadSanitizer tests"
  time TSAN_OPTIONS=halt_on_error=1 in_run run_tests build-tsan -L threads
  ctest_prefix=()
fi

echo "== the checks of the run command (in the background since the optimised build)"
collect run-commands

echo "== nothing left behind in the run's folder, nor in /dev/shm under the run's token"
run_check
