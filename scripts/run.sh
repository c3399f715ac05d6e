#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_BENCH=OFF
cmake --build build-run -j "$(nproc)" --target nimbrel
exec ./build-run/app/nimbrel "$@"
