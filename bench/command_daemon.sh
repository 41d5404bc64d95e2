# Sourced by the command benchmarks, with $build set: a temporary directory $work, and in it the
# agent peer and the daemon of $build without watchers, logging at INFO to its file, its process
# id in $daemon. Whatever is in $pids is interrupted, and $work removed, on exit.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_socket() {
  for _ in $(seq 1 500); do
    [ -S "$1" ] && return 0
    sleep 0.02
  done
  echo "no socket at $1" >&2
  exit 1
}

cat >"$work/cfg.json" <<'CFG'
{"pluginPath":{"shutdown":"/vexmoors/shutdown","wmi":"/vexmoors/wmi","reloadConfig":"/vexmoors/config/refresh"},
 "agentPath":{"data":"/vexmoors/data"},"logLevel":"INFO","events":[]}
CFG

"$build/tools/agent-peer/agent-peer" serve --events "$work/events.sock" --logger "$work/logger.sock" --quiet &
pids+=($!)
wait_for_socket "$work/logger.sock"
(cd "$work" && exec "$build/platform-viduvuda-ravadi" cfg.json plugin.log command.sock events.sock logger.sock) &
daemon=$!
pids+=($daemon)
wait_for_socket "$work/command.sock"
