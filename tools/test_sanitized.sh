#!/usr/bin/env bash
# Builds everything from scratch with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test; any sanitizer report aborts its test program and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/check_tools.sh
rm -rf build-sanitize
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)"
ctest --preset sanitize -j "$(nproc)"
