#!/usr/bin/env bash
# Builds the packages into build/packages:
#   tarvolin_<version>_amd64.deb, tarvolin-<version>-Linux.tar.gz
#   TARVOLIN-<version>-win64.zip (x86-64), TARVOLIN-<version>-win32.zip (i686)
# and lists them with their sizes.
#
#   scripts/package.sh [--check] [--linux-only]
#     --check       then run the package tests (tests/package): install and
#                   unpack them, run the main job from the installed files
#                   against the emulator, check the file lists, and run the
#                   Windows files from the unpacked zip under wine64
#     --linux-only  only the Linux packages (no MinGW-w64 needed)
#
# Build trees: ORDWEN_PACKAGE_LINUX_BUILD (default build/package-linux,
# Release) and ORDWEN_WIN_BUILD_ROOT/{win64,win32} (default build/, the trees
# of scripts/build-windows.sh, reused when they exist).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${ORDWEN_JOBS:-${JOBS:-2}}
check=0
windows=1
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    --linux-only) windows=0 ;;
    *) echo "usage: $0 [--check] [--linux-only]" >&2; exit 2 ;;
  esac
done

if [ $windows -eq 1 ]; then scripts/install-deps.sh; else scripts/install-deps.sh --native; fi

out="$root/build/packages"
mkdir -p "$out"
package_targets=(tarvolin Ordwen Ordwen_devices_only instdrv ordwen-emu)

echo "== Linux packages"
linux_build="${ORDWEN_PACKAGE_LINUX_BUILD:-$root/build/package-linux}"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release \
    -DORDWEN_BUILD_TESTS=OFF -DORDWEN_BUILD_BENCH=OFF >/dev/null
else
  cmake -S "$root" -B "$linux_build" >/dev/null
fi
cmake --build "$linux_build" -j"$jobs" --target "${package_targets[@]}"
(cd "$linux_build" && cpack -G "DEB;TGZ" -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"

if [ $windows -eq 1 ]; then
  win_root="${ORDWEN_WIN_BUILD_ROOT:-$root/build}"
  for arch in win64 win32; do
    case "$arch" in
      win64) toolchain=mingw-x86_64.cmake other=win32 ;;
      win32) toolchain=mingw-i686.cmake other=win64 ;;
    esac
    dir="$win_root/$arch"
    configure=(-DORDWEN_PACKAGE_OTHER_ARCH_BUILD="$win_root/$other")
    if [ ! -f "$dir/CMakeCache.txt" ]; then
      configure+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DCMAKE_BUILD_TYPE=Release
                  -DORDWEN_BUILD_TESTS=OFF -DORDWEN_BUILD_BENCH=OFF)
    fi
    echo "== Windows $arch in $dir"
    cmake -S "$root" -B "$dir" "${configure[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs" --target "${package_targets[@]}" instdrv_devices_only
  done
  # Each zip holds the installers of both architectures, so both trees are
  # built before either is packed.
  for arch in win64 win32; do
    (cd "$win_root/$arch" && cpack -G ZIP -B "$out" >/dev/null)
  done
  rm -rf "$out/_CPack_Packages"
fi

echo "== packages in $out"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux_build/CMakeCache.txt")
(cd "$out" && ls -l ./*"$version"* | awk '{printf "%10d  %s\n", $5, $9}')

if [ $check -eq 1 ]; then
  status=0
  tests/package/check_linux_packages.sh "$linux_build" "$out" "$version" || status=1
  if [ $windows -eq 1 ]; then
    tests/package/check_windows_zip.sh "$out/TARVOLIN-$version-win32.zip" || status=1
    tests/package/check_windows_zip.sh "$out/TARVOLIN-$version-win64.zip" scripts/wine-run.sh || status=1
  fi
  if [ $status -eq 0 ]; then echo "== package checks passed"; else echo "== package checks FAILED"; fi
  exit $status
fi
