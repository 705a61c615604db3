#!/usr/bin/env bash
# The installer's main job against a local demo distribution server:
# installs what is missing, builds a demo-configured installer, publishes the demo release,
# serves it over HTTPS on loopback and runs the installer against it.
#
# Environment: DEMO_PORT (8443), DEMO_RATE (bytes per second the server sends; 0 = full speed).
# Without a display the installer runs under xvfb-run; its log still shows on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${DEMO_PORT:-8443}
rate=${DEMO_RATE:-0}
build=$root/build-demo

"$root/scripts/install-deps.sh"
"$root/tools/make-dev-pki.sh" "$build/pki"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVELMORA_SERVER=localhost -DVELMORA_SERVER_PORT="$port" -DVELMORA_AUTH_SERVER=localhost \
  -DVELMORA_CA_BUNDLE="$build/pki/ca.pem" >/dev/null
cmake --build "$build" --target velmora-installer velmora-dev-server velmora-publish

"$root/scripts/make-demo-release.sh" "$build/release" "https://localhost:$port" "$build/tools/velmora-publish"

"$build/tools/velmora-dev-server" --root "$build/release" --cert "$build/pki/server.pem" \
  --key "$build/pki/server.key" --host 127.0.0.1 --port "$port" --rate "$rate" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
sleep 0.5

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/installer/velmora-installer"
else
  echo "No display: running the installer under xvfb-run (its window is not visible)." >&2
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/installer/velmora-installer"
fi
