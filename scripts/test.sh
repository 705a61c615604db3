#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"
# Each room includes only what its README allows, checked before anything is built.
python3 "$PWD/scripts/check-includes.py"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build
# The Windows side: cross-compiled with MinGW-w64 and run under Wine.
"$PWD/scripts/check-windows.sh"
# The whole .exe under Wine, where the cross-built toolchain is cached (it says when it skips).
"$PWD/scripts/test-windows-e2e.sh"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$(nproc)"
# The self-extracting Linux bundle in a clean Debian 12 root without development packages.
"$PWD/scripts/test-linux-bundle.sh"
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
"$PWD/scripts/test-sanitizers.sh"
# Every fuzz target for a short, fixed time from its seeds (scripts/fuzz.sh 3600 for a long run).
"$PWD/scripts/fuzz.sh" 12
