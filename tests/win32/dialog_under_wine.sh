#!/usr/bin/env bash
# The shipped TARVOLIN.exe in interactive mode under wine64, driven from
# outside by dialog_driver.exe as an operator would drive it, against emulated
# readers. Needs an X display (run under xvfb-run).
#
#   dialog_under_wine.sh WINE_RUN TARVOLIN.exe Ordwen.dll ordwen-emu.exe dialog_driver.exe IMAGE SCENARIO [SHOTS_DIR]
#
# Scenarios: revision, revision-none, download-scsi, download-dm, picker,
# close-waiting. SHOTS_DIR receives PNG pictures of the dialog and of a result
# box (revision and download-scsi), when ImageMagick's convert is at hand.
set -euo pipefail

if [ $# -lt 7 ]; then
  echo "usage: $0 WINE_RUN TARVOLIN.exe Ordwen.dll ordwen-emu.exe dialog_driver.exe IMAGE SCENARIO [SHOTS_DIR]" >&2
  exit 2
fi
wine_run=$(realpath "$1") tool=$2 library=$3 emu=$(realpath "$4") driver=$5 image=$(realpath "$6") scenario=$7
shots=${8:+$(realpath -m "$8")}
# The tool must end once its dialog has closed; this bounds the wait for it.
tool_bound_s=300

work=$(mktemp -d /tmp/ordwen-wine-dialog.XXXXXX)
tool_pid=
cleanup() {
  if [ -n "$tool_pid" ] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tool"
cp "$tool" "$library" "$driver" "$work/tool/"
cp "$image" "$work/tool/firmware.bin"

# A prefix of its own, in which wine draws the window frames itself: under a
# bare X server no window manager would, and the pictures would lack the
# caption. Made once, then reused.
export WINEPREFIX="${ORDWEN_DIALOG_WINEPREFIX:-/tmp/ordwen-wine-dialog-$(id -u)}"
if [ ! -f "$WINEPREFIX/.ordwen-frames-drawn" ]; then
  exec 8>"$WINEPREFIX.setup-lock"
  flock 8
  if [ ! -f "$WINEPREFIX/.ordwen-frames-drawn" ]; then
    "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
    "$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    touch "$WINEPREFIX/.ordwen-frames-drawn"
  fi
  flock -u 8
  exec 8>&-
fi

# Wine maps drive Z: to the root of the Linux file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
world=$(windows_path "$work/readers")
image_win=$(windows_path "$work/tool/firmware.bin")
emu() { "$wine_run" "$emu" "$@" | tr -d '\r'; }
config() { tr -d '\r' < "$work/tool/config.ini"; }
fail() { echo "$scenario: $*" >&2; exit 1; }

case "$scenario" in
  picker) printf '[TARVOLIN Config]\r\n' > "$work/tool/config.ini" ;;
  *) printf '[TARVOLIN Config]\r\nFW Path=firmware.bin\r\n' > "$work/tool/config.ini" ;;
esac

index=
case "$scenario" in
  revision|picker) index=$(emu add "$world" --route scsi --revision 1.00) ;;
  download-scsi|close-waiting) index=$(emu add "$world" --route scsi --revision 1.00) ;;
  download-dm) index=$(emu add "$world" --route dm --revision 1.00) ;;
  revision-none) emu add-disk "$world" --count 1 >/dev/null ;;
  *) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac
if [ "$scenario" = close-waiting ]; then emu fault "$world" "$index" never-return >/dev/null; fi

shot() { if [ -n "$shots" ]; then windows_path "$work/$1.bmp"; else printf -- '-'; fi; }

(cd "$work/tool" && ORDWEN_EMULATOR="$world" exec timeout "$tool_bound_s" "$wine_run" ./TARVOLIN.exe) &
tool_pid=$!

drive() { (cd "$work/tool" && "$wine_run" ./dialog_driver.exe "$@") | tr -d '\r'; return "${PIPESTATUS[0]}"; }

case "$scenario" in
  revision)
    # Enter first: the dialog must still be there to read the revision.
    drive wait-dialog enter click 1010 wait-text 1011 "1.00    (Time " about \
          wait-text 1007 "$image_win" screenshot "$(shot dialog)" close wait-gone ;;
  revision-none)
    drive wait-dialog click 1010 wait-box "Detect Device Fail!" error - wait-text 1011 "FAIL    (Time " \
          close wait-gone ;;
  download-scsi)
    drive wait-dialog click 1000 wait-box "Download Firmware Succeed." none "$(shot result-box)" \
          close wait-gone ;;
  download-dm)
    drive wait-dialog click 1000 wait-box "Download Firmware(revision:1.02) Succeed." none - close wait-gone ;;
  picker)
    drive wait-dialog expect-text 1007 "" click 1006 pick "$image_win" wait-text 1007 "$image_win" \
          click 1006 pick-cancel expect-text 1007 "$image_win" close wait-gone ;;
  close-waiting)
    drive wait-dialog click 1000 wait-progress 10 close wait-gone ;;
esac

# The process ends once the dialog has closed, and has written config.ini.
if ! wait "$tool_pid"; then fail "TARVOLIN.exe did not end by itself"; fi
tool_pid=

stored=$(config | sed -n 's/^FW Path=//p')
echo "config.ini: FW Path=$stored"
[ "$stored" = "$image_win" ] || fail "config.ini holds FW Path=$stored, not $image_win"

case "$scenario" in
  download-scsi|download-dm)
    emu dump "$world" "$index" "$(windows_path "$work/flash.bin")" >/dev/null
    size=$(stat -c %s "$image")
    cmp -s -n "$size" "$work/flash.bin" "$image" || fail "the reader's flash does not hold the image"
    echo "the reader's flash holds the $size-byte image" ;;
esac

if [ -n "$shots" ]; then
  mkdir -p "$shots"
  for bmp in "$work"/*.bmp; do
    [ -e "$bmp" ] || continue
    if command -v convert >/dev/null; then
      convert "$bmp" "$shots/$(basename "${bmp%.bmp}").png"
    else
      cp "$bmp" "$shots/"
    fi
    echo "saved $(basename "${bmp%.bmp}") in $shots"
  done
fi
echo "$scenario: passed"
