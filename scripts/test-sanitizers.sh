#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# it: any report fails. Leak reports that belong to Qt and the system libraries it loads are
# suppressed by tests/sanitizers/lsan.supp, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-sanitizers
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target velmora_core_tests velmora_ui_tests velmora_program_tests velmora-dev-server velmora-publish
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# Each test program runs whole, split into one shard per core. An instrumented process takes
# seconds to start and to check for leaks at its end, which one process per test would pay
# about a thousand times; the plain run (ctest in build/) keeps every test in a process of
# its own.
shards=$(nproc)
failed=0
for program in velmora_core_tests velmora_ui_tests velmora_program_tests; do
  pids=()
  for ((shard = 0; shard < shards; ++shard)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard "$build/tests/$program" --gtest_brief=1 \
      >"$build/$program.shard$shard.log" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < shards; ++shard)); do
    if wait "${pids[$shard]}"; then
      echo "$program, shard $((shard + 1)) of $shards: $(grep -E '^\[  PASSED  \]' "$build/$program.shard$shard.log")"
    else
      echo "$program, shard $((shard + 1)) of $shards FAILED:"
      cat "$build/$program.shard$shard.log"
      failed=1
    fi
  done
done
# The tests that are scripts around the instrumented programs.
ctest --test-dir "$build" --output-on-failure -R '^(publish_check_demo_release|include_rules|sign_windows_exe)$' || failed=1
exit "$failed"
