#!/usr/bin/env bash
# Runs every test: the native suite, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, the fuzz targets for a
# short while each, the Windows build under wine64, and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}

scripts/install-deps.sh

status=0
run_suite() {
  local name=$1 dir=$2; shift 2
  echo "=== $name: configure and build ($dir)"
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== $name: tests"
  if ! (cd "$dir" && ctest --output-on-failure -j"$jobs"); then
    status=1
  fi
}

run_suite native build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The native build against a real kernel in a VM; a skip is reported, never a pass.
echo "=== vm: real-kernel tests"
vm_status=0
tests/vm/run-vm-tests.sh --build build/native || vm_status=$?
if [ $vm_status -eq 77 ]; then echo "=== vm: SKIPPED (see the reason above)"; elif [ $vm_status -ne 0 ]; then status=1; fi

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_suite sanitizers build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORDWEN_SANITIZE=ON -DORDWEN_BUILD_BENCH=OFF

# ThreadSanitizer: the library's lock, its open-device list and the requests
# that several threads send at once are only checked for crashes otherwise.
# Every test program runs; halt_on_error turns a reported race into a failure.
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  run_suite threads build/tsan -DCMAKE_BUILD_TYPE=Debug -DORDWEN_SANITIZE_THREADS=ON -DORDWEN_BUILD_BENCH=OFF

echo "=== fuzz: each libFuzzer target briefly"
if ! FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh; then
  status=1
fi

echo "=== windows: MinGW-w64 build, tests under wine64"
if ! scripts/test-windows.sh; then
  status=1
fi

echo "=== packages: build them from the test trees, install, unpack and run them"
if ! ORDWEN_PACKAGE_LINUX_BUILD="$root/build/native" scripts/package.sh --check; then
  status=1
fi

if [ $status -eq 0 ]; then echo "=== all test suites passed"; else echo "=== some test suites FAILED"; fi
exit $status
