#!/usr/bin/env bash
# Packs the Windows toolchain cache (VELMORA_WINDOWS_CACHE, default ~/.cache/velmora-windows)
# into a seed that scripts/build-windows.sh takes through VELMORA_WINDOWS_CACHE_SEED:
#
#   scripts/make-windows-cache-seed.sh [OUTPUT_FOLDER]   # default build-windows-seed/
#
# OUTPUT_FOLDER then holds velmora-windows-cache.tar.zst (prefix/, qt/, stamps/ and the
# toolchain file; no sources or work folders), SHA256SUMS and stamps.txt. The cache is first
# brought up to date with build-windows.sh --libraries-only (seconds when every stamp matches),
# so a seed never carries a stale or half-built library.
set -euo pipefail
output=$(realpath -ms -- "${1:-build-windows-seed}")
cache=$(realpath -ms -- "${VELMORA_WINDOWS_CACHE:-$HOME/.cache/velmora-windows}")
cd "$(dirname "$0")/.."
root=$PWD
name=velmora-windows-cache.tar.zst

VELMORA_WINDOWS_CACHE=$cache "$root/scripts/build-windows.sh" --libraries-only

mkdir -p "$output"
started=$SECONDS
# Written beside the final name and renamed, so a seed that exists is always a whole one.
tar -C "$cache" --sort=name --owner=0 --group=0 --numeric-owner -cf - prefix qt stamps toolchain.cmake |
  zstd -q -19 -T0 -o "$output/$name.partial" -f
mv -f "$output/$name.partial" "$output/$name"
(cd "$output" && sha256sum "$name" >SHA256SUMS)
for stamp in "$cache"/stamps/*; do
  case $stamp in *.seconds) continue ;; esac
  echo "$(basename "$stamp") $(cat "$stamp") built in $(cat "$stamp.seconds" 2>/dev/null || echo '?') s"
done >"$output/stamps.txt"
echo "packed $cache into $output/$name ($(du -h "$output/$name" | cut -f1), $((SECONDS - started)) s)"
cat "$output/stamps.txt"
