#!/usr/bin/env bash
# CPU per poll of the service watcher against a real systemd with many units: a private manager
# (tests/support/real/real-parts) over N oneshot services (the first 200 started and active, the
# rest loaded and inactive), the daemon inside its
# namespace polling every second for P polls, then P runs of `systemctl --all` alone in the same
# namespace. Prints, per poll and per listing, the CPU of the daemon with its children and of
# the manager. (The polls there list every time: the reuse of the last listing is switched off.)
#
# Then, unless S is 0, the reuse side by side: four more namespaces over the same units, run at
# once for S seconds at the default 10-second poll, each with one daemon: idle with reuse on and
# off, and with one change a minute (a bench service stopped or started) with reuse on and off.
# Prints per configuration the CPU per hour of the daemon with its children and of the manager,
# the share of a core of the daemon with its children, and the writes of the snapshot file
# (sampled every second: a listing writes it only when the services changed, or the file did).
#
# Usage: bench/service_poll.sh [BUILD_DIR [N [P [S]]]]   (defaults: build 200 30 600; needs root)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(cd "${1:-build}" && pwd)
n=${2:-200}
polls=${3:-30}
seconds=${4:-600}
real=$PWD/tests/support/real/real-parts
# A manager over tens of thousands of units takes longer than a test's to start.
export REAL_PARTS_START_SECONDS=$((20 + n / 100))
work=$(mktemp -d /tmp/service-poll-bench.XXXXXX)
peer_pid=""
peers=()
cleanup() {
  "$real" stop "$work/ns" 2>/dev/null || true
  for c in idle-on idle-off change-on change-off; do "$real" stop "$work/$c/ns" 2>/dev/null || true; done
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  for p in "${peers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/units" "$work/ns"

wants="" after=""
# The names are numbered to the width of n: the first is bench-001 for 200 units, bench-00001 for
# 20,000.
first=bench-$(printf "%0${#n}d" 1).service
for i in $(seq -w 1 "$n"); do
  printf '[Unit]\nDescription=Bench unit %s\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n' \
    "$i" > "$work/units/bench-$i.service"
  # The first 200 are started; the rest are loaded only (the target is ordered after them), as a
  # manager starting tens of thousands of them would take many minutes.
  if [ "$((10#$i))" -le 200 ]; then wants+=" bench-$i.service"; else after+=" bench-$i.service"; fi
done
printf '[Unit]\nDescription=Bench units\nWants=%s\nAfter=%s\n' "$wants" "$after" > "$work/units/bench.target"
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

cycles() {
  local n
  n=$(grep -c "Received event in default" "$work/plugin.log" 2>/dev/null) || true
  echo "${n:-0}"
}
VIDUVUDA_RAVADI_SERVICE_REUSE=off "$real" run "$work/ns" "$build/platform-viduvuda-ravadi" "$work/cfg.json" "$work/plugin.log" \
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

[ "$seconds" -gt 0 ] || exit 0
"$real" stop "$work/ns"

# One configuration: its own namespace, agent peer and daemon polling at the default interval.
start_config() {
  local c=$1 reuse=$2 dir=$work/$1
  mkdir -p "$dir/ns"
  pid_of[$c]=$("$real" start "$dir/ns" --units "$work/units" --target bench.target --owner $$)
  sed 's/"pollingIntervalInSec":1/"pollingIntervalInSec":10/' "$work/cfg.json" > "$dir/cfg.json"
  "$build/tools/agent-peer/agent-peer" serve --events "$dir/events.sock" --logger "$dir/logger.sock" --quiet &
  peers+=($!)
  for _ in $(seq 500); do [ -S "$dir/logger.sock" ] && break; sleep 0.02; done
  VIDUVUDA_RAVADI_SERVICE_REUSE=$reuse "$real" run "$dir/ns" "$build/platform-viduvuda-ravadi" \
    "$dir/cfg.json" "$dir/plugin.log" "$dir/command.sock" "$dir/events.sock" "$dir/logger.sock" &
  launchers[$c]=$!
}
declare -A pid_of launchers daemon_of d0 m0 writes last_mtime
configs=(idle-on idle-off change-on change-off)
for c in "${configs[@]}"; do
  reuse=on; [[ $c == *-off ]] && reuse=off
  start_config "$c" "$reuse"
done
for c in "${configs[@]}"; do
  for _ in $(seq 1500); do
    daemon_of[$c]=$(tr -d ' ' < "/proc/${launchers[$c]}/task/${launchers[$c]}/children" 2>/dev/null || true)
    [ -n "${daemon_of[$c]}" ] && grep -q "Received event in default" "$work/$c/plugin.log" 2>/dev/null && break
    sleep 0.02
  done
  [ -n "${daemon_of[$c]}" ] || { echo "service_poll: the $c daemon did not start" >&2; exit 1; }
done
# Past the listings of the start (the first polls list while the subscription is made).
sleep 25
for c in "${configs[@]}"; do
  d0[$c]=$(cpu_ms "${daemon_of[$c]}" 1); m0[$c]=$(cpu_ms "${pid_of[$c]}")
  writes[$c]=0; last_mtime[$c]=$(stat -c %y "$work/$c/service_snapshot.json" 2>/dev/null || true)
done
t_start=$SECONDS
next_change=30 flip=stop
while [ $((SECONDS - t_start)) -lt "$seconds" ]; do
  if [ $((SECONDS - t_start)) -ge "$next_change" ]; then
    for c in change-on change-off; do "$real" run "$work/$c/ns" systemctl "$flip" "$first"; done
    if [ "$flip" = stop ]; then flip=start; else flip=stop; fi
    next_change=$((next_change + 60))
  fi
  for c in "${configs[@]}"; do
    m=$(stat -c %y "$work/$c/service_snapshot.json" 2>/dev/null || true)
    if [ "$m" != "${last_mtime[$c]}" ]; then writes[$c]=$((writes[$c] + 1)); last_mtime[$c]=$m; fi
  done
  sleep 1
done
elapsed=$((SECONDS - t_start))
echo
echo "reuse side by side: $services services, poll every 10 s, $elapsed s measured (4 namespaces at once)"
printf '%-12s %22s %20s %16s %12s\n' "" "daemon+children ms/h" "manager ms/h" "share of a core" "file writes"
for c in "${configs[@]}"; do
  d=$(( $(cpu_ms "${daemon_of[$c]}" 1) - d0[$c] )); m=$(( $(cpu_ms "${pid_of[$c]}") - m0[$c] ))
  awk -v c="$c" -v d="$d" -v m="$m" -v s="$elapsed" -v l="${writes[$c]}" \
    'BEGIN { printf "%-12s %22.0f %20.0f %15.4f%% %12d\n", c, d * 3600 / s, m * 3600 / s, d / (s * 10), l }'
done
for c in "${configs[@]}"; do
  "$build/tools/agent-peer/agent-peer" command shutdown --socket "$work/$c/command.sock" >/dev/null || true
done
for c in "${configs[@]}"; do wait "${launchers[$c]}" || true; done
