#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time, starting from the seed
# corpus in fuzz/corpus/<target>. A crash, a hang (one input running longer than the timeout),
# a sanitizer report, a leak or a broken expectation of a target stops it with a non-zero status
# and fails the run; the input that caused it is left in build-fuzz/artifacts/.
#   tools/fuzz.sh [seconds per target]      default: 60
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

extra=()
command -v clang++ >/dev/null 2>&1 || extra+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || extra+=(libclang-rt-14-dev)
tools/check_tools.sh "${extra[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target whole_run_fuzz read_formatted_fuzz read_free_real_fuzz named_description_fuzz command_line_fuzz

mkdir -p build-fuzz/artifacts
for target in whole_run read_formatted read_free_real named_description command_line; do
  corpus="build-fuzz/corpus/$target"  # new inputs go here; the seed corpus stays as it is
  mkdir -p "$corpus"
  echo "fuzzing $target for $seconds s"
  # The command line's parsers print usage and errors on every run: their output is not the log's.
  quiet=()
  [ "$target" = command_line ] && quiet=(-close_fd_mask=3)
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=2048 \
    -print_final_stats=1 "${quiet[@]}" -artifact_prefix="build-fuzz/artifacts/$target-" "$corpus" "fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1 \
    || { tail -n 60 "build-fuzz/$target.log" >&2; echo "fuzzing $target failed (log: build-fuzz/$target.log)" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$target.log" || true
done
