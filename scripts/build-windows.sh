#!/usr/bin/env bash
# Cross-builds the Windows deliverables with MinGW-w64:
#   BUILD_ROOT/win64  x86-64, tests on (they run under wine64, see test-windows.sh)
#   BUILD_ROOT/win32  i686, tests off: compiled and linked only, since 32-bit
#                     programs cannot execute on these machines
# BUILD_ROOT is ORDWEN_WIN_BUILD_ROOT, by default the folder build/ of the tree.
# Needs the Debian packages cmake, g++-mingw-w64-x86-64-posix,
# g++-mingw-w64-i686-posix, binutils-mingw-w64 and googletest (its sources in
# /usr/src/googletest are built with the cross compiler).
#
#   scripts/build-windows.sh [BUILD_TYPE]    (default Release)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${ORDWEN_WIN_BUILD_ROOT:-$root/build}"
build_type="${1:-Release}"
jobs="${ORDWEN_JOBS:-2}"

for compiler in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix; do
  if ! command -v "$compiler" >/dev/null; then
    echo "build-windows.sh: $compiler is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

# A target that fails to build does not stop the others, so one
# broken test program still leaves every other file to check and run; the
# exit status reports the failure. (make -k, ninja -k 0)
status=0
build() {
  local keep_going=()
  if [ -f "$1/build.ninja" ]; then keep_going=(-- -k 0); elif [ -f "$1/Makefile" ]; then keep_going=(-- -k); fi
  if ! cmake --build "$1" -j"$jobs" "${keep_going[@]}"; then
    echo "build-windows.sh: some targets of $1 failed to build" >&2
    status=1
  fi
}

echo "== win64 (x86-64, tests on) in $build_root/win64"
cmake -S "$root" -B "$build_root/win64" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DORDWEN_BUILD_TESTS=ON -DORDWEN_BUILD_BENCH=OFF >/dev/null
build "$build_root/win64"

echo "== win32 (i686, compile only) in $build_root/win32"
cmake -S "$root" -B "$build_root/win32" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE="$build_type" \
  -DORDWEN_BUILD_TESTS=OFF -DORDWEN_BUILD_BENCH=OFF >/dev/null
build "$build_root/win32"
exit $status
