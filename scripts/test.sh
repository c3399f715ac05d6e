#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test suite in both,
# then runs the tests that use threads under ThreadSanitizer. The optimised build also runs
# every test program whole (all its tests in one process) and every benchmark once at its
# smallest size, and the commands of README.md. The tests run with a folder of the run as
# their TMPDIR and a token of the run in the names of their shared-memory objects
# (scripts/test-run.sh); the run fails when it leaves anything in that folder or in
# /dev/shm under a name with that token.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)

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
trap run_end EXIT
run_begin
echo "== the tests' temporary folder: $run_tmp; their shared-memory names carry $run_token"

configure() {   # configure <dir> <sanitizer> <build type> [cmake options...]
  local dir=$1 san=$2 type=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DNIMBREL_SANITIZE="$san" "$@" >/dev/null
}

# Each test program whole, all its tests in one process, as a user may run it; the log of
# one that fails is printed. Skipped tests are listed with their reasons.
run_programs_whole() {   # run_programs_whole <dir>
  local dir logs failed=0 log
  dir=$(cd "$1" && pwd)
  logs=$dir/whole-programs
  rm -rf "$logs"
  mkdir -p "$logs"
  find "$dir/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x -printf '%f\n' | sort |
    xargs -P "$jobs" -I{} sh -c 'cd "$1/tests" && timeout 1800 ./"$2" >"$3/$2.log" 2>&1 || : >"$3/$2.failed"' \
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
echo "== optimised tests"
time in_run ctest --test-dir build-release -j "$jobs" --output-on-failure
echo "== optimised test programs, each whole in one process"
time in_run run_programs_whole build-release
echo "== benchmarks, once each at their smallest size (not timed)"
time in_run run_benchmarks build-release

# Sanitizer builds (-O1 -g1, see CMakeLists.txt) run the assertions and invariant checks too
# (no NDEBUG).
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (assertions and invariant checks on)"
time {
  configure build-asan address RelWithDebInfo -DNIMBREL_BENCH=OFF
  cmake --build build-asan -j "$jobs"
}
echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests"
time ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  in_run ctest --test-dir build-asan -j "$jobs" --output-on-failure

if grep -rqs 'NIMBREL_THREADED' tests; then
  # The ThreadSanitizer build compiles only the test programs that use threads.
  echo "== ThreadSanitizer build (tests that use threads)"
  time {
    configure build-tsan thread RelWithDebInfo -DNIMBREL_BENCH=OFF
    cmake --build build-tsan -j "$jobs" --target nimbrel_threaded_tests
  }
  # ThreadSanitizer cannot map its shadow memory on kernels that randomise 32 bits of mmap
  # addresses: the tests run with address-space randomisation off.
  tsan_prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_prefix=(setarch "$(uname -m)" -R)
  fi
  echo "== ThreadSanitizer tests"
  time TSAN_OPTIONS=halt_on_error=1 in_run "${tsan_prefix[@]}" \
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure -L threads
fi

echo "== the commands of README.md"
in_run bash scripts/readme-check.sh
echo "== scripts/run.sh's start with a slow, a failing and a silent server, and a companion that cannot start"
in_run bash tests/scripts/run_start_check.sh
echo "== scripts/run.sh's end in a terminal: Ctrl-C, the terminal closed, quit"
in_run python3 tests/scripts/run_end_check.py

echo "== nothing left behind in the run's folder, nor in /dev/shm under the run's token"
run_check
