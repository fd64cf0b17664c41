#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 60), side by
# side; fails on any finding (crash, sanitizer report, leak, timeout, OOM,
# broken invariant). Prints executions and coverage per target at the end.
#   fuzz/run.sh          # about a minute per target, as CI runs it
#   fuzz/run.sh 3600     # the long run
# Findings are written to build-fuzz/artifacts/; replay one with
#   build-fuzz/<target> build-fuzz/artifacts/<file>
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(bytes_fuzzer instance_fuzzer check_fuzzer li_lim_fuzzer)

missing=()
for package in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$build" -j"$(nproc)"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -A pids
for target in "${targets[@]}"; do
  # The committed seeds stay as they are; what the run finds goes to the
  # build's own corpus, which later runs start from.
  work="$build/corpus/$target"
  mkdir -p "$work"
  cp -n "$root/fuzz/corpus/$target/"* "$work/" 2>/dev/null || true
  max_len=4096
  [[ $target == instance_fuzzer ]] && max_len=32768  # room for tall matrices and fleets
  "$build/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len="$max_len" \
    -dict="$root/fuzz/instance.dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$work" >"$build/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if ! wait "${pids[$target]}"; then
    failed=1
    echo "== $target: FINDING"
    grep -E -A40 'ERROR|invariant violated|runtime error|SUMMARY' "$build/$target.log" | head -80 || tail -n 40 "$build/$target.log"
  fi
done

echo "== fuzzing, $seconds s per target"
for target in "${targets[@]}"; do
  log="$build/$target.log"
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(grep -oE 'cov: [0-9]+' <<<"$status" | grep -oE '[0-9]+' || echo "?")
  features=$(grep -oE 'ft: [0-9]+' <<<"$status" | grep -oE '[0-9]+' || echo "?")
  corpus=$(grep -oE 'corp: [0-9]+' <<<"$status" | grep -oE '[0-9]+' || echo "?")
  echo "$target: $execs execs ($rate/s), coverage $cov edges, $features features, corpus $corpus"
done

if ((failed)); then
  echo "findings in $build/artifacts:"
  ls -1 "$build/artifacts"
  exit 1
fi
