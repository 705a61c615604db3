#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for SECONDS (default 12) from its seed corpus in fuzz/corpus/. Any crash,
# sanitizer report or escape from the install folder fails. Findings land in build-fuzz/findings.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-12}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(documents zip_directory extract_tar_gz extract_zip server_path gzip_differential release_index json_scan
  side_records chunk_index chunk_plan install_record trust_documents)
build=$root/build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF -DVELMORA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target $(printf 'fuzz_%s ' "${targets[@]}")
mkdir -p "$build/findings"
# Every input gets scratch folders made and removed around it: on a memory file system that
# costs a tenth of what it does on disk.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds}s"
  # The seeds stay as they are in the repo; what the run learns goes to the build folder.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -artifact_prefix="$build/findings/${target}-" -print_final_stats=1 \
    "$work" "$root/fuzz/corpus/$target" 2>&1 | tail -n 12
done
