#!/usr/bin/env bash
# Builds velmor and runs it on a bundled design in a scratch folder (run/<example>): first a bare
# run, the legacy program as it always was (15 modes, 32-bit), then the converged engine at 1e-4
# on the same design; then the figures of both over the band the design was made for.
#   tools/run_example.sh [example]      default: design_3db_4_branch
set -euo pipefail
cd "$(dirname "$0")/.."
example="${1:-design_3db_4_branch}"
[ -f "examples/$example/vlmdat.dat" ] || { echo "no example named '$example' in examples/" >&2; exit 2; }
build="${VELMOR_BUILD:-build-example}"

if [ -z "${VELMOR_BUILD:-}" ]; then
  tools/check_tools.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target velmor -j "$(nproc)" >/dev/null
fi
case "$build" in
  /*) velmor="$build/app/velmor" ;;
  *) velmor="$(pwd)/$build/app/velmor" ;;
esac

folder="${VELMOR_RUN_DIR:-run}/$example"
rm -rf "$folder"
mkdir -p "$folder/converged"
cp "examples/$example/vlmdat.dat" "examples/$example/design.toml" "$folder/"
cp "examples/$example/design.toml" "$folder/converged/"
status=0
(cd "$folder" && "$velmor" --csv legacy.csv) || status=$?
echo
echo "result files: $folder/vlms.dat (linear magnitudes), $folder/vlms_db.dat (dB)"
(cd "$folder/converged" && "$velmor" --description design.toml --accuracy 1e-4 --csv ../converged.csv 2>/dev/null) ||
  status=$?
echo
echo "the design $example, two engines:"
tools/band_figures.py "$folder/design.toml" \
  "converged engine (velmor --accuracy 1e-4):=$folder/converged.csv" \
  "legacy engine (a bare velmor: 15 modes, 32-bit):=$folder/legacy.csv"
echo "The converged figures are those the design was made and checked with (design.txt); the legacy"
echo "engine keeps the legacy program's accuracy, a few tenths of a dB here."
exit $status
