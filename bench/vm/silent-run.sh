#!/usr/bin/env bash
# Measures a silent run of the tool on the emulated reader as a USB gadget in
# the test VM: a 64 KiB image by the SCSI route, several times, each with the
# time the tool spent in its own pauses. Measures only; nothing passes or fails.
#
#   bench/vm/silent-run.sh [--build DIR] [RUNS]     (default build/native, 3 runs)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/native
if [[ ${1:-} == --build ]]; then build=$(cd "$2" && pwd); shift 2; fi
runs=${1:-3}
readonly kImageSize=65536

for t in library/libOrdwen.so tool/tarvolin emulator/ordwen-emu bench/vm/libpause_meter.so; do
  if [[ ! -e $build/$t ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
      cmake --build "$build" -j"${JOBS:-2}" --target Ordwen tarvolin ordwen-emu pause_meter >/dev/null || exit 1
    break
  fi
done
work=$(mktemp -d /tmp/ordwen-vm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/job/bin"
cp "$build/library/libOrdwen.so" "$build/tool/tarvolin" "$build/emulator/ordwen-emu" \
   "$build/bench/vm/libpause_meter.so" "$work/job/bin/"
cp -r "$root/tests/vm/guest" "$work/job/guest"
cp "$here/guest-silent-run.sh" "$work/job/guest/"
python3 "$root/tests/vm/vm_images.py" firmware "$work/job/fw-2.05.bin" $kImageSize 2.05
"$root/tests/vm/boot-vm.sh" --controller xhci --timeout 900 --modules "configfs libcomposite usb_f_fs dummy_hcd" \
  "$work/job" sh /job/guest/guest-silent-run.sh "$runs"
