#!/usr/bin/env bash
# Checks a Windows zip: its exact file list, the starting config.ini, the
# operator texts' CR LF line ends, the architecture of every program
# (32bitrelease i686, 64bitrelease x86-64, the rest the zip's own) and the
# version block of each. With WINE_RUN (x86-64
# zip only, 32-bit programs cannot run here), from the unpacked zip under
# wine64:
#   - the emulator kit's TARVOLIN.exe -s flashes an emulated reader;
#   - the shipped TARVOLIN.exe ignores ORDWEN_EMULATOR (Error Code=104);
#   - the shipped 64bitrelease\instdrv.exe: usage error 2, missing INF 3, and
#     no matching device 4 (it ignores ORDWEN_EMULATOR too);
#   - a device-mode reader that waits for its driver gets it: the kit's tool
#     runs the kit's instdrv.exe with its exact command line (the test puts
#     a driver description where the vendor's goes).
#
#   check_windows_zip.sh ZIP [WINE_RUN]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 ZIP [WINE_RUN]" >&2
  exit 2
fi
zip=$(readlink -f "$1")
wine_run=${2:+$(readlink -f "$2")}
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -f "$zip" ] || { echo "missing package $zip" >&2; exit 1; }
name=$(basename "$zip" .zip)
version=$(sed -E 's/^TARVOLIN-([0-9.]+)-win(32|64)$/\1/' <<<"$name")
case "$name" in *-win64) arch=x86-64 ;; *-win32) arch=i686 ;; *) echo "not a TARVOLIN zip: $name" >&2; exit 2 ;; esac

