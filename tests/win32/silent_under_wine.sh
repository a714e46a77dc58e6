#!/usr/bin/env bash
# The shipped Windows files doing the main job under wine64: TARVOLIN.exe -s
# with Ordwen.dll beside it flashes an emulated reader, and afterwards
# config.ini holds "Error Code=0" and the reader's flash holds the image.
#
#   silent_under_wine.sh WINE_RUN TARVOLIN.exe Ordwen.dll ordwen-emu.exe IMAGE ROUTE
set -euo pipefail

if [ $# -ne 6 ]; then
  echo "usage: $0 WINE_RUN TARVOLIN.exe Ordwen.dll ordwen-emu.exe IMAGE scsi|dm" >&2
  exit 2
fi
wine_run=$1 tool=$2 library=$3 emu=$4 image=$5 route=$6

work=$(mktemp -d /tmp/ordwen-wine-silent.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tool"
cp "$tool" "$library" "$work/tool/"
cp "$image" "$work/tool/firmware.bin"
printf '[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n' > "$work/tool/config.ini"

# Wine maps drive Z: to the root of the Linux file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
world=$(windows_path "$work/readers")

index=$("$wine_run" "$emu" add "$world" --route "$route" --revision 1.00 | tr -d '\r')
(cd "$work/tool" && ORDWEN_EMULATOR="$world" "$wine_run" ./TARVOLIN.exe -s)

config=$(tr -d '\r' < "$work/tool/config.ini")
if ! grep -qx 'Error Code=0' <<<"$config"; then
  echo "silent mode did not succeed; config.ini holds:" >&2
  echo "$config" >&2
  "$wine_run" "$emu" show "$world" >&2 || true
  exit 1
fi

"$wine_run" "$emu" dump "$world" "$index" "$(windows_path "$work/flash.bin")"
size=$(stat -c %s "$image")
if ! cmp -s -n "$size" "$work/flash.bin" "$image"; then
  echo "the reader's flash does not hold the image" >&2
  exit 1
fi
shown=$("$wine_run" "$emu" show "$world" | tr -d '\r')
echo "$shown"
if ! grep -q "^$index .*mode=flash" <<<"$shown"; then
  echo "the reader did not come back in flash code" >&2
  exit 1
fi
echo "route $route: Error Code=0, flash holds the $size-byte image"
