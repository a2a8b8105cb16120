#!/usr/bin/env bash
# Builds velmor and runs it on a bundled example in a scratch folder (run/<example>).
#   tools/run_example.sh [example]      default: design_3db_4_branch
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-design_3db_4_branch}"
[ -f "examples/$example/vlmdat.dat" ] || { echo "no example named '$example' in examples/" >&2; exit 2; }

tools/check_tools.sh
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-example --target velmor -j "$(nproc)" >/dev/null

folder="run/$example"
rm -rf "$folder"
mkdir -p "$folder"
cp "examples/$example/vlmdat.dat" "$folder/"
status=0
(cd "$folder" && ../../build-example/app/velmor) || status=$?
echo
echo "result files: $folder/vlms.dat (linear magnitudes), $folder/vlms_db.dat (dB)"
exit $status
