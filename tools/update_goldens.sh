#!/usr/bin/env bash
# Regenerates the frozen outputs in tests/golden/ from the program as it now is. Run it only for
# a change of the output that is meant and reviewed; then look at `git diff tests/golden` before
# committing.
#   tools/update_goldens.sh [build folder]      default: build-golden
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-golden}"
tools/check_tools.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target golden_tests velmor -j 4 >/dev/null
VELMOR_UPDATE_GOLDENS=1 "$build/tests/golden/golden_tests" --gtest_brief=1
git status --short tests/golden
