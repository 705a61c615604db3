#!/usr/bin/env bash
# The Linux bundle as a player meets it: its size, and the time from starting the .run file
# to the installer's first window on screen (under Xvfb, warm page cache), beside the same
# installer already unpacked. Medians of N runs (default 5).
# Usage: bench/bundle-startup.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
build=$root/build-bench-bundle
# Built for a loopback port where nothing listens: the probe is refused at once and the
# offline notice opens, so the figure is start-up alone and no traffic leaves the machine.
VELMORA_PACKAGE_BUILD=$build "$root/scripts/package-linux.sh" -DVELMORA_SERVER=localhost -DVELMORA_SERVER_PORT=1 \
  -DVELMORA_AUTH_SERVER=localhost >/dev/null
bundle=$(ls "$build"/velmora-installer-*-linux-x86_64.run)

display=:78
Xvfb "$display" -noreset -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$home"' EXIT
export DISPLAY=$display
until xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.05; done

# Seconds from start to a visible window named Velmora; the program is then ended.
time_to_window() {
  local start end pid
  start=$(date +%s.%N)
  HOME=$home "$@" >/dev/null 2>&1 &
  pid=$!
  # Polled every 10 ms: xdotool's own --sync looks only twice a second.
  until xdotool search --onlyvisible --name Velmora >/dev/null 2>&1; do sleep 0.01; done
  end=$(date +%s.%N)
  kill "$pid" 2>/dev/null || true
  pkill -f "$build/bundle/velmora-installer" 2>/dev/null || true
  pkill -f '/velmora-installer\.[A-Za-z0-9]*/velmora-installer' 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$end - $start" | bc
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

cat "$bundle" >/dev/null  # warm cache
time_to_window "$bundle" >/dev/null
bundle_time=$(for _ in $(seq "$runs"); do time_to_window "$bundle"; done | median)
unpacked_time=$(for _ in $(seq "$runs"); do time_to_window "$build/bundle/velmora-installer"; done | median)
printf 'bundle %s: %s MB\n' "$(basename "$bundle")" "$(echo "scale=1; $(stat -c %s "$bundle") / 1000000" | bc)"
printf 'start to window: bundle %.2f s, installer already unpacked %.2f s (medians of %d)\n' \
  "$bundle_time" "$unpacked_time" "$runs"
