#!/usr/bin/env bash
# Runs every fuzz target for a while, one after the other.
#   fuzz/run.sh <build-dir> [seconds-per-target] [target...]
# Each target starts from its committed corpus (fuzz/corpus/<target>) and keeps what it
# finds in <build-dir>/fuzz-work/<target>; a crash leaves its input in
# <build-dir>/fuzz-work/crashes/ and makes this script fail.
set -u
build=${1:?usage: fuzz/run.sh <build-dir> [seconds] [target...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : $# ))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(song_image sequencer render events plugin_midi)

work="$build/fuzz-work"
mkdir -p "$work/crashes"
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$here/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "$work/$t" "$here/corpus/$t" \
      -max_total_time="$seconds" -max_len=16384 -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/crashes/$t-" 2>"$work/$t.log"; then
    failed+=("$t")
    grep -E "ERROR|SUMMARY|runtime error" "$work/$t.log" | head -5
    echo "   log: $work/$t.log"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$t.log" | sed 's/^/   /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $work/crashes/)"
  exit 1
fi
echo "fuzz: all targets ran clean"
