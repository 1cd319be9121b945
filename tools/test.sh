#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
# Before that, the test programs are built with AddressSanitizer and
# ThreadSanitizer, and the tests that read untrusted input and the ones that
# share data between threads run under them (TILLORY_SKIP_SANITIZERS=1 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy


if [ "${TILLORY_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== AddressSanitizer: string, formatting, files, packs, scripts"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTILLORY_SANITIZE=address \
    -DTILLORY_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs" --target test_base
  ASAN_OPTIONS=detect_leaks=1 ./build-asan/test_base \
    --gtest_filter='Str*:File*:Path*:Pack*:Script*:Lua*:Message*:Settings*' --gtest_brief=1

  echo "== ThreadSanitizer: log, threads, tasks, loader, HTTP client, textures filled off the device thread"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTILLORY_SANITIZE=thread \
    -DTILLORY_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target test_base test_anim test_services test_platform
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_base --gtest_filter='Log*:Thread*:Mutex*:Semaphore*:Settings*:TaskList*:Clock*' --gtest_brief=1
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_anim --gtest_brief=1
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_services --gtest_brief=1
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/test_platform --gtest_filter='GpuDevice*Thread*' --gtest_brief=1
fi

# The whole suite last, so that its summary closes the run.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 300)
