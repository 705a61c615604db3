#!/usr/bin/env bash
# The Windows installer end to end under Wine: velmora-installer.exe, built with the demo
# settings, runs in Xvfb against the development server on loopback. A first run installs
# the demo release's Windows half (the ZIP runtime, the updater named by "windows", the
# shortcuts in the Wine user's Desktop and Start Menu folders) and launches the updater; a
# second run finds nothing to do; an update that drops a file removes it, and the removal started
# as the list of installed programs starts it leaves the registry and the user's folders as they
# were before the install. Each page is captured and checked, and the log is compared
# with the Linux installer's log of the same two runs, line by line, after the differences
# the two platforms are meant to have are named.
#
# Needs the Windows toolchain that scripts/build-windows.sh caches (about an hour to make), or a
# packed copy of it named by VELMORA_WINDOWS_CACHE_SEED (CI's way: unpacked, it leaves the run at
# a few minutes); with neither this script says that it skipped and why, and runs nothing.
# Screenshots and logs land in build-windows-e2e/.
set -euo pipefail
# Two runs at once would share the port the installers are built for, the development server
# on it and the toolchain cache: the second waits for the first.
. "$(dirname "$0")/lib/one-at-a-time.sh"
one_at_a_time windows-e2e "$(realpath -- "$0")" "$@"
# Resolved before the change of folder, as build-windows.sh resolves them.
cache=$(realpath -ms -- "${VELMORA_WINDOWS_CACHE:-$HOME/.cache/velmora-windows}")
if [ -n "${VELMORA_WINDOWS_CACHE_SEED:-}" ]; then
  VELMORA_WINDOWS_CACHE_SEED=$(realpath -ms -- "$VELMORA_WINDOWS_CACHE_SEED")
  export VELMORA_WINDOWS_CACHE_SEED
fi
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows-e2e
port=${VELMORA_E2E_PORT:-18643}

if [ -n "${VELMORA_WINDOWS_CACHE_SEED:-}" ]; then
  # A seed that was asked for and is missing is a broken setup, not a reason to skip.
  [ -f "$VELMORA_WINDOWS_CACHE_SEED" ] ||
    { echo "FAIL: VELMORA_WINDOWS_CACHE_SEED names $VELMORA_WINDOWS_CACHE_SEED, which is not a file" >&2; exit 1; }
elif [ ! -s "$cache/stamps/qtbase" ] || [ ! -s "$cache/stamps/libarchive" ]; then
  echo "SKIPPED: the Windows end-to-end run needs the cross-built Qt and libraries in $cache," \
    "which scripts/build-windows.sh makes (about an hour on two cores), or a packed cache named by" \
    "VELMORA_WINDOWS_CACHE_SEED; nothing was run under Wine." >&2
  exit 0
fi

