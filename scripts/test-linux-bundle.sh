#!/usr/bin/env bash
# Runs the self-extracting Linux bundle where no development package exists: a clean
# Debian 12 root (debootstrap's minbase) with only an X server, fonts and the X client
# libraries. The bundle, built with demo settings, installs the demo release from the
# development server on loopback; its pages are captured and checked; a second run finds
# nothing to do; the menu entry's Uninstall action, through the bundle the folder keeps, then
# removes everything the installer wrote.
#
# The prepared root is kept in VELMORA_BUNDLE_ROOT (default ~/.cache/velmora-bundle-root)
# and made again when its package list changes. Needs root (debootstrap and chroot).
# Screenshots land in build-bundle-test/screenshots.
set -euo pipefail
# Two runs at once would share the clean root, the port the bundle is built for and the
# development server on it: the second waits for the first.
. "$(dirname "$0")/lib/one-at-a-time.sh"
one_at_a_time bundle-test "$(realpath -- "$0")" "$@"
cd "$(dirname "$0")/.."
root_dir=$PWD
build=$root_dir/build-bundle-test
cache=${VELMORA_BUNDLE_ROOT:-$HOME/.cache/velmora-bundle-root}
port=${VELMORA_BUNDLE_TEST_PORT:-18543}

if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the bundle test needs root for debootstrap and chroot; nothing was run." >&2
  exit 0
fi
probe=$(mktemp -d)
if ! mount -t tmpfs none "$probe" 2>/dev/null; then
  rmdir "$probe"
  echo "SKIPPED: this machine does not allow mounts, which the clean root needs (/proc, /dev); nothing was run." >&2
  exit 0
fi
umount "$probe" && rmdir "$probe"

# Everything the root holds beyond minbase: an X server, fonts, the X client libraries.
root_packages=(xvfb xauth fontconfig fonts-dejavu-core libx11-6 libx11-xcb1 libxcb1 libxcb-render0 libxcb-shm0
  libxcb-randr0 libxcb-xfixes0 libxcb-shape0 libxcb-sync1 libxcb-xkb1 libsm6 libice6 libxext6 libxrender1
  libegl1 libgl1 libopengl0 libglx0)
suite=bookworm
stamp="$suite minbase ${root_packages[*]}"
chroot_dir=$cache/$suite-minbase-x

mounted=()
cleanup() {
  local status=$?
  set +e
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "${installer:-}" ] && kill -- -"$installer" 2>/dev/null && wait "$installer" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$root_dir/scripts/lib/page-checks.sh"
mount_into_root() {
  mount --bind "$1" "$chroot_dir$1"
  mounted+=("$chroot_dir$1")
}

"$root_dir/scripts/install-deps.sh"

if [ "$(cat "$chroot_dir.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "== making the clean root $chroot_dir"
  rm -rf "$chroot_dir" "$chroot_dir.stamp"
  mkdir -p "$cache"
  debootstrap --variant=minbase "$suite" "$chroot_dir" http://deb.debian.org/debian >/dev/null
  # What Debian's own installer writes, and every system has.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$chroot_dir/etc/hosts"
  mount -t proc proc "$chroot_dir/proc" && mounted+=("$chroot_dir/proc")
  chroot "$chroot_dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${root_packages[@]}" >/dev/null
  chroot "$chroot_dir" apt-get clean
  umount -l "$chroot_dir/proc"; mounted=()
  echo "$stamp" > "$chroot_dir.stamp"
fi
for tool in cmake g++ qmake6 curl; do
  chroot "$chroot_dir" sh -c "command -v $tool" >/dev/null && fail "the clean root has $tool"
done
[ -z "$(chroot "$chroot_dir" sh -c 'ls /usr/lib/x86_64-linux-gnu/libQt6Core* /usr/lib/x86_64-linux-gnu/libcurl* 2>/dev/null')" ] ||
  fail "the clean root has Qt or libcurl"

echo "== building the bundle with demo settings"
"$root_dir/tools/dev_server/make-dev-pki.sh" "$build/pki" >/dev/null
VELMORA_PACKAGE_BUILD=$build "$root_dir/scripts/package-linux.sh" -DVELMORA_SERVER=localhost \
  -DVELMORA_SERVER_PORT="$port" -DVELMORA_AUTH_SERVER=localhost -DVELMORA_CA_BUNDLE="$build/pki/ca.pem"
cmake --build "$build" --target velmora-dev-server velmora-publish >/dev/null
bundle=$(ls "$build"/velmora-installer-*-linux-x86_64.run)

echo "== a damaged bundle refuses to run and leaves nothing behind"
size=$(stat -c %s "$bundle")
for damage in truncated flipped; do
  copy=$build/$damage.run
  cp "$bundle" "$copy"
  case $damage in
    truncated) truncate -s $((size * 2 / 3)) "$copy" ;;
    flipped) printf 'Z' | dd of="$copy" bs=1 seek=$((size / 2)) count=1 conv=notrunc status=none ;;
  esac
  rm -rf "$build/tmp" && mkdir -p "$build/tmp"
  status=0
  TMPDIR=$build/tmp sh "$copy" >"$build/$damage.log" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "a $damage bundle ended with status $status"
  grep -q 'this file is damaged or incomplete; download it again.' "$build/$damage.log" ||
    fail "a $damage bundle did not say so: $(cat "$build/$damage.log")"
  [ -z "$(ls -A "$build/tmp")" ] || fail "a $damage bundle left its temporary folder"
  rm -f "$copy"
