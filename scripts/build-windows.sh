#!/usr/bin/env bash
# Cross-builds the Windows deliverables with MinGW-w64:
#   build/win64  x86-64, tests on (they run under wine64, see test-windows.sh)
#   build/win32  i686, tests off: compiled and linked only, since 32-bit
#                programs cannot execute on these machines
# Needs the Debian packages cmake, g++-mingw-w64-x86-64-posix,
# g++-mingw-w64-i686-posix, binutils-mingw-w64 and googletest (its sources in
# /usr/src/googletest are built with the cross compiler).
#
#   scripts/build-windows.sh [BUILD_TYPE]    (default Release)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_type="${1:-Release}"
jobs="${ORDWEN_JOBS:-2}"

echo "== win64 (x86-64, tests on)"
cmake -S "$root" -B "$root/build/win64" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DORDWEN_BUILD_TESTS=ON -DORDWEN_BUILD_BENCH=OFF
cmake --build "$root/build/win64" -j"$jobs"

echo "== win32 (i686, compile only)"
cmake -S "$root" -B "$root/build/win32" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DORDWEN_BUILD_TESTS=OFF -DORDWEN_BUILD_BENCH=OFF
cmake --build "$root/build/win32" -j"$jobs"
