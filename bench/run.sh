#!/usr/bin/env bash
# Benchmarks the installer's hot paths against the tools a user would otherwise reach for.
# Installs what it needs, builds in Release, makes its data sets locally (under build-bench/),
# serves them with nginx over HTTPS on loopback, and prints medians and ratios.
# Usage: bench/run.sh [--runs N] [--only NAME…]
# A line in front of the server: BENCH_RTT=50 BENCH_RATE=100mbit bench/run.sh …; the installs
# through a line beside curl and aria2c: BENCH_RTT=20,50 bench/run.sh --runs 1 --only line
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/install-deps.sh"
need=(nginx-light libarchive-tools unzip time curl openssl openjdk-17-jdk-headless xvfb xdotool util-linux rsync zsync aria2)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-bench" --target velmora-bench velmora-dev-server velmora-publish velmora-line dev_pki
# The real installer, window included, built to talk to the benchmark's nginx.
cmake -S "$root" -B "$root/build-bench-program" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVELMORA_SERVER=127.0.0.1 -DVELMORA_SERVER_PORT=8444 -DVELMORA_CA_BUNDLE="$root/build-bench/dev-pki/ca.pem" >/dev/null
cmake --build "$root/build-bench-program" --target velmora-installer
exec python3 "$root/bench/run.py" --build "$root/build-bench" \
  --installer "$root/build-bench-program/installer/velmora-installer" "$@"