done

"$root_dir/scripts/make-demo-release.sh" "$build/release" "https://localhost:$port" "$build/tools/velmora-publish" >/dev/null

"$build/tools/velmora-dev-server" --root "$build/release" --cert "$build/pki/server.pem" --key "$build/pki/server.key" \
  --host 127.0.0.1 --port "$port" >"$build/dev-server.log" &
server=$!
wait_for 10 grep -q '^Serving' "$build/dev-server.log" ||
  fail "the development server did not start (is port $port taken?): $(cat "$build/dev-server.log")"

mount -t proc proc "$chroot_dir/proc" && mounted+=("$chroot_dir/proc")
mount_into_root /dev
player_home=/home/player
rm -rf "${chroot_dir:?}$player_home" "$chroot_dir"/tmp/velmora-installer.*
mkdir -p "$chroot_dir$player_home"
cp "$bundle" "$chroot_dir/tmp/velmora-installer.run"
mkdir -p "$chroot_dir$player_home/Downloads"
cp "$bundle" "$chroot_dir$player_home/Downloads/velmora-installer.run"
# The player's files before the install, which the removal must leave as they were (its log
# folder aside: the log of a removal is the player's to send).
player_files() { (cd "$chroot_dir$player_home" && find . -path ./.local/state -prune -o -type f -print | LC_ALL=C sort); }
player_files >"$build/player-files-before.txt"

# The X server runs inside the root; its abstract socket is reachable from here, so the
# screenshots and the clicks come from this machine's tools. It takes the first display no
# other server holds and names it once it accepts clients. It never resets: an X server that
# starts afresh when its last client leaves can take a connection made in that moment and
# never answer it, and the next run's window would never be found.
rm -f "$chroot_dir"/tmp/.X*-lock
rm -f "$build/display"
chroot "$chroot_dir" Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$build/display" >/dev/null 2>&1 &
xvfb=$!
wait_for 20 grep -q '^[0-9]' "$build/display" || fail "Xvfb did not start in the root"
display_number=$(head -n 1 "$build/display")
export DISPLAY=:$display_number
wait_for 20 xdotool getdisplaygeometry || fail "Xvfb did not start in the root"

shots=$build/screenshots
rm -rf "$shots" && mkdir -p "$shots"
window_geometry() { xdotool search --onlyvisible --name Velmora getwindowgeometry 2>/dev/null | sed -n 's/ *Geometry: //p'; }
capture() { # name
  local why
  why=$(capture_page "$shots/$1.png" -window root -crop 640x480+0+0 +repage) || fail "$why"
}