server= xvfb=
cleanup() {
  local status=$?
  set +e
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && timeout 20 /usr/lib/wine/wineserver -k 2>/dev/null
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$root/scripts/lib/page-checks.sh"

"$root/scripts/install-deps.sh"

echo "== building both installers with the demo settings"
rm -rf "$out/release" "$out/screens" && mkdir -p "$out/screens"
"$root/tools/dev_server/make-dev-pki.sh" "$out/pki" >/dev/null
demo_settings=(-DVELMORA_SERVER=localhost -DVELMORA_SERVER_PORT="$port" -DVELMORA_AUTH_SERVER=localhost
  -DVELMORA_CA_BUNDLE="$out/pki/ca.pem")
# Both installers are built with a root key alone; the release they take is signed under a
# root rotated once (its first release key dropped), so that each walks the roots first.
cmake -S "$root" -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${demo_settings[@]}" >/dev/null
cmake --build "$out/linux" --target velmora-publish >/dev/null
publish=$out/linux/tools/velmora-publish
keys=$out/keys
rm -rf "$keys" && mkdir -p "$keys"
"$publish" keygen "$keys/root.key" --role root >/dev/null
for role in release release-2 timestamp; do
  "$publish" keygen "$keys/$role.key" --role "${role%-2}" >/dev/null
done
demo_settings+=(-DVELMORA_RELEASE_KEY="$(cat "$keys/root.key.pub")")
# sign_release: the release's documents as they stand, signed by the second root's release key
# and named by a fresh timestamp.
sign_release() {
  "$publish" sign --key "$keys/release-2.key" "$out/release" --expires 30 >/dev/null
  "$publish" timestamp --key "$keys/timestamp.key" "$out/release" >/dev/null
}
VELMORA_WINDOWS_CACHE=$cache VELMORA_WINDOWS_BUILD=$out/windows "$root/scripts/build-windows.sh" "${demo_settings[@]}" >"$out/build-windows.log" 2>&1 ||
  { tail -30 "$out/build-windows.log"; fail "the Windows build failed"; }
grep '^== \(seed\|[a-z_0-9]*: \(cached\|building\)\)' "$out/build-windows.log" || true
exe=$out/windows/installer/velmora-installer.exe
cmake -S "$root" -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${demo_settings[@]}" >/dev/null
cmake --build "$out/linux" --target velmora-installer velmora-dev-server velmora-publish >/dev/null
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
echo "$exe: $(du -h "$exe" | cut -f1), imports: $imports"
# A proper Windows program: its icon (3, and the group 14), version information (16) and
# application manifest (24) are compiled in, with what Explorer and Windows read from them.
# Each tool's whole output goes to a file first: a reader that stops at its first match (grep -q,
# head) would end the writer by SIGPIPE, which pipefail reports as a failure.
x86_64-w64-mingw32-objdump -p "$exe" >"$out/exe-headers.txt"
strings "$exe" >"$out/exe-strings.txt"
strings -el "$exe" >"$out/exe-strings-utf16.txt"
resource_types=$(sed -n '/Resource Directory section/,$p' "$out/exe-headers.txt" |
  sed -n 's/^0[0-9a-f]*  *Entry: ID: 0x0*\([0-9a-f]*\), Value: 0x8.*/\1/p' | sed -n 1,8p | tr '\n' ' ')
for type in 3 e 10 18; do
  case " $resource_types " in *" $type "*) ;; *) fail "the .exe lacks resource type 0x$type (has: $resource_types)" ;; esac
done
for text in "Velmora Launcher installer" "velmora-installer.exe"; do
  grep -qF "$text" "$out/exe-strings-utf16.txt" || fail "the version information does not name \"$text\""
done
for text in 'level="asInvoker"' PerMonitorV2 '<longPathAware' 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a Microsoft.Windows.Common-Controls; do
  grep -qF "$text" "$out/exe-strings.txt" || fail "the application manifest lacks $text"
done

"$root/scripts/make-demo-release.sh" "$out/release" "https://localhost:$port" "$publish" \
  "$keys/root.key" "$keys/release.key" "$keys/timestamp.key" >/dev/null
"$publish" root rotate "$out/release" --release-key "$keys/release-2.key.pub" --sign "$keys/root.key" >/dev/null
sign_release
"$out/linux/tools/velmora-dev-server" --root "$out/release" --cert "$out/pki/server.pem" --key "$out/pki/server.key" \
  --host 127.0.0.1 --port "$port" --rate 1500000 >"$out/dev-server.log" &
server=$!
wait_for 10 grep -q '^Serving' "$out/dev-server.log" ||
  fail "the development server did not start (is port $port taken?): $(cat "$out/dev-server.log")"

# The first display no other server holds, named once it accepts clients; never reset, since an
# X server starting afresh as its last client leaves may take a connection and never answer it.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
xvfb=$!
wait_for 20 grep -q '^[0-9]' "$out/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$out/display")
wait_for 20 xdotool getdisplaygeometry || fail "Xvfb did not start"

