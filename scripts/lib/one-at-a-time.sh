# one_at_a_time NAME SCRIPT [ARGS…]: lets the calling script go on only while no other run
# under NAME is going on on this machine; a second run waits for the first to end.
# Source it and call it first, with the script's own resolved path and arguments: the
# script is run again under flock(1), which holds the lock until it has ended. The lock is
# not passed to the script's children, so a process that outlives it cannot keep it held.
one_at_a_time() {
  local name=$1
  shift
  [ "${VELMORA_ONE_AT_A_TIME:-}" = "$name" ] && return 0
  local dir=/run/lock
  [ -d "$dir" ] && [ -w "$dir" ] || dir=${TMPDIR:-/tmp}
  local lock=$dir/velmora-$name.lock
  flock -n "$lock" true 2>/dev/null || echo "== waiting for another $name run on this machine to end" >&2
  VELMORA_ONE_AT_A_TIME=$name exec flock -o -w 7200 "$lock" "$@"
}
