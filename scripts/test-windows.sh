#!/usr/bin/env bash
# Builds the Windows deliverables (build-windows.sh), checks the 32-bit files
# that cannot run here (export table and ordinals of Ordwen.dll, resources of
# TARVOLIN.exe), and runs the x86-64 test suite under wine64 (every
# cross-built test goes through scripts/wine-run.sh).
#
# Tests labelled "display" open windows: they run under xvfb-run when no X
# display is set; all other tests need no display. Among them, the dialog
# scenarios drive the real TARVOLIN.exe against emulated readers and leave
# pictures of the dialog and of a result box in BUILD_ROOT/win64/screenshots.
# Extra arguments go to ctest, e.g. scripts/test-windows.sh -R exports.
# ORDWEN_WIN_BUILD_ROOT moves the build folders (default: build/ of the tree).
# Needs, besides what build-windows.sh needs: wine64, python3, and xvfb for
# the tests that show a window.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${ORDWEN_WIN_BUILD_ROOT:-$root/build}"
jobs="${ORDWEN_JOBS:-2}"
started=$(date +%s)

status=0
# A failed build is reported, and whatever did build is still checked and run.
"$root/scripts/build-windows.sh" "${ORDWEN_BUILD_TYPE:-Release}" || status=1
built=$(date +%s)

echo "== win32 (i686): static checks of the files that cannot run here"
dll32=$(find "$build_root/win32" -name Ordwen.dll -print -quit 2>/dev/null || true)
exe32=$(find "$build_root/win32" -name TARVOLIN.exe -print -quit 2>/dev/null || true)
emu32=$(find "$build_root/win32" -name ordwen-emu.exe -print -quit 2>/dev/null || true)
if [ -n "$dll32" ]; then
  python3 "$root/tests/exports/check_exports.py" --header "$root/include/ordwen/Ordwen.h" --binary "$dll32" \
    --format pe --objdump i686-w64-mingw32-objdump --expect-count 72 --dll-name Ordwen.dll || status=1
else
  echo "no 32-bit Ordwen.dll was built" >&2
  status=1
fi
if [ -n "$exe32" ]; then
  python3 "$root/tests/win32/check_resources.py" --exe "$exe32" --windres i686-w64-mingw32-windres --arch X86 \
    || status=1
else
  echo "no 32-bit TARVOLIN.exe was built" >&2
  status=1
fi

# The files must start on a bare Windows: no run-time DLL of the toolchain.
for f in "$dll32:" "$exe32:gui" "$emu32:console"; do
  file=${f%:*}
  subsystem=${f##*:}
  [ -n "$file" ] || continue
  python3 "$root/tests/win32/check_pe_imports.py" --objdump i686-w64-mingw32-objdump --file "$file" \
    ${subsystem:+--subsystem "$subsystem"} || status=1
done

echo "== win64 (x86-64): tests under wine64"
cd "$build_root/win64"
# The first wine run creates the prefix; doing it here keeps that time out of
# the first test's time-out and out of parallel tests.
"$root/scripts/wine-run.sh" cmd /c exit 0 || { echo "wine64 does not run" >&2; exit 1; }

if ! ctest --output-on-failure -j"$jobs" -LE display "$@"; then
  status=1
fi

if ctest -N -L display "$@" | grep -q "Total Tests: [1-9]"; then
  if [ -n "${DISPLAY:-}" ]; then
    ctest --output-on-failure -L display "$@" || status=1
  elif command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -L display "$@" || status=1
  else
    echo "tests labelled display need an X display or xvfb-run (Debian package xvfb)" >&2
    status=1
  fi
fi

if ls "$build_root/win64/screenshots/"*.png >/dev/null 2>&1; then
  echo "== pictures of the dialog: $build_root/win64/screenshots"
fi

finished=$(date +%s)
echo "== windows: build $((built - started)) s, checks and tests $((finished - built)) s"
exit $status
