#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and the sanitizers and runs each for the given
# number of seconds, starting from the committed seed corpus (copied, so it stays as committed).
# Exits non-zero when a target finds a crash, a hang or a sanitizer report; the input that did it
# is kept in the build directory.
set -euo pipefail
seconds="${1:?usage: run.sh SECONDS BUILD_DIR}"
build="${2:?usage: run.sh SECONDS BUILD_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" > /dev/null
status=0
for corpus in "$here"/corpus/*/; do
  target="$(basename "$corpus")"
  work="$build/corpus/$target"
  mkdir -p "$work" "$build/findings"
  cp -n "$corpus"* "$work"/ 2>/dev/null || true
  echo "fuzzing $target for $seconds s"
  if ! (cd "$build/findings" && "$build/$target" -max_total_time="$seconds" -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=0 "$work" > "$build/findings/$target.log" 2>&1); then
    echo "$target found a fault:"
    grep -E "ERROR|SUMMARY|Test unit written" "$build/findings/$target.log" | head -5
    status=1
  fi
done
exit $status
