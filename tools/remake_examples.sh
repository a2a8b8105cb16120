#!/usr/bin/env bash
# Remakes the bundled designs of examples/ with `velmor design`, each with the options that
# examples/index.tsv gives it, then the README's generated parts (tools/readme.py --write).
# The designs are deterministic: any thread count gives the same files.
#   tools/remake_examples.sh [build folder] [example ...]      default: build, every example
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
velmor="$build/app/velmor"
[ -x "$velmor" ] || { echo "no $velmor: build the program first" >&2; exit 2; }
threads="${VELMOR_THREADS:-4}"
status=0
while IFS=$'\t' read -r folder what options; do
  case "$folder" in ''|'#'*) continue ;; esac
  if [ $# -gt 0 ] && [[ " $* " != *" $folder "* ]]; then continue; fi
  echo "== $folder: velmor design $options"
  # shellcheck disable=SC2086  # the options are words
  "$velmor" design $options --out "examples/$folder" --threads "$threads" || { status=1; echo "!! $folder does not meet its requirements"; }
done < examples/index.tsv
echo "now: VELMOR_UPDATE_GOLDENS=1 $build/tests/golden/golden_tests --gtest_filter='*example*' and /usr/bin/python3 tools/readme.py --write --build $build"
exit $status
