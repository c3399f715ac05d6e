#!/usr/bin/env bash
# Fails when a C++ source or header of the project is not as clang-format lays it out by
# .clang-format; names the files and the first lines that differ. `clang-format -i` on a
# named file mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
report=$(clang-format --dry-run "${files[@]}" 2>&1 || true)
if [ -n "$report" ]; then
  echo "These files drift from .clang-format (run clang-format -i on them):"
  printf '%s\n' "$report" | grep -- '-Wclang-format-violations' | cut -d: -f1 | sort -u | sed 's/^/  /'
  printf '%s\n' "$report" | head -40
  exit 1
fi
echo "   ${#files[@]} files follow .clang-format"
