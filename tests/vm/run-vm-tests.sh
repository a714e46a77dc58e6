#!/usr/bin/env bash
# The real-kernel test: the built library, tool and emulator inside a QEMU VM
# that boots Debian's kernel, against a real USB stack.
#   xhci, ehci   QEMU's own USB disk on an xHCI (USB 3) or EHCI (USB 2)
#                controller: sysfs discovery, SG_IO, the tool with no reader
#   gadget       the emulated reader as a USB gadget on dummy_hcd: the tool's
#                silent mode flashes it by the SCSI route, with real re-enumerations
#
#   tests/vm/run-vm-tests.sh [--build DIR] [xhci] [ehci] [gadget]   (default: all three)
#
# Exit status 0 when every run passed, 1 when one failed, 77 when the VM
# cannot run here (printed as SKIPPED with the reason; never a silent pass).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/native
runs=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    xhci|ehci|gadget) runs+=("$1"); shift ;;
    *) echo "usage: $0 [--build DIR] [xhci] [ehci] [gadget]" >&2; exit 2 ;;
  esac
done
[[ ${#runs[@]} -gt 0 ]] || runs=(xhci ehci gadget)

readonly kSkip=77
readonly kPatternLba=100
readonly kPatternBlocks=8
readonly kDiskBlocks=32768   # 16 MiB
readonly kImageSize=65536

skip() { echo "=== vm: SKIPPED: $*"; exit $kSkip; }

# What the VM needs from Debian; installed when missing.
packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "=== vm: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then skip "${missing[*]} missing and not root to install them"; fi
  if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
           "${missing[@]}"; } >/tmp/ordwen-vm-apt.log 2>&1; then
    tail -5 /tmp/ordwen-vm-apt.log
    skip "could not install ${missing[*]}"
  fi
fi

for t in library/libOrdwen.so tool/tarvolin emulator/ordwen-emu tests/vm/vm_probe; do
  if [[ ! -x $build/$t ]]; then
    echo "=== vm: building what the VM runs in $build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
      cmake --build "$build" -j"${JOBS:-2}" --target Ordwen tarvolin ordwen-emu vm_probe >/dev/null ||
      { echo "=== vm: FAILED to build"; exit 1; }
    break
  fi
done

work=$(mktemp -d /tmp/ordwen-vm-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT
job=$work/job
mkdir -p "$job/bin"
cp "$build/library/libOrdwen.so" "$build/tool/tarvolin" "$build/emulator/ordwen-emu" "$build/tests/vm/vm_probe" "$job/bin/"
cp -r "$here/guest" "$job/guest"
python3 "$here/vm_images.py" firmware "$job/fw-2.05.bin" $kImageSize 2.05
python3 "$here/vm_images.py" disk "$work/disk.orig" $kDiskBlocks

status=0
started=$(date +%s)
for run in "${runs[@]}"; do
  echo "=== vm: $run"
  cp "$work/disk.orig" "$work/disk.img"
  case "$run" in
    xhci|ehci)
      "$here/boot-vm.sh" --controller "$run" --disk "$work/disk.img" --timeout 300 \
        "$job" sh /job/guest/foreign-disk.sh $kPatternLba
      rc=$?
      [[ $rc -eq 0 ]] && { python3 "$here/vm_images.py" check-disk "$work/disk.img" "$work/disk.orig" \
                             $kPatternLba $kPatternBlocks || rc=1; }
      ;;
    gadget)
      "$here/boot-vm.sh" --controller xhci --disk "$work/disk.img" --timeout 900 \
        --modules "configfs libcomposite usb_f_fs dummy_hcd" "$job" sh /job/guest/gadget.sh
      rc=$?
      # The tool flashed our reader only; QEMU's disk is as it was.
      [[ $rc -eq 0 ]] && { cmp -s "$work/disk.img" "$work/disk.orig" && echo "QEMU's disk is unchanged" ||
                             { echo "QEMU's disk was changed"; rc=1; }; }
      ;;
  esac
  if [[ $rc -eq $kSkip ]]; then
    # A failure already seen is not hidden behind the skip.
    [[ $status -eq 0 ]] || { echo "=== vm: $run SKIPPED after a failure"; exit 1; }
    skip "QEMU cannot run the VM here (see above)"
  fi
  if [[ $rc -eq 0 ]]; then echo "=== vm: $run passed"; else echo "=== vm: $run FAILED ($rc)"; status=1; fi
done
echo "=== vm: ${runs[*]} took $(( $(date +%s) - started )) s"
exit $status
