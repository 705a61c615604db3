#!/usr/bin/env bash
# Makes velmora-installer-<version>-linux-x86_64.run: one self-extracting file that a player
# downloads and runs. It holds the Release-built installer with every library it needs beyond
# what every Linux desktop has (glibc, the X client libraries, the OpenGL dispatch libraries
# and the font stack), found through $ORIGIN-relative run paths and a qt.conf, so that the
# system's own Qt or curl never mixes in. Started, it unpacks into a private temporary folder,
# runs the installer from the folder it was started in, removes the folder when the installer
# ends, and ends with the installer's exit status.
#
#   scripts/package-linux.sh [-DVELMORA_SERVER=... other cache variables]
#
# Environment: VELMORA_PACKAGE_BUILD, the build folder (build-package by default); the
# bundle is written there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELMORA_PACKAGE_BUILD:-$root/build-package}

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$build" --target velmora-installer
version=$(cat "$build/version.txt")
name=velmora-installer-$version-linux-x86_64

stage=$build/bundle
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/plugins/platforms" "$stage/plugins/platforminputcontexts"
cp "$build/installer/velmora-installer" "$stage/"
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
cp "$qt_plugins/platforms/libqxcb.so" "$stage/plugins/platforms/"
# Dead keys and compose sequences in the folder field.
cp "$qt_plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so" "$stage/plugins/platforminputcontexts/"

# What every desktop provides, and what must come from the system because it talks to the
# machine's own drivers, fonts and display: everything else is bundled.
system_libraries='^(linux-vdso|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libresolv|libutil)\.so'
system_libraries+='|^lib(GL|GLX|EGL|OpenGL|GLdispatch)\.so'
system_libraries+='|^lib(X11|X11-xcb|Xau|Xdmcp|Xext|Xrender|SM|ICE|uuid)\.so'
system_libraries+='|^libxcb(-(render|shm|randr|xfixes|shape|sync|xkb|xinerama|xinput|present|glx|dri2|dri3))?\.so'
system_libraries+='|^lib(fontconfig|freetype|expat)\.so'
for object in "$stage/velmora-installer" "$stage"/plugins/*/*.so; do
  ldd "$object" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}'
done | sort -u | while read -r soname path; do
  if [[ ! $soname =~ $system_libraries ]]; then
    cp -L "$path" "$stage/lib/$soname"
  fi
done

# DT_RPATH rather than DT_RUNPATH: it is searched before LD_LIBRARY_PATH and serves the
# dependencies of dependencies too.
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$stage/velmora-installer"
for library in "$stage"/lib/*; do patchelf --force-rpath --set-rpath '$ORIGIN' "$library"; done
for plugin in "$stage"/plugins/*/*.so; do patchelf --force-rpath --set-rpath '$ORIGIN/../../lib' "$plugin"; done
strip --strip-unneeded "$stage/velmora-installer" "$stage"/lib/* "$stage"/plugins/*/*.so

cat > "$stage/qt.conf" <<'CONF'
[Paths]
Prefix = .
Plugins = plugins
CONF
# The self-extracting header: a sh script, then our small zstd decompressor uncompressed, then
# the files as one zstd-compressed tar. zstd inflates the 89 MB of libraries in a fraction of
# gzip's time, and carrying the decompressor means the player's machine needs only sh, tail,
# head and tar (zstd and xz are missing from minimal systems). Each part is read with one
# tail (makeself's block-by-block dd alone cost 0.45 s of every start). The decompressor
# marks the stream whole only after its checksum, which tar alone could not tell.
inflater=$build/inflate_zstd
cc -O2 -Wall -Wextra -o "$inflater" "$root/tools/bundle/inflate_zstd.c" "$(cc -print-file-name=libzstd.a)"
strip "$inflater"
payload=$build/payload.tar.zst
tar -c -f - -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name . | zstd -q -19 -T0 -o "$payload" -f

