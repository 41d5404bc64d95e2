#!/usr/bin/env bash
# The cost of an error answer against a plain one: the daemon of BUILD_DIR answers, in alternating
# rounds, N WMI queries and N requests that are no HTTP (500 with the call stack, resolved by the
# frame resolver the first time and then from the frames kept by address). Prints per kind the
# median latency and the CPU time of the daemon and its children per answer, and the ratios.
#
# Usage: bench/error_answer.sh [BUILD_DIR [N [ROUNDS]]]   (defaults: build 2000 5)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
n=${2:-2000}
rounds=${3:-5}
load="$build/bench/error_answer_load"
# shellcheck source=command_daemon.sh
source "$(dirname "$0")/command_daemon.sh"
# CPU time of the daemon and of its children reaped so far, in clock ticks.
cpu() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$daemon/stat"; }
tick=$(getconf CLK_TCK)

before=$(cpu)
first=$("$load" "$work/command.sock" 1 garbage)
echo "first error answer (the resolver runs): ${first%% *}," \
  "daemon+children CPU $(( ($(cpu) - before) * 1000000 / tick )) us"
"$load" "$work/command.sock" 200 wmi >/dev/null
"$load" "$work/command.sock" 200 garbage >/dev/null
for kind in wmi garbage; do : >"$work/$kind.txt"; done
for _ in $(seq 1 "$rounds"); do
  for kind in wmi garbage; do
    before=$(cpu)
    line=$("$load" "$work/command.sock" "$n" "$kind")
    after=$(cpu)
    echo "$line cpu_us=$(( (after - before) * 1000000 / tick / n ))" >>"$work/$kind.txt"
  done
done

median() {
  sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$1" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
for kind in wmi garbage; do
  echo "$kind: median of $rounds rounds of $n: latency p50 $(median "$work/$kind.txt" p50_us) us," \
    "daemon+children CPU $(median "$work/$kind.txt" cpu_us) us per answer," \
    "$(median "$work/$kind.txt" answer_bytes) bytes"
done
awk -v a="$(median "$work/garbage.txt" p50_us)" -v b="$(median "$work/wmi.txt" p50_us)" \
  'BEGIN { printf "error answer / plain answer, latency p50: %.1fx\n", a / b }'
