#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel twice (optimised, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test suite in both,
# then runs the tests that use threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
jobs=$(nproc)

run_build() {   # run_build <dir> <sanitizer> <ctest label or empty> [command prefix for ctest...]
  local dir=$1 san=$2 filter=$3 type=Release target=all
  shift 3
  local prefix=("$@")
  # Sanitizer builds keep line numbers for their reports.
  if [ -n "$san" ]; then type=RelWithDebInfo; fi
  # The ThreadSanitizer build compiles only the test programs that use threads.
  if [ -n "$filter" ]; then target=nimbrel_threaded_tests; fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DNIMBREL_SANITIZE="$san" -DNIMBREL_BENCH=OFF
  cmake --build "$dir" -j "$jobs" --target $target
  if [ -n "$filter" ]; then
    "${prefix[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure -L "$filter"
  else
    "${prefix[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure
  fi
}

echo "== optimised build"
run_build build-release "" ""
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build (assertions and invariant checks on)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build-asan address ""
if grep -rqs 'NIMBREL_THREADED' tests; then
  echo "== ThreadSanitizer build (tests that use threads)"
  # ThreadSanitizer cannot map its shadow memory on kernels that randomise 32 bits of mmap
  # addresses: the tests run with address-space randomisation off.
  tsan_prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_prefix=(setarch "$(uname -m)" -R)
  fi
  TSAN_OPTIONS=halt_on_error=1 run_build build-tsan thread threads "${tsan_prefix[@]}"
fi
bash scripts/readme-check.sh
