#!/usr/bin/env bash
# demo_follow_interrupt.sh DEMO: runs DEMO --no-build --follow in a process group of its own, as a
# terminal runs it, and once it follows, interrupts the whole group as Ctrl-C does. The demo must
# then send the shutdown, show its answer and end with status 0.
set -uo pipefail
demo=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
set -m
"$demo" --no-build --follow >"$out" 2>&1 &
pid=$!
set +m
for _ in $(seq 1 1200); do
  grep -q "following:" "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "following:" "$out" || { cat "$out"; echo "FAIL: the demo never came to follow"; exit 1; }
sleep 1
kill -INT -- "-$pid"
wait "$pid"
status=$?
sed -n '/== shutdown/,$p' "$out"
[ "$status" = 0 ] || { echo "FAIL: the demo exited with status $status"; exit 1; }
grep -q "^STOP NOW" "$out" || { echo "FAIL: no answer to the shutdown shown"; exit 1; }
grep -q "plugin exited with status 0" "$out" || { echo "FAIL: the plugin did not exit with 0"; exit 1; }