# A private Wine prefix with Wine's own fonts (Debian's wine does not install them into one).
export WINEPREFIX=$out/wine-prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=$out/wine-home
rm -rf "$WINEPREFIX" "$HOME" && mkdir -p "$HOME"
wine=/usr/lib/wine/wine64
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "wineboot failed"
timeout 120 /usr/lib/wine/wineserver -w
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
dpkg -L fonts-wine | grep -i '\.ttf$' | xargs -r cp -t "$fonts"
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
install_dir=$user_dir/AppData/Local/velmora

window() { xdotool search --onlyvisible --name Velmora | head -n 1; }
capture() { # name
  local why
  why=$(capture_page "$out/screens/$1.png" -window "$(window)") || fail "$why"
}
press_rightmost_button() { xdotool mousemove --window "$(window)" 600 458 click 1; }

# close_within SECONDS PID: presses Close until the installer has ended. The completion page
# follows the shortcut step, a moment after "Installation complete."; until it shows, the
# button at that place is the progress page's Close, which is disabled.
close_within() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$2" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    xdotool mousemove --window "$(window)" 500 458 click 1 >/dev/null 2>&1 || true
    sleep 0.5
  done
  wait "$2" 2>/dev/null || true
}

run_windows() { # log
  (cd "$out" && "$wine" "$exe" >"$1" 2>&1) &
  installer=$!
}

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# What the removal must leave as it found it: the list of installed programs, and the user's
# folders apart from the installer's logs and the temporary folder (Wine's is the profile's Temp;
# the removal runs from a copy there, which stays).
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# A missing key and an empty one both read as nothing (reg says the first on standard output).
installed_programs() { "$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | sed '/^$/d; /^reg: /d' || true; }
user_tree() {
  (cd "$user_dir" && find . \( -path ./AppData/Local/velmora-installer -o -path ./AppData/Local/Temp -o -path ./Temp \) -prune \
    -o -print | LC_ALL=C sort)
}
installed_programs >"$out/programs-before.txt"
user_tree >"$out/user-tree-before.txt"

echo "== Windows, first run: install"
started=$(now)
run_windows "$out/windows-first.log"
wait_for 60 window || fail "no window: $(cat "$out/windows-first.log")"
echo "window up $(seconds_since "$started") s after the .exe was started (Wine's first start of the program)"
capture windows-options
has_text "$out/screens/windows-options.png" 32 24 400 40 || fail "options page: no text at its top label"
has_text "$out/screens/windows-options.png" 540 440 95 35 || fail "options page: no text on its Install button"
press_rightmost_button
# The server sends 1.5 MB/s, so the progress page stays up for a couple of seconds.
wait_for 60 grep -q 'Downloading...' "$out/windows-first.log" || fail "no download began: $(tail "$out/windows-first.log")"
import -window "$(window)" "$out/screens/windows-progress.png"
[ "$(identify -format '%wx%h' "$out/screens/windows-progress.png")" = 640x480 ] || fail "progress page: not 640x480"
has_text "$out/screens/windows-progress.png" 32 0 576 120 || fail "progress page: no text drawn"
wait_for 120 grep -q 'Installation complete.' "$out/windows-first.log" || fail "the install did not end: $(tail "$out/windows-first.log")"
capture windows-completion
has_text "$out/screens/windows-completion.png" 150 5 340 40 || fail "completion page: no status text"
press_rightmost_button
wait "$installer" || fail "the installer ended with status $?: $(tail "$out/windows-first.log")"
wait_for 20 test -s "$install_dir/updater-started.txt" || fail "the updater was not started"
grep -qi 'started in C:\\users\\.*\\AppData\\Local\\velmora' "$install_dir/updater-started.txt" ||
  fail "the updater started elsewhere: $(cat "$install_dir/updater-started.txt")"
for file in velmora-launcher.jar launcher-config.json README.txt assets/icons/launcher.png updater.exe \
  manuals/Руководство.txt jdk-21.0.8-full/bin/java.exe; do
  [ -f "$install_dir/$file" ] || fail "not installed: $file"
done
[ -z "$(find "$install_dir" -name '*.zip' -o -name '*.tar.gz')" ] || fail "an archive was left"
desktop_link=$(find -L "$user_dir" "$HOME" -name 'Velmora Launcher.lnk' -path '*Desktop*' 2>/dev/null | head -n 1)
start_link=$(find -L "$user_dir" -name 'Velmora Launcher.lnk' -path '*Start Menu*' 2>/dev/null | head -n 1)
[ -n "$desktop_link" ] || fail "no shortcut on the Desktop"
[ -n "$start_link" ] || fail "no shortcut in the Start Menu"
for link in "$desktop_link" "$start_link"; do
  [ "$(head -c 4 "$link" | od -An -tx1 | tr -d ' ')" = 4c000000 ] || fail "$link is not a shell link"
done

echo "== Windows, second run: nothing to do"
started=$(now)
run_windows "$out/windows-second.log"
wait_for 60 window || fail "no window on the second run"
echo "window up $(seconds_since "$started") s after the .exe was started (second run)"
capture windows-second-options
press_rightmost_button
wait_for 60 grep -q 'All files are up to date. No update needed.' "$out/windows-second.log" ||
  fail "the second run found work: $(tail "$out/windows-second.log")"
capture windows-second-completion
xdotool mousemove --window "$(window)" 500 458 click 1  # Close
wait "$installer" || fail "the second run ended with status $?"

echo "== Windows: every run wrote its log file, the lines of standard output with their times"
windows_logs=$user_dir/AppData/Local/velmora-installer/logs
mapfile -t log_files < <(ls "$windows_logs"/installer-*.log 2>/dev/null)
[ "${#log_files[@]}" -eq 2 ] || fail "expected the two runs' log files in $windows_logs, found ${#log_files[@]}"
for run in first second; do
  [ "$run" = first ] && log_file=${log_files[0]} || log_file=${log_files[1]}
  grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z \[DEBUG\] OS: nt' "$log_file" || fail "$log_file does not start with a timed OS line"
  if ! diff <(grep '^\[DEBUG\]' "$out/windows-$run.log" | tr -d '\r') <(cut -c26- "$log_file" | tr -d '\r') >"$out/$run-log-file.diff"; then
    cat "$out/$run-log-file.diff"
    fail "the $run run's log file is not its standard output (< standard output, > file)"
  fi
done
echo "   $(wc -l <"${log_files[0]}") and $(wc -l <"${log_files[1]}") lines, as on standard output"

echo "== Windows, unattended from a console"
unattended_dir='C:\users\Public\velmora-unattended'
# Wine's Z: drive is the Unix root.
exe_windows="Z:${exe//\//\\}"
status=0
(cd "$out" && timeout 300 "$wine" cmd /c "$exe_windows" --unattended --json --no-shortcuts --folder "$unattended_dir" \
  >"$out/windows-unattended.json" 2>"$out/windows-unattended.err") || status=$?
[ "$status" -eq 0 ] || fail "the unattended run ended with $status: $(tail -5 "$out/windows-unattended.json") $(tail -5 "$out/windows-unattended.err")"
python3 - "$out/windows-unattended.json" <<'PY' || fail "the unattended run's JSON lines do not hold"
import json, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8").read().replace("\r", "").split("\n") if l]
objects = [json.loads(l) for l in lines]
events = [o["event"] for o in objects if o["event"] not in ("log", "transfer")]
assert events[0] == "total_files" and events[-2:] == ["complete", "result"], events
result = objects[-1]
assert result["event"] == "result" and result["exit_status"] == 0 and result["outcome"] == "installed", result
assert objects[0] == {"event": "log", "message": "OS: nt"}, objects[0]
print("   %d JSON lines, %d events, result %s, log %s" % (len(objects), len(events), result["outcome"], result["log_file"]))
PY
unattended_unix=$WINEPREFIX/drive_c/users/Public/velmora-unattended
for file in velmora-launcher.jar updater.exe jdk-21.0.8-full/bin/java.exe; do
  [ -f "$unattended_unix/$file" ] || fail "the unattended run did not install $file"
done
# The installer built with the first root walked to the second and keeps it.
grep -q '"version": 2,' "$unattended_unix/.velmora-installer/root.json" ||
  fail "the unattended run does not keep the rotated root: $(head -c 300 "$unattended_unix/.velmora-installer/root.json" 2>&1)"
status=0
"$wine" "$exe" --unattended --bogus >"$out/windows-usage.out" 2>"$out/windows-usage.err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown argument ended with $status, not 2"
grep -q 'unknown argument: --bogus' "$out/windows-usage.err" || fail "no usage for an unknown argument: $(cat "$out/windows-usage.err")"

echo "== Windows, an update that drops a file and changes only the case of another's name, then removal through the list of installed programs"
rm "$out/release/windows/README.txt"
# NTFS finds the old file under the new name: it is up to date, and no sweep may take it.
mv "$out/release/windows/launcher-config.json" "$out/release/windows/Launcher-Config.json"
"$out/linux/tools/velmora-publish" "$out/release" "https://localhost:$port" updater updater.exe >/dev/null
sign_release
status=0
(cd "$out" && timeout 300 "$wine" cmd /c "$exe_windows" --unattended >"$out/windows-update.log" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the update ended with $status: $(tail -5 "$out/windows-update.log")"
[ ! -e "$install_dir/README.txt" ] || fail "the update kept the file the release dropped"
[ -f "$install_dir/launcher-config.json" ] || fail "the update removed the file whose name changed only in case"
! grep -qi 'Removed .*launcher-config\.json' "$out/windows-update.log" ||
  fail "the update removed launcher-config.json: $(grep -i launcher-config "$out/windows-update.log")"
grep -q '^\[DEBUG\] Removed C:\\users\\.*\\velmora\\README\.txt, no longer part of the release\.' "$out/windows-update.log" ||
  fail "the update did not say it removed README.txt: $(grep -i readme "$out/windows-update.log")"
[ -f "$install_dir/.velmora-installer/velmora-installer.exe" ] || fail "the folder keeps no copy of the installer"
# entry_value KEY NAME: one value of an entry, as reg prints it after its type.
entry_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# entry_of FOLDER: the entry whose InstallLocation is the folder.
entry_of() {
  local key
  for key in $(installed_programs | grep -o '^HKEY_CURRENT_USER\\.*\\VelmoraLauncher-[0-9a-f]*$'); do
    [ "$(entry_value "$key" InstallLocation)" = "$1" ] && { echo "$key"; return 0; }
  done
  return 1
}
windows_folder=$(grep -o 'C:\\users\\[^\\]*\\AppData\\Local\\velmora' "$out/windows-update.log" | head -n 1)
entry=$(entry_of "$windows_folder") || fail "no entry in the list of installed programs for $windows_folder: $(installed_programs)"
for value in DisplayName DisplayIcon DisplayVersion Publisher UninstallString QuietUninstallString EstimatedSize NoModify NoRepair; do
  [ -n "$(entry_value "$entry" "$value")" ] || fail "the entry has no $value: $(installed_programs)"
done
[ "$(entry_value "$entry" DisplayName)" = "Velmora Launcher" ] || fail "the entry's name is $(entry_value "$entry" DisplayName)"
uninstall_string=$(entry_value "$entry" UninstallString)
echo "   $entry: $uninstall_string"
printf 'fov=90\n' >"$install_dir/options.txt"
# The system runs the entry's command as it stands; so does a batch file.
printf '%s\r\n' "@$uninstall_string" >"$out/uninstall.bat"
(cd "$out" && "$wine" cmd /c "Z:${out//\//\\}\\uninstall.bat" >"$out/windows-uninstall.out" 2>&1) &
wait_for 60 window || fail "no removal page: $(cat "$out/windows-uninstall.out")"
capture windows-uninstall
has_text "$out/screens/windows-uninstall.png" 32 24 400 40 || fail "removal page: no text at its top label"
has_text "$out/screens/windows-uninstall.png" 550 445 80 28 || fail "removal page: no text on its Remove button"
press_rightmost_button
newest_log() { ls "$windows_logs"/installer-*.log | tail -n 1; }
wait_for 60 sh -c "grep -q 'Uninstall complete' \"\$(ls '$windows_logs'/installer-*.log | tail -n 1)\"" ||
  fail "the removal did not end: $(tail -5 "$(newest_log)")"
capture windows-uninstall-done
xdotool mousemove --window "$(window)" 500 458 click 1  # Close
no_window() { [ -z "$(window)" ]; }
wait_for 30 no_window || fail "the removal page stayed after Close"
grep 'Uninstall complete' "$(newest_log)" | cut -c26- | sed 's/^/   /'
# What the installer did not write stays: the player's file and the one the updater wrote.
[ "$(cd "$install_dir" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')" = "./options.txt ./updater-started.txt " ] ||
  fail "the removal left other than the player's and the updater's files: $(cd "$install_dir" && find . -mindepth 1 | head)"
# The unattended install goes by the entry's quiet command.
unattended_entry=$(entry_of "$unattended_dir") || fail "no entry for $unattended_dir"
printf '%s\r\n' "@$(entry_value "$unattended_entry" QuietUninstallString)" >"$out/quiet-uninstall.bat"
status=0
(cd "$out" && timeout 120 "$wine" cmd /c "Z:${out//\//\\}\\quiet-uninstall.bat" >"$out/windows-quiet-uninstall.out" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the quiet removal ended with $status: $(tail -5 "$out/windows-quiet-uninstall.out")"
wait_for 60 sh -c "! test -e '$unattended_unix'" || fail "the quiet removal left $unattended_unix: $(find "$unattended_unix" | head)"
rm "$install_dir/options.txt" "$install_dir/updater-started.txt" && rmdir "$install_dir"
installed_programs >"$out/programs-after.txt"
diff "$out/programs-before.txt" "$out/programs-after.txt" >"$out/programs.diff" ||
  { cat "$out/programs.diff"; fail "the list of installed programs is not as it was before the install (< before, > after)"; }
user_tree >"$out/user-tree-after.txt"
diff "$out/user-tree-before.txt" "$out/user-tree-after.txt" >"$out/user-tree.diff" ||
  { cat "$out/user-tree.diff"; fail "the user's folders are not as they were before the install (< before, > after)"; }
echo "   the list of installed programs and the user's folders are as before the install, but for the player's file"

echo "== Linux, the same two runs, for the log comparison"
linux_home=$out/linux-home
rm -rf "$linux_home" && mkdir -p "$linux_home/Desktop"
run_linux() { # log
  HOME=$linux_home "$out/linux/installer/velmora-installer" >"$1" 2>&1 &
  installer=$!
}
run_linux "$out/linux-first.log"
wait_for 30 window || fail "no Linux window"
capture linux-options
press_rightmost_button
wait_for 60 grep -q 'Installation complete.' "$out/linux-first.log" || fail "the Linux install did not end"
capture linux-completion
# The Linux half makes the menu entry and its desktop copy, which the desktop's validator accepts.
menu_entry=$linux_home/.local/share/applications/velmora-launcher.desktop
wait_for 30 test -f "$linux_home/Desktop/velmora-launcher.desktop" || fail "no desktop entry on the Linux desktop"
desktop-file-validate "$menu_entry" "$linux_home/Desktop/velmora-launcher.desktop" || fail "the Linux desktop entries are not valid"
grep -qx "Exec=\"$linux_home/.local/share/velmora/updater\"" "$menu_entry" || fail "the menu entry does not start the updater"
xdotool mousemove --window "$(window)" 500 458 click 1
wait "$installer" || true
run_linux "$out/linux-second.log"
wait_for 30 window || fail "no Linux window on the second run"
capture linux-second-options
press_rightmost_button
wait_for 60 grep -q 'No update needed.' "$out/linux-second.log" || fail "the Linux second run found work"
capture linux-second-completion
xdotool mousemove --window "$(window)" 500 458 click 1
wait "$installer" || true

# The same lines once each platform's install folder, separators, runtime archive and program
# names are written alike, digests (the two halves are different files) are set aside, and once the Linux release's delivery of its updater inside an
# archive (unpacked and removed like any archive) is set aside. What may still differ: the
# "OS:" line, and the shortcut lines (Windows makes shortcuts, Linux does not).
normalise() { # log install_dir_as_logged
  grep '^\[DEBUG\]' "$1" | tr -d '\r' | sed -e "s|$2|<install>|g" -e 's|\\|/|g' \
    -e 's/jdk21-windows-amd64\.zip/<runtime archive>/g; s/jdk21-linux-amd64\.tar\.gz/<runtime archive>/g' \
    -e 's|bin/java\.exe|bin/java|g; s/updater\.exe/updater/g; s/updater-bundle\.tar\.gz/updater/g' \
    -e 's/[0-9a-f]\{64\}/<sha256>/g' \
    -e '/^\[DEBUG\] \(Unpacked\|Removed\) <install>\/updater\( \|$\)/d' -e "s/, 'updater'\]$/]/"
}
platform_specific='^\[DEBUG\] OS: |[Ss]hortcut'
windows_install=$(grep -o 'C:\\users\\[^\\]*\\AppData\\Local\\velmora' "$out/windows-first.log" | head -n 1)
[ -n "$windows_install" ] || fail "the Windows log names no install folder"
for run in first second; do
  normalise "$out/windows-$run.log" "${windows_install//\\/\\\\}" >"$out/windows-$run.normalised"
  normalise "$out/linux-$run.log" "$linux_home/.local/share/velmora" >"$out/linux-$run.normalised"
  echo "-- $run run, lines that differ by design:"
  grep -E "$platform_specific" "$out/linux-$run.normalised" | sed 's/^/   linux:   /' || true
  grep -E "$platform_specific" "$out/windows-$run.normalised" | sed 's/^/   windows: /' || true
  if ! diff <(grep -Ev "$platform_specific" "$out/linux-$run.normalised") \
    <(grep -Ev "$platform_specific" "$out/windows-$run.normalised") >"$out/$run.diff"; then
    cat "$out/$run.diff"
    fail "the $run run's Windows log differs from the Linux one (< linux, > windows)"
  fi
  echo "   the other $(grep -Evc "$platform_specific" "$out/linux-$run.normalised") lines are the same"
done
echo "== Windows, a third run into a folder whose files pass 260 characters"
long_parent='C:\users\Public'
for i in 0 1 2 3 4 5 6 7 8; do long_parent="$long_parent\\a-rather-long-folder-name-$i"; done
long_folder="$long_parent\\velmora"
started=$(now)
run_windows "$out/windows-long.log"
wait_for 60 window || fail "no window for the long folder"
xdotool mousemove --window "$(window)" 320 312 click --repeat 3 1
xdotool key ctrl+a
xdotool type --delay 20 "$long_folder"
capture windows-long-options
press_rightmost_button
wait_for 120 grep -q 'Installation complete.' "$out/windows-long.log" ||
  fail "the install into a ${#long_folder}-character folder did not end: $(tail "$out/windows-long.log")"
grep -qF "Download path: $long_folder" "$out/windows-long.log" ||
  fail "the typed folder was not used: $(grep 'Download path' "$out/windows-long.log")"
long_unix=$WINEPREFIX/drive_c/users/Public/$(printf 'a-rather-long-folder-name-%d/' 0 1 2 3 4 5 6 7 8)velmora
longest=$(cd "$long_unix" && find . -type f | awk '{ print length($0) }' | sort -n | tail -n 1)
[ $((${#long_folder} + longest)) -gt 260 ] || fail "no installed file passes 260 characters"
[ -n "$(find "$long_unix" -path '*/bin/java.exe')" ] || fail "the runtime was not unpacked into the long folder"
[ -f "$long_unix/updater.exe" ] || fail "the updater was not installed into the long folder"
echo "installed into a ${#long_folder}-character folder; its longest file path has $((${#long_folder} + longest - 1)) characters"
close_within 60 "$installer" || fail "the long-folder run did not end after Close"

echo "== Linux, killed in the middle of a large download (the game data or the runtime), then run again"
# A slower line, so that the kill falls between the kept part's record (at 1 MiB) and the end.
kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
"$out/linux/tools/velmora-dev-server" --root "$out/release" --cert "$out/pki/server.pem" --key "$out/pki/server.key" \
  --host 127.0.0.1 --port "$port" --rate 300000 >"$out/dev-server-slow.log" &
server=$!
wait_for 10 grep -q '^Serving' "$out/dev-server-slow.log" || fail "the slower development server did not start"
killed_home=$out/linux-killed-home
rm -rf "$killed_home" && mkdir -p "$killed_home/Desktop"
killed_dir=$killed_home/.local/share/velmora
# Parts and their records live in the installer's own folder, named by a digest of their target.
parts_dir=$killed_dir/.velmora-installer/parts
HOME=$killed_home "$out/linux/installer/velmora-installer" >"$out/linux-killed.log" 2>&1 &
installer=$!
wait_for 30 window || fail "no Linux window for the run to be killed"
press_rightmost_button
wait_for 120 sh -c "ls '$parts_dir'/*.resume >/dev/null 2>&1" ||
  fail "no large download's part was ever recorded: $(tail "$out/linux-killed.log")"
kill -KILL "$installer"
wait "$installer" 2>/dev/null || true
part=$(ls "$parts_dir"/*.part 2>/dev/null | head -n 1)
[ -n "$part" ] && [ -s "$part" ] || fail "the killed run left no part"
kept=$(stat -c %s "$part")
HOME=$killed_home "$out/linux/installer/velmora-installer" >"$out/linux-after-kill.log" 2>&1 &
installer=$!
wait_for 30 window || fail "no Linux window after the kill"
press_rightmost_button
wait_for 120 grep -q 'Installation complete.' "$out/linux-after-kill.log" ||
  fail "the run after the kill did not end: $(tail "$out/linux-after-kill.log")"
# Whichever large file the kill fell in, its kept bytes are continued, not fetched again.
grep -qE "^\[DEBUG\] Continuing [^ ]+ from byte $kept, kept by an earlier run\.$" "$out/linux-after-kill.log" ||
  fail "the run after the kill did not continue the kept $kept bytes: $(grep -i 'continuing\|jdk21\|velmora-data' "$out/linux-after-kill.log")"
[ -z "$(find "$killed_dir" -name '*.part' -o -name '*.resume')" ] || fail "a part or record was left behind"
echo "the killed run kept $kept bytes of $(grep -oE "Continuing [^ ]+" "$out/linux-after-kill.log" | head -n 1 | cut -d" " -f2); the next run continued them"
close_within 60 "$installer" || fail "the run after the kill did not end after Close"

echo "PASS: velmora-installer.exe installed the demo release under Wine, launched the updater, found nothing to do" \
  "on its second run, removed a dropped file and was removed as the list of installed programs removes it; screenshots in $out/screens"
