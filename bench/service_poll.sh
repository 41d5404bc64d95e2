#!/usr/bin/env bash
# CPU per poll of the service watcher against a real systemd with many units: a private manager
# (tests/support/real/real-parts) over N oneshot services that stay active, the daemon inside its
# namespace polling every second for P polls, then P runs of `systemctl --all` alone in the same
# namespace. Prints, per poll and per listing, the CPU of the daemon with its children and of
# the manager.
#
# Usage: bench/service_poll.sh [BUILD_DIR [N [P]]]   (defaults: build 200 30; needs root)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${1:-build}" && pwd)
n=${2:-200}
polls=${3:-30}
real=$PWD/tests/support/real/real-parts
work=$(mktemp -d /tmp/service-poll-bench.XXXXXX)
peer_pid=""
cleanup() {
  "$real" stop "$work/ns" 2>/dev/null || true
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/units" "$work/ns"

wants=""
for i in $(seq -w 1 "$n"); do
  printf '[Unit]\nDescription=Bench unit %s\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n' \
    "$i" > "$work/units/bench-$i.service"
  wants+=" bench-$i.service"
done
printf '[Unit]\nDescription=Bench units\nWants=%s\n' "$wants" > "$work/units/bench.target"
manager=$("$real" start "$work/ns" --units "$work/units" --target bench.target --owner $$)
services=$("$real" run "$work/ns" systemctl --all --no-pager --no-legend --type=service | wc -l)

hz=$(getconf CLK_TCK)
# CPU of a process in ms: itself, or with the children it has reaped (with_children=1).
cpu_ms() {
  local f
  read -r -a f < <(sed 's/^.*) //' "/proc/$1/stat")
  # After the command name: utime is field 12, stime 13, cutime 14, cstime 15 (counted from 1).
  local ticks=$((f[11] + f[12]))
  [ "${2:-0}" = 1 ] && ticks=$((ticks + f[13] + f[14]))
  echo $((ticks * 1000 / hz))
}

cat > "$work/cfg.json" <<JSON
{"pluginPath":{"shutdown":"/vexmoors/shutdown","wmi":"/vexmoors/wmi","reloadConfig":"/vexmoors/config/refresh"},
 "agentPath":{"data":"/vexmoors/data"},"logLevel":"DEBUG",
 "events":[{"name":"services","type":"service","brokerPath":"/asset/service","pluginPaths":["/p/service"],
            "api":{"pollingIntervalInSec":1}}]}
JSON
"$build/tools/agent-peer/agent-peer" serve --events "$work/events.sock" --logger "$work/logger.sock" --quiet &
peer_pid=$!
for _ in $(seq 500); do [ -S "$work/logger.sock" ] && break; sleep 0.02; done

cycles() { grep -c "Received event in default" "$work/plugin.log" 2>/dev/null || true; }
"$real" run "$work/ns" "$build/platform-viduvuda-ravadi" "$work/cfg.json" "$work/plugin.log" \
  "$work/command.sock" "$work/events.sock" "$work/logger.sock" &
nsenter_pid=$!
daemon=""
for _ in $(seq 500); do
  daemon=$(tr -d ' ' < "/proc/$nsenter_pid/task/$nsenter_pid/children" 2>/dev/null || true)
  [ -n "$daemon" ] && [ "$(cycles)" -ge 1 ] && break
  sleep 0.02
done
[ -n "$daemon" ] || { echo "service_poll: the daemon did not start" >&2; exit 1; }

# From the end of one poll to the end of the poll P polls later.
start=$(cycles)
until [ "$(cycles)" -gt "$start" ]; do sleep 0.01; done
d0=$(cpu_ms "$daemon" 1); o0=$(cpu_ms "$daemon"); m0=$(cpu_ms "$manager")
until [ "$(cycles)" -ge $((start + 1 + polls)) ]; do sleep 0.05; done
d1=$(cpu_ms "$daemon" 1); o1=$(cpu_ms "$daemon"); m1=$(cpu_ms "$manager")
"$build/tools/agent-peer/agent-peer" command shutdown --socket "$work/command.sock" >/dev/null
wait "$nsenter_pid" || true

# The listing alone, as many times, in the same namespace.
m2=$(cpu_ms "$manager")
t0=$(date +%s%N)
alone=$( { /usr/bin/time -f '%U %S' "$real" run "$work/ns" sh -c \
  "for i in \$(seq $polls); do systemctl --all --no-pager >/dev/null; done" ; } 2>&1 | tail -n 1)
t1=$(date +%s%N)
m3=$(cpu_ms "$manager")
alone_ms=$(echo "$alone" | awk '{printf "%d", ($1 + $2) * 1000}')

per() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a / n }'; }
echo "services listed: $services (bench units: $n); polls: $polls"
printf '%-40s %14s %14s %14s\n' "" "own+children" "of which own" "manager"
printf '%-40s %11s ms %11s ms %11s ms\n' "daemon, per poll" "$(per $((d1 - d0)) "$polls")" \
  "$(per $((o1 - o0)) "$polls")" "$(per $((m1 - m0)) "$polls")"
printf '%-40s %11s ms %14s %11s ms\n' "systemctl --all alone, per run" "$(per "$alone_ms" "$polls")" "" \
  "$(per $((m3 - m2)) "$polls")"
echo "(listing alone: $polls runs in $(((t1 - t0) / 1000000)) ms wall)"
