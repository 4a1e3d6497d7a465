#!/bin/sh
# Runs each fuzz target for a bounded time, all at once, each on a fresh copy
# of its seed corpus; fails when one reports a crash, a hang, a leak or a
# sanitizer finding (the input is kept in RUN/<target>/crash/).
# Usage: fuzz/run.sh FUZZ_BUILD_DIR RUN_DIR SECONDS TARGET...
b=$(cd "$1" && pwd) || exit 1
mkdir -p "$2" && r=$(cd "$2" && pwd) || exit 1
secs=$3
shift 3
src=$(cd "$(dirname "$0")" && pwd)
for t in "$@"; do
  d=$r/$t
  rm -rf "$d" && mkdir -p "$d/corpus" "$d/crash" && cp "$src/corpus/$t"/* "$d/corpus/" || exit 1
  "$b/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$d/crash/" "$d/corpus" >"$d/log" 2>&1 &
  eval "pid_$t=$!"
done
st=0
for t in "$@"; do
  d=$r/$t
  eval "p=\$pid_$t"
  if wait "$p"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/log")
    echo "fuzz_$t: $runs runs in $secs s, corpus $(ls "$d/corpus" | wc -l) inputs, no finding"
  else
    echo "fuzz_$t: FAILED, the input is in $d/crash/"
    tail -n 40 "$d/log"
    st=1
  fi
done
exit $st