# until_installer_says SECONDS PATTERN LOG: waits until the installer logs PATTERN; gives up
# at once when it has ended without, and when the time is up.
until_installer_says() {
  local deadline=$((SECONDS + $1))
  until grep -q "$2" "$3"; do
    kill -0 "$installer" 2>/dev/null || { grep -q "$2" "$3"; return; }
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# await_installer SECONDS: sets `status` to the installer's exit status once it has ended, or
# to 124 when it is still running after SECONDS (it is then killed: the script never hangs on
# it). Not in a subshell, which could not wait for this shell's child.
await_installer() {
  status=0
  if wait_for "$1" sh -c "! kill -0 $installer"; then
    wait "$installer" || status=$?
  else
    kill -9 -- -"$installer" 2>/dev/null; wait "$installer" 2>/dev/null; status=124
  fi
}

# The bundle's shell waits for the installer it starts; each run gets a process group of its
# own, so that stopping it stops the installer too.
run_bundle() { # log [bundle]
  setsid chroot "$chroot_dir" env -i HOME=$player_home DISPLAY=":$display_number" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    "${2:-/tmp/velmora-installer.run}" >"$1" 2>&1 &
  installer=$!
}

echo "== first run: install the demo release"
run_bundle "$build/first-run.log"
wait_for 20 xdotool search --onlyvisible --name Velmora || fail "no window: $(cat "$build/first-run.log")"
wait_for 5 test "$(window_geometry)" = 640x480 || fail "the window is $(window_geometry), not 640x480"
capture options-page
has_text "$shots/options-page.png" 32 24 400 40 || fail "options page: no text drawn at its top label"
has_text "$shots/options-page.png" 540 440 95 35 || fail "options page: no text on its Install button"
xdotool mousemove 600 458 click 1
install_dir=$chroot_dir$player_home/.local/share/velmora
until_installer_says 120 'Installation complete.' "$build/first-run.log" || fail "the install did not end: $(cat "$build/first-run.log")"
capture completion-page
has_text "$shots/completion-page.png" 150 5 340 40 || fail "completion page: no status text drawn"
xdotool mousemove 600 458 click 1
await_installer 30
[ "$status" = 0 ] || fail "the bundle ended with status $status on the first run: $(cat "$build/first-run.log")"
grep -q "^started in $player_home/.local/share/velmora" "$install_dir/updater-started.txt" ||
  fail "the updater was not started in the install folder"
for file in velmora-launcher.jar launcher-config.json README.txt assets/icons/launcher.png updater \
  manuals/Руководство.txt jdk-21.0.8-full/bin/java; do
  [ -f "$install_dir/$file" ] || fail "not installed: $file"
done
[ -z "$(ls -d "$chroot_dir"/tmp/velmora-installer.*/ 2>/dev/null)" ] || fail "the bundle left its temporary folder"

echo "== second run, with /tmp mounted noexec as hardened systems do: nothing to do"
mount -t tmpfs -o noexec,nosuid,nodev tmpfs "$chroot_dir/tmp" && mounted+=("$chroot_dir/tmp")
run_bundle "$build/second-run.log" "$player_home/Downloads/velmora-installer.run"
wait_for 20 xdotool search --onlyvisible --name Velmora || fail "no window on the second run: $(cat "$build/second-run.log")"
capture second-options-page
xdotool mousemove 600 458 click 1
until_installer_says 120 'All files are up to date. No update needed.' "$build/second-run.log" ||
  fail "the second run did not find everything up to date: $(cat "$build/second-run.log")"
capture second-completion-page
has_text "$shots/second-completion-page.png" 150 5 340 40 || fail "second completion page: no status text drawn"
xdotool mousemove 600 458 click 1
await_installer 30
[ "$status" = 0 ] || fail "the bundle ended with status $status on the second run: $(cat "$build/second-run.log")"
[ -z "$(ls -d "$chroot_dir$player_home"/.cache/velmora-installer.*/ 2>/dev/null)" ] ||
  fail "the bundle left its folder in ~/.cache"
echo "== removal through the menu entry's Uninstall action, from the bundle the folder keeps"
menu_entry=$chroot_dir$player_home/.local/share/applications/velmora-launcher.desktop
cmp -s "$bundle" "$install_dir/.velmora-installer/velmora-installer" || fail "the folder does not keep the bundle"
# The action's command as the desktop runs it (its quoting is the shell's for these names).
uninstall_command=$(sed -n '/^\[Desktop Action Uninstall\]$/,/^\[/s/^Exec=//p' "$menu_entry")
[ -n "$uninstall_command" ] || fail "the menu entry offers no Uninstall action: $(cat "$menu_entry")"
setsid chroot "$chroot_dir" env -i HOME=$player_home DISPLAY=":$display_number" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  sh -c "exec $uninstall_command" >"$build/removal.log" 2>&1 &
installer=$!
wait_for 20 xdotool search --onlyvisible --name Velmora || fail "no removal page: $(cat "$build/removal.log")"
capture removal-page
has_text "$shots/removal-page.png" 32 24 400 40 || fail "removal page: no text drawn at its top label"
xdotool mousemove 600 458 click 1  # Remove
until_installer_says 60 'Uninstall complete' "$build/removal.log" || fail "the removal did not end: $(cat "$build/removal.log")"
capture removal-done-page
xdotool mousemove 500 458 click 1  # Close
await_installer 30
[ "$status" = 0 ] || fail "the removal ended with status $status: $(cat "$build/removal.log")"
# What the installer did not write stays: the file the demo's updater wrote when it started.
[ "$(cd "$install_dir" && find . -mindepth 1)" = ./updater-started.txt ] ||
  fail "the removal left other than the updater's file: $(cd "$install_dir" && find . -mindepth 1 | head)"
rm "$install_dir/updater-started.txt" && rmdir "$install_dir"
player_files >"$build/player-files-after.txt"
diff "$build/player-files-before.txt" "$build/player-files-after.txt" >"$build/player-files.diff" ||
  { cat "$build/player-files.diff"; fail "the removal left files the installer wrote (< before the install, > after the removal)"; }
echo "PASS: the bundle installed the demo release in a clean Debian 12 root and removed it; screenshots in $shots"
