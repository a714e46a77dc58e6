#!/usr/bin/env bash
# Runs a Windows program under wine64 and passes its exit status through.
# CMake uses it as the cross build's CMAKE_CROSSCOMPILING_EMULATOR, so ctest
# runs the cross-built tests with it.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# WINEPREFIX defaults to a prefix of our own under /tmp, created on first use
# (about ten seconds) and reused afterwards. WINEDEBUG defaults to -all.
# ORDWEN_WINE names the loader when it is not where the Debian package puts it.
# Needs the Debian package wine64 (its loader lives in the library folder,
# not on PATH). Programs that open windows need an X display: run them under
# xvfb-run (scripts/test-windows.sh does that for the tests labelled display).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

find_loader() {
  if [ -n "${ORDWEN_WINE:-}" ]; then
    echo "$ORDWEN_WINE"
    return
  fi
  local candidate
  while IFS= read -r candidate; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done < <(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' || true)
  for candidate in /usr/lib/wine/wine64 /usr/lib/x86_64-linux-gnu/wine/wine64 "$(command -v wine64 || true)"; do
    if [ -n "$candidate" ] && [ -f "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
}

loader=$(find_loader)
if [ -z "$loader" ] || [ ! -x "$loader" ]; then
  echo "wine-run.sh: no wine64 loader found (install the Debian package wine64, or set ORDWEN_WINE)" >&2
  exit 127
fi

export WINEPREFIX="${WINEPREFIX:-/tmp/ordwen-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no menu entries, no mono or gecko prompts.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"

# Several test programs may start at once: the first one creates the prefix
# while the others wait for it instead of racing on a half-made prefix. The
# marker is written only once the prefix is complete.
ready="$WINEPREFIX/.ordwen-prefix-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    echo "wine-run.sh: creating the wine prefix $WINEPREFIX (once, takes a few seconds)" >&2
    "$loader" wineboot --init >/dev/null 2>&1 || true
    server="$(dirname "$loader")/wineserver"
    if [ -x "$server" ]; then "$server" --wait || true; fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run.sh: could not create the wine prefix $WINEPREFIX" >&2
      exit 127
    fi
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi

# The loader takes this shell's place: its exit status is the script's, and a
# time-out that ends the script ends the program.
exec "$loader" "$@"
