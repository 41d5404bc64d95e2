#!/usr/bin/env bash
# Command round trips per second: N sequential WMI queries (connect, request, answer, close) to the
# daemon, logging at INFO to its file, and the same load on the leanest unix-socket server
# (uds_limit_server), in alternating rounds of one run. Prints the medians of both, and the median
# of the per-round ratios (each round's two runs are back to back, so a change of the machine's
# load between rounds moves both).
#
# Usage: bench/command_round_trip.sh [BUILD_DIR [N [ROUNDS]]]   (defaults: build 5000 11)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
n=${2:-5000}
rounds=${3:-11}
bench_bin="$build/bench"
# shellcheck source=command_daemon.sh
source "$(dirname "$0")/command_daemon.sh"
"$bench_bin/uds_limit_server" -t 3600 "$work/bare.sock" 2>/dev/null &
pids+=($!)
wait_for_socket "$work/bare.sock"

# One warm-up pass each, then alternating rounds so that a change of the machine's load touches both.
"$bench_bin/uds_load" -q -n 1000 "$work/command.sock" >/dev/null
"$bench_bin/uds_load" -q -n 1000 "$work/bare.sock" >/dev/null
: >"$work/daemon.txt"
: >"$work/bare.txt"
for _ in $(seq 1 "$rounds"); do
  "$bench_bin/uds_load" -q -n "$n" "$work/bare.sock" >>"$work/bare.txt"
  "$bench_bin/uds_load" -q -n "$n" "$work/command.sock" >>"$work/daemon.txt"
done

# The median of one field (rps or p50) over the rounds of a file.
median() {
  sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$1" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
daemon_rps=$(median "$work/daemon.txt" rps)
bare_rps=$(median "$work/bare.txt" rps)
daemon_p50=$(median "$work/daemon.txt" p50)
bare_p50=$(median "$work/bare.txt" p50)
log_lines=$(grep -c "Received wmi query" "$work/plugin.log" || true)
echo "round trips: $n sequential per round, $rounds rounds, medians; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "daemon (WMI, INFO log to file): $daemon_rps requests/s, p50 $daemon_p50 us ($log_lines query lines logged)"
echo "bare server (uds_limit_server): $bare_rps requests/s, p50 $bare_p50 us"
ratios=$(paste -d' ' <(sed -n 's/.*rps=\([0-9.]*\).*/\1/p' "$work/daemon.txt") \
  <(sed -n 's/.*rps=\([0-9.]*\).*/\1/p' "$work/bare.txt") | awk '{printf "%.3f\n", $1 / $2}' | sort -g)
echo "per-round ratios: $(echo $ratios)"
echo "$ratios" | awk '{a[NR]=$1} END {printf "ratio daemon/bare (median of rounds): %.2f\n", a[int((NR+1)/2)]}'
