#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
# Before that, the test programs are built with AddressSanitizer (clang, the
# build the fuzz targets share; each target then runs briefly) and
# ThreadSanitizer, and the tests that read untrusted input and the ones that
# share data between threads run under them (TILLORY_SKIP_SANITIZERS=1 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy


if [ "${TILLORY_SKIP_SANITIZERS:-0}" != 1 ]; then
  # One clang build with AddressSanitizer and UBSan serves the sanitizer test
  # run and the fuzz targets (tools/fuzz.sh configures it the same way).
  echo "== AddressSanitizer: strings, formatting, files, packs, scripts, outside input, preferences"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only -O1" -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" -DTILLORY_FUZZ=ON -DTILLORY_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target test_base test_file test_data test_script test_render test_window test_sound
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ./build-asan/test_base --gtest_filter='Str*:Settings*:CommandLine*' --gtest_brief=1
  ./build-asan/test_file --gtest_filter='File*:Path*:Pack*:InputBounds*:XmlText*' --gtest_brief=1
  ./build-asan/test_data --gtest_filter='PrefsDB*' --gtest_brief=1
  ./build-asan/test_script --gtest_filter='Script*:Lua*:Message*' --gtest_brief=1
  echo "== AddressSanitizer: image codecs on damaged and truncated files"
  ./build-asan/test_render --gtest_filter='ImageCodec*' --gtest_brief=1
  echo "== AddressSanitizer and LeakSanitizer: window tree, modal stack, messages, fonts, markup text"
  ./build-asan/test_window --gtest_brief=1
  echo "== AddressSanitizer: sound"
  ./build-asan/test_sound --gtest_brief=1
  unset ASAN_OPTIONS UBSAN_OPTIONS

  # Each target runs briefly, to keep them building and catch a regression
  # early: 15 seconds with 8 cores or more, 6 seconds on smaller machines.
  fuzz_seconds=6; [ "$jobs" -ge 8 ] && fuzz_seconds=15
  echo "== Fuzz targets, about $fuzz_seconds seconds each"
  TILLORY_JOBS="$jobs" bash tools/fuzz.sh "$fuzz_seconds"

  echo "== ThreadSanitizer: log, threads, tasks, loader, HTTP client, sound, textures filled off the device thread"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DTILLORY_SANITIZE=thread \
    -DTILLORY_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target test_base test_asset test_script test_engine test_services test_sound test_platform
  export TSAN_OPTIONS=halt_on_error=1
  ./build-tsan/test_base --gtest_filter='Log*:Thread*:Mutex*:Semaphore*:Settings*:TaskList*:Clock*' --gtest_brief=1
  ./build-tsan/test_base --gtest_filter='AnimTask*' --gtest_brief=1
  ./build-tsan/test_asset --gtest_brief=1
  ./build-tsan/test_script --gtest_filter='Asset*' --gtest_brief=1
  ./build-tsan/test_services --gtest_brief=1
  ./build-tsan/test_engine --gtest_filter='ExitStatistics*' --gtest_brief=1
  ./build-tsan/test_sound --gtest_brief=1
  ./build-tsan/test_platform --gtest_filter='GpuDevice*Thread*' --gtest_brief=1
  unset TSAN_OPTIONS
fi

# The layer check: no file includes a header of a layer above its own, no
# folders include each other in a circle.
echo "== Layers"
python3 tools/layers.py

# The whole suite last, so that its summary closes the run.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 300)
