#!/usr/bin/env bash
# Checks the Linux packages: the .deb and the .tar.gz hold exactly the
# expected files, and the files installed from the build tree, unpacked from
# the .deb and unpacked from the .tar.gz each run the main job against the
# emulator with nothing copied by hand:
#   - the emulator kit's tarvolin -s flashes an emulated reader (Error Code=0,
#     revision 1.00 -> 1.02, flash = sample image);
#   - the shipped tarvolin, started through its link in usr/bin, finds its
#     library but ignores ORDWEN_EMULATOR (Error Code=104, reader untouched);
#   - a program built with pkg-config against the header and the library reads
#     the revision through the kit's library, and finds no reader through the
#     shipped one.
#
#   check_linux_packages.sh BUILD_DIR PACKAGE_DIR VERSION
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR PACKAGE_DIR VERSION" >&2
  exit 2
fi
build=$1 packages=$2 version=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deb="$packages/tarvolin_${version}_amd64.deb"
tgz="$packages/tarvolin-${version}-Linux.tar.gz"
work=$(mktemp -d /tmp/ordwen-package-linux.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected="opt/tarvolin/OPERATOR.txt
opt/tarvolin/emulator/32bitrelease/instdrv.exe
opt/tarvolin/emulator/config.ini
opt/tarvolin/emulator/firmware.bin
opt/tarvolin/emulator/libOrdwen.so
opt/tarvolin/emulator/ordwen-emu
opt/tarvolin/emulator/tarvolin
opt/tarvolin/include/ordwen/Ordwen.h
opt/tarvolin/libOrdwen.so
opt/tarvolin/tarvolin
usr/bin/ordwen-emu
usr/bin/tarvolin
usr/share/pkgconfig/ordwen.pc"

# Files and links of an archive listing ("tar tv" form), without "./".
entries() { awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort; }

for f in "$deb" "$tgz"; do [ -f "$f" ] || { echo "missing package $f" >&2; exit 1; }; done
[ "$(dpkg-deb -c "$deb" | entries)" = "$expected" ] || fail "the .deb holds: $(dpkg-deb -c "$deb" | entries | tr '\n' ' ')"
[ "$(tar tvzf "$tgz" | entries)" = "$expected" ] || fail "the .tar.gz holds: $(tar tvzf "$tgz" | entries | tr '\n' ' ')"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is $(dpkg-deb -f "$deb" Version)"

revision_of() { "$1/usr/bin/ordwen-emu" show "$2" | awk '$1 == 0 { for (f = 2; f <= NF; f++) if ($f ~ /^revision=/) print substr($f, 10) }'; }
code_in() { sed -n 's/^Error Code=\([0-9-]*\)\r*$/\1/p' "$1" | tail -n 1; }

check_tree() {
  local name=$1 tree=$2
  local opt="$tree/opt/tarvolin" world="$work/$name-readers"
  echo "-- $name: $tree"
  local listed
  listed=$(cd "$tree" && find . ! -type d | sed 's|^\./||' | sort)
  [ "$listed" = "$expected" ] || fail "$name: installed files: $(tr '\n' ' ' <<<"$listed")"
  [ "$(readlink -f "$tree/usr/bin/tarvolin")" = "$(readlink -f "$opt/tarvolin")" ] || fail "$name: usr/bin/tarvolin"

  [ "$("$tree/usr/bin/ordwen-emu" add "$world" --revision 1.00)" = 0 ] || fail "$name: ordwen-emu add"

  # The shipped tool: found through the link, loads its library, sees no reader.
  printf '[TARVOLIN Config]\r\nFW Path=emulator/firmware.bin\r\n' > "$opt/config.ini"
  ORDWEN_EMULATOR="$world" "$tree/usr/bin/tarvolin" -s
  [ "$(code_in "$opt/config.ini")" = 104 ] || fail "$name: shipped tool stored '$(code_in "$opt/config.ini")', not 104"
  [ "$(revision_of "$tree" "$world")" = 1.00 ] || fail "$name: the shipped tool changed the emulated reader"
  rm -f "$opt/config.ini"

  # The emulator kit: the main job.
  ORDWEN_EMULATOR="$world" "$opt/emulator/tarvolin" -s
  [ "$(code_in "$opt/emulator/config.ini")" = 0 ] || fail "$name: kit stored '$(code_in "$opt/emulator/config.ini")', not 0"
  [ "$(revision_of "$tree" "$world")" = 1.02 ] || fail "$name: revision after the update: $(revision_of "$tree" "$world")"
  "$tree/usr/bin/ordwen-emu" dump "$world" 0 "$work/$name-flash.bin"
  cmp -s -n "$(stat -c %s "$opt/emulator/firmware.bin")" "$work/$name-flash.bin" "$opt/emulator/firmware.bin" \
    || fail "$name: the reader's flash does not hold the sample image"

  # The header, the pkg-config file and the library, as a user builds with them.
  export PKG_CONFIG_PATH="$tree/usr/share/pkgconfig"
  [ "$(pkg-config --modversion ordwen)" = "$version" ] || fail "$name: pkg-config version"
  # shellcheck disable=SC2046
  g++ -std=c++17 -o "$work/$name-probe" "$here/probe.cpp" $(pkg-config --cflags --libs ordwen) \
    || { fail "$name: probe does not build with pkg-config"; return; }
  local through_kit through_shipped
  through_kit=$(LD_LIBRARY_PATH="$opt/emulator" ORDWEN_EMULATOR="$world" "$work/$name-probe" || true)
  through_shipped=$(LD_LIBRARY_PATH="$opt" ORDWEN_EMULATOR="$world" "$work/$name-probe" || true)
  [ "$through_kit" = "revision 1.02" ] || fail "$name: probe through the kit's library: $through_kit"
  [ "$through_shipped" = "open status -3" ] || fail "$name: probe through the shipped library: $through_shipped"
}

DESTDIR= cmake --install "$build" --prefix "$work/installed" >/dev/null
check_tree installed "$work/installed"
mkdir -p "$work/deb" "$work/tgz"
dpkg-deb -x "$deb" "$work/deb"
check_tree deb "$work/deb"
tar xzf "$tgz" -C "$work/tgz"
check_tree tgz "$work/tgz"

if [ $failures -ne 0 ]; then
  echo "Linux packages: $failures check(s) failed" >&2
  exit 1
fi
echo "Linux packages: file lists, main job from the installed, .deb and .tar.gz files, pkg-config: ok"