work=$(mktemp -d /tmp/ordwen-package-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

python3 - "$zip" "$name" "$arch" "$version" <<'PY' || failures=$((failures + 1))
import struct, sys, zipfile
path, top, arch, version = sys.argv[1:]
expected = sorted(top + "/" + f for f in """
TARVOLIN.exe Ordwen.dll config.ini OPERATOR.txt
32bitrelease/instdrv.exe 32bitrelease/DRIVER-PACKAGE.txt
64bitrelease/instdrv.exe 64bitrelease/DRIVER-PACKAGE.txt
developer/include/ordwen/Ordwen.h developer/lib/Ordwen.lib
emulator/TARVOLIN.exe emulator/Ordwen.dll emulator/ordwen-emu.exe emulator/firmware.bin emulator/config.ini
emulator/32bitrelease/instdrv.exe emulator/64bitrelease/instdrv.exe
""".split())
z = zipfile.ZipFile(path)
files = sorted(i.filename for i in z.infolist() if not i.is_dir())
problems = []
if files != expected:
    problems.append("file list differs: missing %s, unexpected %s"
                    % (sorted(set(expected) - set(files)), sorted(set(files) - set(expected))))
if top + "/config.ini" in files and z.read(top + "/config.ini") != b"[TARVOLIN Config]\r\nFW Path=\r\n":
    problems.append("config.ini holds %r" % z.read(top + "/config.ini"))
for text in ("OPERATOR.txt", "32bitrelease/DRIVER-PACKAGE.txt", "64bitrelease/DRIVER-PACKAGE.txt"):
    name = top + "/" + text
    if name in files and z.read(name).replace(b"\r\n", b"").count(b"\n"):
        problems.append("%s has lines that do not end in CR LF" % text)
machines = {0x14C: "i686", 0x8664: "x86-64"}
version_text = ("FileVersion\0\0" + version).encode("utf-16-le")
for f in files:
    if not f.endswith((".exe", ".dll")):
        continue
    data = z.read(f)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    machine = machines.get(struct.unpack_from("<H", data, pe + 4)[0], "unknown")
    want = "i686" if "/32bitrelease/" in f else "x86-64" if "/64bitrelease/" in f else arch
    if machine != want:
        problems.append("%s is %s, not %s" % (f, machine, want))
    if not f.endswith("ordwen-emu.exe") and version_text not in data:
        problems.append("%s has no version block with FileVersion %s" % (f, version))
for p in problems:
    print("FAIL: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
echo "-- $name: file list, config.ini, architectures and version blocks checked"

if [ -n "$wine_run" ]; then
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
  top="$work/$name"
  kit="$top/emulator"
  windows_path() { printf 'Z:%s' "${1//\//\\}"; }
  emu() { "$wine_run" "$kit/ordwen-emu.exe" "$@" | tr -d '\r'; }
  code_in() { tr -d '\r' < "$1" | sed -n 's/^Error Code=\([0-9-]*\)$/\1/p' | tail -n 1; }
  revision_of() { emu show "$1" | awk -v i="$2" '$1 == i { for (f = 2; f <= NF; f++) if ($f ~ /^revision=/) print substr($f, 10) }'; }
  world=$(windows_path "$work/readers")

  [ "$(emu add "$world" --route scsi --revision 1.00)" = 0 ] || fail "ordwen-emu add"

  printf '[TARVOLIN Config]\r\nFW Path=emulator\\firmware.bin\r\n' > "$top/config.ini"
  (cd "$top" && ORDWEN_EMULATOR="$world" "$wine_run" ./TARVOLIN.exe -s)
  [ "$(code_in "$top/config.ini")" = 104 ] || fail "shipped TARVOLIN.exe stored '$(code_in "$top/config.ini")', not 104"
  [ "$(revision_of "$world" 0)" = 1.00 ] || fail "the shipped tool changed the emulated reader"

  (cd "$kit" && ORDWEN_EMULATOR="$world" "$wine_run" ./TARVOLIN.exe -s)
  [ "$(code_in "$kit/config.ini")" = 0 ] || fail "kit TARVOLIN.exe stored '$(code_in "$kit/config.ini")', not 0"
  [ "$(revision_of "$world" 0)" = 1.02 ] || fail "revision after the update: $(revision_of "$world" 0)"
  emu dump "$world" 0 "$(windows_path "$work/flash.bin")" >/dev/null
  cmp -s -n "$(stat -c %s "$kit/firmware.bin")" "$work/flash.bin" "$kit/firmware.bin" \
    || fail "the reader's flash does not hold the sample image"
  echo "-- $name: TARVOLIN.exe -s from the unpacked zip under wine64"

  # The shipped installer on wine's own device tree, where no reader exists;
  # a reader of the emulated world that shows the download-mode ID must not
  # count for it.
  [ "$(emu add "$world" --route dm)" = 1 ] || fail "ordwen-emu add dm"
  emu fault "$world" 1 pid 0105 >/dev/null
  inf=$(windows_path "$here/../instdrv/fixture/velmira.inf")
  installer() {
    local status=0
    ORDWEN_EMULATOR="$world" "$wine_run" "$top/64bitrelease/instdrv.exe" "$@" >/dev/null 2>"$work/installer.err" || status=$?
    echo "$status"
  }
  [ "$(installer)" = 2 ] || fail "instdrv.exe without arguments: not 2 ($(cat "$work/installer.err"))"
  [ "$(installer update 'Z:\nowhere\velmira.inf ' 'USB\VID_3A7C&PID_0105')" = 3 ] \
    || fail "instdrv.exe with a missing INF: not 3 ($(cat "$work/installer.err"))"
  [ "$(installer update "$inf " 'USB\VID_3A7C&PID_0105')" = 4 ] \
    || fail "instdrv.exe with no matching device: not 4 ($(cat "$work/installer.err"))"
  grep -q "no present device has the hardware ID USB.VID_3A7C&PID_0105" "$work/installer.err" \
    || fail "instdrv.exe's line: $(cat "$work/installer.err")"
  echo "-- $name: shipped instdrv.exe under wine64: exit statuses 2, 3, 4"

  # The device-mode route with a reader that waits for its driver.
  dm_world=$(windows_path "$work/dm-readers")
  [ "$(emu add "$dm_world" --route dm --revision 1.00)" = 0 ] || fail "ordwen-emu add dm"
  emu fault "$dm_world" 0 need-driver >/dev/null
  cp "$here/../instdrv/fixture/velmira.inf" "$kit/64bitrelease/velmira.inf"
  (cd "$kit" && ORDWEN_EMULATOR="$dm_world" "$wine_run" ./TARVOLIN.exe -s)
  [ "$(code_in "$kit/config.ini")" = 0 ] || fail "device-mode update stored '$(code_in "$kit/config.ini")', not 0"
  grep -q "^driver-installed=1" "$work/dm-readers/"*state* 2>/dev/null || fail "the emulated driver was not installed"
  [ "$(revision_of "$dm_world" 0)" = 1.02 ] || fail "device-mode revision after the update: $(revision_of "$dm_world" 0)"
  echo "-- $name: a device-mode reader got its driver from the kit's instdrv.exe"
fi

if [ $failures -ne 0 ]; then
  echo "$name: $failures check(s) failed" >&2
  exit 1
fi
echo "$name: ok"
