#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Nimbrel and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_BENCH=OFF
cmake --build build-release -j "$(nproc)" --target nimbrel
exec ./build-release/app/nimbrel "$@"
