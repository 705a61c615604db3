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
command -v patchelf >/dev/null || {
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  ${sudo_cmd:-} apt-get install -y -qq --no-install-recommends patchelf >/dev/null
}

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
# The self-extracting header. It unpacks with gzip and tar alone, which every system has
# (zstd and xz are missing from minimal installations). Inflating is most of the start-up
# time, so the files travel in two gzip streams of about equal size that two processes
# inflate side by side; each is read with one tail (makeself's block-by-block dd alone cost
# 0.45 s of every start).
bundle=$build/$name.run
header=$build/header.sh
cat > "$header" <<'HEADER'
#!/bin/sh
# Velmora Launcher installer @VERSION@ for Linux x86_64. Run it: it unpacks itself into a
# private temporary folder, runs the installer and removes the folder when the installer ends.
first_payload=@FIRST@
first_size=@FIRST_SIZE@
second_payload=@SECOND@
user_umask=$(umask)
umask 077
bundle_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-installer.XXXXXXXX") || exit 1
trap 'rm -rf "$bundle_dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
tail -c +$first_payload "$0" | head -c $first_size | gzip -dc | tar -x -f - -C "$bundle_dir" &
first=$!
intact=yes
tail -c +$second_payload "$0" | gzip -dc | tar -x -f - -C "$bundle_dir" || intact=
wait $first || intact=
if [ -z "$intact" ]; then
  echo "velmora-installer: this file is damaged or incomplete; download it again." >&2
  exit 1
fi
umask "$user_umask"
# Plugin paths that the user's environment names would load another Qt's plugins into this one.
unset QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH
"$bundle_dir/velmora-installer" "$@"
exit $?
HEADER

# Largest first, each file to the lighter of the two streams.
first_list=$build/first.list second_list=$build/second.list
(cd "$stage" && find . -type f -printf '%s %p\n') | sort -rn | awk -v a="$first_list" -v b="$second_list" '
  { if (sa <= sb) { print $2 > a; sa += $1 } else { print $2 > b; sb += $1 } }'
pack() { tar -c -f - -C "$stage" --owner=0 --group=0 --numeric-owner -T "$1" | gzip -9 -n; }
pack "$first_list" >"$build/first.tar.gz"
pack "$second_list" >"$build/second.tar.gz"
# The offsets are padded to a fixed width so that filling them in keeps the header's size.
pad() { printf '%-12s' "$1"; }
sed -i -e "s/@VERSION@/$version/" -e "s/@FIRST@/$(pad X)/" -e "s/@FIRST_SIZE@/$(pad X)/" -e "s/@SECOND@/$(pad X)/" "$header"
header_size=$(wc -c <"$header")
first_size=$(wc -c <"$build/first.tar.gz")
sed -i -e "s/^first_payload=X */first_payload=$(pad $((header_size + 1)))/" \
  -e "s/^first_size=X */first_size=$(pad "$first_size")/" \
  -e "s/^second_payload=X */second_payload=$(pad $((header_size + first_size + 1)))/" "$header"
[ "$(wc -c <"$header")" = "$header_size" ] || { echo "package-linux.sh: the header changed size" >&2; exit 1; }
cat "$header" "$build/first.tar.gz" "$build/second.tar.gz" >"$bundle.part"
chmod 755 "$bundle.part"
mv "$bundle.part" "$bundle"
echo "$bundle: $(du -h "$bundle" | cut -f1) ($(ls "$stage/lib" | wc -l) bundled libraries)"
