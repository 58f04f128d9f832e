#!/usr/bin/env bash
# Runs test shards again and again on a few pinned cores with busy loops beside them, the way a
# small CI machine in a busy moment runs them, and reports every failure with its output.
#
#   scripts/flake-hunt.sh [runs] [build folder]
#
# RUNS (default 20) rounds of the CTest entries matching HUNT_TESTS (default the feature, app and
# api shards) run with `ctest -j <cores + 2>` (what `make test` runs on that many cores) under
# `taskset -c HUNT_CORES` (default 0,1), while HUNT_LOOPS (default 2) busy loops spin on the same
# cores. Each round's output is kept in HUNT_OUT (default <build>/flake-hunt)/round-<n>/, so hunts
# on other cores can share one build with folders of their own; the last lines summarise the
# rounds and the entries that failed.
set -uo pipefail
runs=${1:-20}
build=${2:-build/default}
cores=${HUNT_CORES:-0,1}
loops=${HUNT_LOOPS:-2}
pattern=${HUNT_TESTS:-'^(features|app|api)_tests'}
ncores=$(awk -F, '{print NF}' <<<"$cores")

cd "$(dirname "$0")/.." || exit 2
[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests built in $build (run make build first)"; exit 2; }
out=$(realpath -m "${HUNT_OUT:-$build/flake-hunt}")
rm -rf "$out"
mkdir -p "$out"

pids=()
stop_loops() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap stop_loops EXIT
for _ in $(seq "$loops"); do
    taskset -c "$cores" sh -c 'while :; do :; done' &
    pids+=($!)
done

failed_rounds=0
for round in $(seq "$runs"); do
    dir="$out/round-$round"
    mkdir -p "$dir"
    started=$(date +%s)
    (cd "$build" && QT_QPA_PLATFORM=offscreen taskset -c "$cores" \
        ctest -R "$pattern" -j "$((ncores + 2))" --output-on-failure --timeout 600 --no-tests=error \
        --output-log "$dir/ctest.log" >"$dir/summary.txt" 2>&1)
    rc=$?
    took=$(( $(date +%s) - started ))
    fails=$(sed -n '/The following tests FAILED:/,$p' "$dir/summary.txt" | grep -E '^\s+[0-9]+ - ' | sed 's/^\s*//')
    if [ "$rc" -ne 0 ]; then
        failed_rounds=$((failed_rounds + 1))
        echo "round $round: FAILED in ${took}s: $(tr '\n' ';' <<<"$fails")"
        grep -E '^\[  FAILED  \]|Failure$|SegFault|Timeout' "$dir/ctest.log" | sort -u | head -20 | sed 's/^/    /'
    else
        echo "round $round: passed in ${took}s"
    fi
done
echo "flake hunt: $runs rounds on cores $cores with $loops busy loops, $failed_rounds with a failure"
[ "$failed_rounds" -eq 0 ]
