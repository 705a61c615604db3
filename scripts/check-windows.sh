#!/usr/bin/env bash
# Compiles the Windows-only sources with MinGW-w64 and runs a Windows smoke program under
# Wine: the home folder, the DPI call, the install folder's refusals, atomic writes, confined
# extraction, a real shortcut and the entry in the list of installed programs, read back.
# Needs nothing of Qt, libcurl or libarchive for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
cxx=x86_64-w64-mingw32-g++-posix
mkdir -p "$out/generated/installer/base"
sed -e 's/@VELMORA_SERVER@/dist.velmora-launcher.net/' -e 's/@VELMORA_AUTH_SERVER@/auth.velmora-launcher.net/' \
    -e 's/@VELMORA_SERVER_PORT@/443/' -e 's/@VELMORA_DEBUG_VALUE@/true/' \
    -e 's/@VELMORA_PUBLISHER@/Velmora/' -e 's/@PROJECT_VERSION@/0.1.0/' \
    installer/base/build_config.h.in > "$out/generated/installer/base/build_config.h"

flags=(-std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -I"$root" -I"$out/generated")
windows_sources=(
  installer/platform/windows_text_win.cpp installer/platform/home_directory_win.cpp
  installer/platform/dpi_awareness_win.cpp installer/server/probe_win.cpp installer/server/system_proxy_win.cpp
  installer/files/install_folder_win.cpp installer/files/file_reader_win.cpp installer/files/atomic_file_win.cpp
  installer/files/confined_tree_win.cpp installer/files/held_files_win.cpp installer/files/free_space_win.cpp
  installer/files/folder_lock_win.cpp installer/files/file_identity_win.cpp
  installer/engine/shell_facilities_win.cpp
  installer/platform/log_folder_win.cpp installer/platform/private_file_win.cpp installer/platform/command_line_win.cpp
  installer/platform/stop_signals_win.cpp installer/platform/parent_console_win.cpp
  installer/platform/uninstall_entry_win.cpp installer/platform/file_system_root_win.cpp
)
shared_sources=(installer/base/log.cpp installer/app/log_file.cpp installer/base/url_credentials.cpp installer/base/printable_text.cpp installer/base/profile.cpp installer/base/server_path.cpp installer/base/utf8.cpp installer/engine/shortcuts.cpp
  installer/engine/desktop_entry.cpp installer/engine/updater.cpp installer/base/icon_data.cpp installer/base/base64.cpp
  installer/files/atomic_file.cpp installer/files/install_folder.cpp installer/server/proxy.cpp
  installer/server/internet_options.cpp installer/server/system_proxies.cpp installer/platform/long_path.cpp)

objects=()
for source in "${windows_sources[@]}" "${shared_sources[@]}"; do
  object=$out/$(basename "${source%.cpp}").o
  echo "compile $source"
  "$cxx" "${flags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
"$cxx" "${flags[@]}" -static tests/windows/windows_smoke.cpp "${objects[@]}" -o "$out/windows_smoke.exe" \
  -lws2_32 -lshell32 -lole32 -loleaut32 -luuid -lwinhttp -lntdll
echo "compiled the Windows sources and $out/windows_smoke.exe"

wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "Wine is not installed: the Windows smoke program was compiled, not run." >&2
  exit 0
fi
export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || timeout 300 "$wine" wineboot -u >/dev/null 2>&1 || true
timeout 300 "$wine" "$out/windows_smoke.exe"
