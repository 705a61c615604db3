#!/usr/bin/env bash
# The installer's main job against a local demo distribution server:
# installs what is missing, builds a demo-configured installer, publishes and signs the demo
# release, serves it over HTTPS on loopback and runs the installer against it.
#
# Environment: DEMO_PORT (8443), DEMO_RATE (bytes per second the server sends; 0 = full speed),
# DEMO_FAULTS (a bad line to show retries and resumed downloads, for example "cut=400000,busy=4":
# every answer broken off after 400000 bytes, every 4th request answered 503; also stall=BYTES,
# wait=SECONDS for Retry-After, noranges, newtag and first=N for faults on the first N answers only),
# DEMO_HOME (the home folder the installer sees; a throw-away folder under the build tree by
# default, so the demo never mixes into a real ~/.local/share/velmora), DEMO_CHANGED_BLOCKS (run
# again with, say, 3 to publish a release whose game data differs by three 4 KiB blocks: the
# installer's log then shows the update taking the rest from the installed copy), DEMO_RTT (a
# round trip in milliseconds, say 50, that a line in front of the server adds, as a player's
# line has one: every request then costs at least that) and DEMO_LINE_RATE (that line's
# bandwidth, for example 20mbit; unlimited by default).
# Without a display the installer runs under xvfb-run; its log still shows on standard output.
# Ends with the installer's exit status as soon as the installer ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${DEMO_PORT:-8443}
rate=${DEMO_RATE:-0}
line_rtt=${DEMO_RTT:-}
line_rate=${DEMO_LINE_RATE:-}
# With a line, the installer reaches the line on DEMO_PORT and the server listens behind it.
server_port=$port
[ -z "$line_rtt$line_rate" ] || server_port=$((port + 1))
build=$root/build-demo
demo_home=${DEMO_HOME:-$build/home}
mkdir -p "$demo_home"
# A player's home has a desktop folder, which the installer never makes itself; the throw-away
# one gets it too, so that the demo shows the desktop entry beside the menu entry.
[ -n "${DEMO_HOME:-}" ] || mkdir -p "$demo_home/Desktop"
demo_home=$(realpath "$demo_home")
echo "Demo home folder: $demo_home (the installer proposes $demo_home/.local/share/velmora)" >&2

"$root/scripts/install-deps.sh"
"$root/tools/dev_server/make-dev-pki.sh" "$build/pki"
configure() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELMORA_SERVER=localhost -DVELMORA_SERVER_PORT="$port" -DVELMORA_AUTH_SERVER=localhost \
    -DVELMORA_CA_BUNDLE="$build/pki/ca.pem" "$@" >/dev/null
}
# The demo release is signed with throw-away keys of its own, made once per build folder by
# the publisher's tool: the installer is built with the root key alone, and the first root
# names a release key and a timestamp key beside it (docs/publishing.md).
configure
cmake --build "$build" --target velmora-publish
release_key=$build/release-key/demo.key
if [ ! -f "$release_key" ]; then
  mkdir -p "$build/release-key"
  "$build/tools/velmora-publish" keygen "$release_key" --role root >&2
fi
for role in release timestamp; do
  [ -f "$build/release-key/$role.key" ] ||
    "$build/tools/velmora-publish" keygen "$build/release-key/$role.key" --role "$role" >&2
done
configure -DVELMORA_RELEASE_KEY="$(cat "$release_key.pub")"
cmake --build "$build" --target velmora-installer velmora-dev-server velmora-publish velmora-line

"$root/scripts/make-demo-release.sh" "$build/release" "https://localhost:$port" "$build/tools/velmora-publish" \
  "$release_key" "$build/release-key/release.key" "$build/release-key/timestamp.key"

# The server says "Serving ..." once it listens; the installer starts only then.
server_log=$build/dev-server.log
faults=()
IFS=',' read -r -a fault_list <<<"${DEMO_FAULTS:-}"
for fault in "${fault_list[@]}"; do
  case $fault in
    cut=*) faults+=(--cut-after "${fault#cut=}") ;;
    busy=*) faults+=(--busy-every "${fault#busy=}") ;;
    stall=*) faults+=(--stall-after "${fault#stall=}") ;;
    wait=*) faults+=(--retry-after "${fault#wait=}") ;;
    first=*) faults+=(--faulty-answers "${fault#first=}") ;;
    noranges) faults+=(--ignore-ranges) ;;
    newtag) faults+=(--changing-etag) ;;
    '') ;;
    *) echo "DEMO_FAULTS: unknown fault \"$fault\" (cut=BYTES, stall=BYTES, busy=N, wait=S, noranges, newtag, first=N)" >&2; exit 2 ;;
  esac
done
"$build/tools/velmora-dev-server" --root "$build/release" --cert "$build/pki/server.pem" \
  --key "$build/pki/server.key" --host 127.0.0.1 --port "$server_port" --rate "$rate" "${faults[@]}" >"$server_log" &
server=$!
line=
trap 'kill $server $line 2>/dev/null || true; wait $server $line 2>/dev/null || true' EXIT
# Waits until the program `pid` writes a line starting with `word` into `log`.
wait_for_start() {
  local pid=$1 log=$2 word=$3 name=$4
  for _ in $(seq 1 200); do
    grep -q "^$word" "$log" && break
    kill -0 "$pid" 2>/dev/null || { echo "$name did not start." >&2; exit 1; }
    sleep 0.05
  done
  cat "$log" >&2
}
wait_for_start "$server" "$server_log" Serving "The development server"
if [ "$server_port" != "$port" ]; then
  line_log=$build/line.log
  "$build/tools/velmora-line" --listen "127.0.0.1:$port" --to "127.0.0.1:$server_port" --rtt "${line_rtt:-0}" \
    --rate "${line_rate:-unlimited}" >"$line_log" &
  line=$!
  wait_for_start "$line" "$line_log" Relaying "The line"
fi

# The publisher's check: the release installs as it should before anyone runs the installer.
"$build/tools/velmora-publish" check "https://localhost:$port" --ca-file "$build/pki/ca.pem" \
  --key "$release_key.pub" >&2 || [ -n "${DEMO_FAULTS:-}" ]  # a faulty line fails the check's single tries

status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  HOME=$demo_home "$build/installer/velmora-installer" || status=$?
else
  echo "No display: running the installer under xvfb-run (its window is not visible)." >&2
  HOME=$demo_home xvfb-run -a -s "-screen 0 1024x768x24" "$build/installer/velmora-installer" || status=$?
fi
exit "$status"
