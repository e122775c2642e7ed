#!/usr/bin/env bash
# Builds and runs every test: a normal build (g++, with the editor page's node and
# browser tests; screenshots land in build/gcc/ui-screenshots), an AddressSanitizer +
# UndefinedBehaviorSanitizer build (clang), the threading tests under
# ThreadSanitizer (clang), and a short libFuzzer run of every fuzz target.
# Exits non-zero on the first failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_seconds=${TAVISK_FUZZ_SECONDS:-20}

step() { printf '\n=== %s ===\n' "$*"; }

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVISK_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

step "normal build (g++)"
configure_and_build build/gcc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTAVISK_BUILD_BENCH=ON
ctest --test-dir build/gcc --no-tests=error --output-on-failure -j "$jobs"

step "AddressSanitizer + UndefinedBehaviorSanitizer build (clang)"
configure_and_build build/asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVISK_SANITIZE=address
# The editor window tests ("gui") run in the normal build only: a sanitized helper would carry the
# sanitizer into GTK and WebKit, whose own leaks and reports are not the project's.
ctest --test-dir build/asan --no-tests=error --output-on-failure -j "$jobs" -LE gui

step "ThreadSanitizer build (clang), threading tests"
configure_and_build build/tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVISK_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir build/tsan --no-tests=error --output-on-failure -j "$jobs" -L threads

step "libFuzzer targets (clang, ASan + UBSan), ${fuzz_seconds}s each"
configure_and_build build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAVISK_SANITIZE=address -DTAVISK_FUZZ=ON -DTAVISK_BUILD_TESTS=OFF
bash scripts/run-fuzzers.sh build/fuzz "$fuzz_seconds"

step "all test runs passed"
