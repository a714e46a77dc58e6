#!/usr/bin/env bash
# Builds the Windows deliverables (build-windows.sh) and runs the x86-64 test
# suite under wine64 (every cross-built test goes through scripts/wine-run.sh).
# Extra arguments go to ctest, e.g. scripts/test-windows.sh -R exports.
# Needs, besides what build-windows.sh needs: wine64 (and xvfb for the tests
# that show a window).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build-windows.sh"

cd "$root/build/win64"
ctest --output-on-failure "$@"
