#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for a while, one at a
# time, at the lowest priority.
#   [TIMEOUT=S] scripts/fuzz.sh [SECONDS] [TARGET...]     (default 300 seconds each, every target)
# TIMEOUT: seconds one input may take before it counts as a finding (default 10; raise it on a
# machine so loaded that a process at nice 19 can stall for that long).
# Needs clang-14 and libclang-rt-14-dev (installed here when missing); not part of test.sh.
# A target X_fuzz starts from tests/fuzz/X_corpus (and the golden scripts for the script
# target), uses tests/fuzz/X.dict when it exists, and grows its working corpus in
# build-fuzz/corpus/X_fuzz. Crash, leak and time-out inputs land in build-fuzz/findings/;
# after the fix, copy each into tests/fuzz/X_corpus/ as a regression case (the test command
# runs every corpus file). Each run appends a line to build-fuzz/fuzz-runs.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-300}
shift || true
for p in clang-14 libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
    break
  fi
done
# -O1 with line tables only: what libFuzzer needs for speed and stack traces, at about half
# the compile time of a full optimised debug build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DCMAKE_CXX_COMPILER=clang++-14 -DWINDRELLE_FUZZ=ON -DWINDRELLE_TESTS=OFF -DWINDRELLE_BENCH=OFF \
  >/dev/null
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
nice -n 19 cmake --build build-fuzz -j2 --target "${targets[@]}"
mkdir -p build-fuzz/findings

# Longest input per target: scripts and their expressions must be able to grow long.
max_len() {
  case "$1" in
    script_run_fuzz) echo 20000 ;;
    compiler_fuzz) echo 8192 ;;
    dbf_fuzz|wave_reader_fuzz) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
  base=${target%_fuzz}
  corpus="$root/build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  seeds=("$root/tests/fuzz/${base}_corpus")
  [[ $target == script_run_fuzz ]] && seeds+=("$root/tests/scripts")
  dict=()
  [[ -f tests/fuzz/$base.dict ]] && dict=("-dict=$root/tests/fuzz/$base.dict")
  log="$root/build-fuzz/$target.log"
  status=0
  # The targets change into their own temporary directories: every path here is absolute.
  nice -n 19 "$root/build-fuzz/$target" "${dict[@]}" -max_total_time="$seconds" \
    -max_len="$(max_len "$target")" -timeout="${TIMEOUT:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/findings/$target-" "$corpus" "${seeds[@]}" \
    >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  result=$([[ $status -eq 0 ]] && echo "no finding" || echo "FINDING (exit $status, see $log)")
  printf '%s %s %ss runs=%s cov=%s corpus=%s %s\n' "$(date -u +%FT%TZ)" "$target" "$seconds" \
    "$runs" "$cov" "$(ls "$corpus" | wc -l)" "$result" | tee -a build-fuzz/fuzz-runs.txt
done