bundle=$build/$name.run
header=$build/header.sh
cat > "$header" <<'HEADER'
#!/bin/sh
# Velmora Launcher installer @VERSION@ for Linux x86_64. Run it: it unpacks itself into a
# private temporary folder, runs the installer and removes the folder when the installer ends.
inflater_at=@INFLATER_AT@
inflater_size=@INFLATER_SIZE@
payload_at=@PAYLOAD_AT@
user_umask=$(umask)
umask 077
# A private folder where programs may run: hardened systems mount /tmp (or $TMPDIR) noexec,
# so each candidate is tried by running something in it, and the first that works is used.
bundle_dir=
trap 'rm -rf "$bundle_dir"' EXIT
for base in "${TMPDIR:-/tmp}" /tmp "${XDG_RUNTIME_DIR:-}" "${HOME:+$HOME/.cache}" "$(dirname "$0")"; do
  [ -n "$base" ] || continue
  [ "$base" != "${HOME:-}/.cache" ] || mkdir -p "$base" 2>/dev/null || continue
  bundle_dir=$(mktemp -d "$base/velmora-installer.XXXXXXXX" 2>/dev/null) || { bundle_dir=; continue; }
  printf '#!/bin/sh\nexit 0\n' >"$bundle_dir/.can-run" 2>/dev/null && chmod 700 "$bundle_dir/.can-run" &&
    "$bundle_dir/.can-run" 2>/dev/null && rm -f "$bundle_dir/.can-run" && break
  rm -rf "$bundle_dir"
  bundle_dir=
done
if [ -z "$bundle_dir" ]; then
  echo "velmora-installer: no folder here lets a program run (tried \$TMPDIR, /tmp, \$XDG_RUNTIME_DIR, ~/.cache and this file's folder)." >&2
  exit 1
fi
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
inflate=$bundle_dir/.inflate
if ! { tail -c +$inflater_at "$0" | head -c $inflater_size >"$inflate" && chmod 700 "$inflate" &&
  tail -c +$payload_at "$0" | "$inflate" "$bundle_dir/.whole" | tar -x -f - -C "$bundle_dir"; } ||
  [ ! -e "$bundle_dir/.whole" ]; then
  echo "velmora-installer: this file is damaged or incomplete; download it again." >&2
  exit 1
fi
rm -f "$inflate" "$bundle_dir/.whole"
umask "$user_umask"
# Plugin paths that the user's environment names would load another Qt's plugins into this one.
unset QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH
# The installer keeps a copy of what the player downloaded, this file, in the install folder, so
# that its menu entry's Uninstall action works offline: the unpacked program alone needs this folder.
case "$0" in /*) bundle_path=$0 ;; *) bundle_path=$PWD/$0 ;; esac
VELMORA_BUNDLE=$bundle_path "$bundle_dir/velmora-installer" "$@"
exit $?
HEADER

# The offsets are padded to a fixed width so that filling them in keeps the header's size.
pad() { printf '%-12s' "$1"; }
sed -i -e "s/@VERSION@/$version/" -e "s/@INFLATER_AT@/$(pad X)/" -e "s/@INFLATER_SIZE@/$(pad X)/" \
  -e "s/@PAYLOAD_AT@/$(pad X)/" "$header"
header_size=$(wc -c <"$header")
inflater_size=$(wc -c <"$inflater")
sed -i -e "s/^inflater_at=X */inflater_at=$(pad $((header_size + 1)))/" \
  -e "s/^inflater_size=X */inflater_size=$(pad "$inflater_size")/" \
  -e "s/^payload_at=X */payload_at=$(pad $((header_size + inflater_size + 1)))/" "$header"
[ "$(wc -c <"$header")" = "$header_size" ] || { echo "package-linux.sh: the header changed size" >&2; exit 1; }
cat "$header" "$inflater" "$payload" >"$bundle.part"
chmod 755 "$bundle.part"
mv "$bundle.part" "$bundle"
echo "$bundle: $(du -h "$bundle" | cut -f1) ($(ls "$stage/lib" | wc -l) bundled libraries)"
