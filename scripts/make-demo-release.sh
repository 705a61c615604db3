#!/usr/bin/env bash
# Builds the demo release: a few launcher files, an archive of assets, the updater arriving
# executable inside a tar.gz, and stand-in Java runtimes; then publishes its documents.
# Usage: make-demo-release.sh RELEASE_DIR BASE_URL PUBLISH_COMMAND [SIGNING_KEY [RELEASE_KEY TIMESTAMP_KEY]]
# With SIGNING_KEY (a private key from `velmora-publish keygen`, the one installers are built
# with) the release is signed too. With RELEASE_KEY and TIMESTAMP_KEY as well, SIGNING_KEY
# becomes the root key of a first root that names them, the index is signed by both (the
# built-in key first, for installers built before roots) and a timestamp names it.
# DEMO_CHANGED_BLOCKS=N makes the next release of the game data: the same 6 MiB with N blocks of
# 4 KiB changed, so that an installer holding the first one updates it by chunks.
set -euo pipefail
release=$(realpath -m "${1:?release dir}"); base_url=${2:?base url}; publish=${3:?publish command}
signing_key=${4:-}
release_key=${5:-}
timestamp_key=${6:-}
rm -rf "$release"
mkdir -p "$release"/{linux,windows,runtime}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

version='openjdk version "21.0.8" 2025-07-15 LTS'
printf '%s\n' "$version" > "$release/runtime/version.txt"

# The launcher's own files. Downloads create no folders, so plain files stand at the top
# and everything below a folder comes in an archive.
for platform in linux windows; do
  head -c 300000 /dev/urandom > "$release/$platform/velmora-launcher.jar"
  printf '{"channel": "demo", "platform": "%s"}\n' "$platform" > "$release/$platform/launcher-config.json"
  printf 'Velmora Launcher demo release.\n' > "$release/$platform/README.txt"
  mkdir -p "$work/assets-$platform/assets/icons"
  head -c 20000 /dev/urandom > "$work/assets-$platform/assets/icons/launcher.png"
  printf 'theme=dark\n' > "$work/assets-$platform/assets/theme.properties"
  (cd "$work/assets-$platform" && bsdtar -a -cf "$release/$platform/assets.zip" assets)
  # A manual whose name is not ASCII, in a tar.gz (GNU format: the name as UTF-8 bytes).
  mkdir -p "$work/manuals-$platform/manuals"
  printf 'Руководство по запуску Velmora Launcher.\n' > "$work/manuals-$platform/manuals/Руководство.txt"
  tar --format=gnu --owner=0 --group=0 -C "$work/manuals-$platform" -czf "$release/$platform/manuals.tar.gz" manuals
done

# Game data large enough for chunk data: the same bytes on every run (AES in counter mode over
# zeros, under a fixed key), so that a second release can change a few blocks of the first.
changed_blocks=${DEMO_CHANGED_BLOCKS:-0}
for platform in linux windows; do
  data=$release/$platform/velmora-data.pak
  head -c $((6 * 1024 * 1024)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 > "$data"
  for ((block = 0; block < changed_blocks; block++)); do
    # Spread over the file; each block gets bytes of its own.
    printf 'changed block %d of the next release %*s' "$block" 4060 '' |
      dd of="$data" bs=4096 seek=$((block * 617 % 1536)) count=1 iflag=fullblock conv=notrunc status=none
  done
done

# The updater: executable only because the tar.gz records it so.
mkdir -p "$work/updater"
cat > "$work/updater/updater" <<'SH'
#!/bin/sh
echo "Velmora updater started in $(pwd)"
echo "started in $(pwd)" > updater-started.txt
SH
chmod 755 "$work/updater/updater"
tar --owner=0 --group=0 -C "$work/updater" -czf "$release/linux/updater-bundle.tar.gz" updater
# The Windows programs are small stand-ins compiled for Windows, so that a run under Wine
# (or on Windows) can ask the runtime its version and launch the updater.
windows_cc=x86_64-w64-mingw32-gcc-posix
tools=$(cd "$(dirname "$0")/../tools/demo" && pwd)
"$windows_cc" -Os -s -static "$tools/updater_stub.c" -o "$release/windows/updater.exe"

# Stand-in runtimes that answer "-version" like Java 21 does.
mkdir -p "$work/jdk/jdk-21.0.8-full/bin" "$work/jdk/jdk-21.0.8-full/lib"
cat > "$work/jdk/jdk-21.0.8-full/bin/java" <<SH
#!/bin/sh
echo '$version' >&2
echo 'OpenJDK Runtime Environment (build 21.0.8+9-LTS)' >&2
SH
chmod 755 "$work/jdk/jdk-21.0.8-full/bin/java"
head -c 2000000 /dev/urandom > "$work/jdk/jdk-21.0.8-full/lib/modules"
tar --owner=0 --group=0 -C "$work/jdk" -czf "$release/runtime/jdk21-linux-amd64.tar.gz" jdk-21.0.8-full
mkdir -p "$work/jdk-windows/jdk-21.0.8-full/bin" "$work/jdk-windows/jdk-21.0.8-full/lib"
"$windows_cc" -Os -s -static "-DJAVA_VERSION_LINE=\"${version//\"/\\\"}\"" "$tools/java_version_stub.c" \
  -o "$work/jdk-windows/jdk-21.0.8-full/bin/java.exe"
cp "$work/jdk/jdk-21.0.8-full/lib/modules" "$work/jdk-windows/jdk-21.0.8-full/lib/modules"
(cd "$work/jdk-windows" && bsdtar -a -cf "$release/runtime/jdk21-windows-amd64.zip" jdk-21.0.8-full)

"$publish" "$release" "$base_url" updater updater.exe
if [ -n "$signing_key" ] && [ -n "$release_key" ]; then
  "$publish" root init "$release" --built-in "$signing_key.pub" --root-key "$signing_key.pub" \
    --release-key "$release_key.pub" --timestamp-key "$timestamp_key.pub" --sign "$signing_key"
  "$publish" sign --key "$signing_key" --key "$release_key" "$release" --expires 30
  "$publish" timestamp --key "$timestamp_key" "$release"
elif [ -n "$signing_key" ]; then
  "$publish" sign --key "$signing_key" "$release" --expires 30
fi
