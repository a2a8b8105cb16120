#!/usr/bin/env bash
# Runs velmor on every bundled example under valgrind's memcheck: any invalid access, use of
# an undefined value or leak fails the run. The results must match a run without valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
command -v valgrind >/dev/null 2>&1 || extra+=(valgrind)
tools/check_tools.sh "${extra[@]}"

# VELMOR_PROGRAM names a velmor already built (continuous integration passes the tested one);
# otherwise one is built with debugging information.
program="${VELMOR_PROGRAM:-}"
if [ -z "$program" ]; then
  cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build build-valgrind --target velmor -j "$(nproc)" >/dev/null
  program="$(pwd)/build-valgrind/app/velmor"
fi

for description in examples/*/vlmdat.dat; do
  example="$(basename "$(dirname "$description")")"
  for mode in plain memcheck; do
    folder="build-valgrind/run/$example/$mode"
    rm -rf "$folder" && mkdir -p "$folder" && cp "$description" "$folder/"
  done
  (cd "build-valgrind/run/$example/plain" && "$program" >console.txt)
  (cd "build-valgrind/run/$example/memcheck" &&
    valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
      "$program" >console.txt) || { echo "valgrind: $example failed" >&2; exit 1; }
  for file in console.txt vlms.dat vlms_db.dat; do
    cmp "build-valgrind/run/$example/plain/$file" "build-valgrind/run/$example/memcheck/$file"
  done
  echo "valgrind: $example clean"
done
