#!/usr/bin/env bash
# The main job on an emulated reader: builds the tool, the library and the
# emulator, adds one reader to a fresh emulated world, flashes the sample
# image with the tool's silent production mode and shows the result.
#
#   scripts/demo.sh [scsi|dm]      (the reader's update route; default scsi)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
route=${1:-scsi}
case "$route" in scsi|dm) ;; *) echo "usage: $0 [scsi|dm]" >&2; exit 2 ;; esac

# Only the native toolchain; a build tree of its own without tests, so the
# test trees keep their settings.
scripts/install-deps.sh --native
build=build/demo
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDWEN_BUILD_TESTS=OFF -DORDWEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target tarvolin Ordwen ordwen-emu >/dev/null

emu="$root/$build/emulator/ordwen-emu"
work=$(mktemp -d /tmp/tarvolin-demo.XXXXXX)
tooldir="$work/tool"
world="$work/readers"
mkdir -p "$tooldir"
cp "$build/tool/tarvolin" "$build/library/libOrdwen.so" "$tooldir/"
cp sample/firmware.bin "$tooldir/firmware.bin"
printf '[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n' > "$tooldir/config.ini"

index=$("$emu" add "$world" --route "$route" --revision 1.00)
revision_of() { "$emu" show "$world" | awk -v i="$index" '$1 == i { for (f = 2; f <= NF; f++) if ($f ~ /^revision=/) print substr($f, 10) }'; }
before=$(revision_of)
echo "Emulated reader $index (route $route) before the update:"
"$emu" show "$world"

echo
echo "Running: tarvolin -s   (tool directory $tooldir)"
ORDWEN_EMULATOR="$world" "$tooldir/tarvolin" -s

after=$(revision_of)
code=$(sed -n 's/^Error Code=\([0-9-]*\)\r*$/\1/p' "$tooldir/config.ini" | tail -n 1)
echo
echo "Revision before: $before   after: $after   Error Code: ${code:-(none)}"
echo
echo "Reader after the update:"
"$emu" show "$world"
echo
echo "config.ini written by the tool:"
sed 's/\r$//' "$tooldir/config.ini" | sed 's/^/    /'
"$emu" dump "$world" "$index" "$work/flash.bin"
size=$(stat -c %s sample/firmware.bin)
if cmp -s -n "$size" "$work/flash.bin" sample/firmware.bin; then
  echo "The reader's flash holds the sample image ($size bytes)."
else
  echo "The reader's flash does NOT match the sample image." >&2
  exit 1
fi
