#!/usr/bin/env bash
# agent-peer's command line: every refused call names its reason on standard error before the
# usage and exits 2; --help prints the usage on standard output and exits 0.
#   cli_test.sh AGENT_PEER
set -uo pipefail
peer=$1
# shellcheck source=tests/support/built_program.sh
. "$(dirname "$0")/../../support/built_program.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# arguments (one string, split on blanks) | expected reason on stderr
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086
  run_built "$peer" $args >"$work/out" 2>"$work/err"
  status=$?
  first=$(head -n 1 "$work/err")
  if [ "$status" -ne 2 ] || [ "$first" != "agent-peer: $reason" ] || ! grep -q '^usage:' "$work/err" ||
    [ -s "$work/out" ]; then
    echo "FAIL: agent-peer $args: status $status, stderr starts '$first' (want 'agent-peer: $reason')"
    failures=$((failures + 1))
  fi
done <<'CASES'
|a mode is needed: serve or command
listen|unknown mode 'listen'
serve|serve needs --events PATH
serve --events e.sock --status abc|--status takes an HTTP status code (100 to 999), not 'abc'
serve --events e.sock --status 20x|--status takes an HTTP status code (100 to 999), not '20x'
serve --events e.sock --status 0|--status takes an HTTP status code (100 to 999), not '0'
serve --events e.sock --mode loud|unknown --mode 'loud'
serve --events e.sock --colour red|unknown option '--colour'
serve --events e.sock stray|unexpected argument 'stray'
serve --events|option '--events' needs a value
command|command needs one of shutdown, reload, wmi
command restart --socket c.sock|unknown command 'restart'
command wmi|command needs --socket PATH
CASES

for help in --help -h help; do
  run_built "$peer" $help >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q '^usage:' "$work/out" || [ -s "$work/err" ]; then
    echo "FAIL: agent-peer $help: status $status, stdout '$(head -n 1 "$work/out")', stderr '$(cat "$work/err")'"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "agent-peer command line: as expected"
exit $((failures > 0))
