#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libarchive-dev zlib1g-dev libbz2-dev liblzma-dev
  nlohmann-json3-dev libcpp-httplib-dev libisal-dev
  libgtest-dev googletest
  ca-certificates openssl
  libarchive-tools python3
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine64 fonts-wine
  xvfb xauth fonts-dejavu-core
  patchelf zstd libzstd-dev debootstrap xdotool imagemagick
  desktop-file-utils libglib2.0-bin
  osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
