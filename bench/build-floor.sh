#!/usr/bin/env bash
# Builds the floor tool into build/bench/floor (or $FLOOR_BUILD/floor).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${FLOOR_BUILD:-$here/../build/bench}"
mkdir -p "$out"
g++ -O2 -std=c++23 -Wall -Wextra -Wpedantic -Wshadow -o "$out/floor" "$here/floor.cpp" -lxxhash -pthread
echo "$(cd "$out" && pwd)/floor"
