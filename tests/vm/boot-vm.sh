#!/usr/bin/env bash
# Boots Debian's kernel in QEMU (plain emulation, no KVM needed) with a USB
# mass-storage disk, runs one command inside as root and passes back its
# output and exit status.
#
#   boot-vm.sh [options] FOLDER COMMAND...
#     --controller xhci|ehci   host controller the disk hangs on (default xhci)
#     --disk IMAGE             raw image attached as QEMU's USB mass-storage disk
#     --modules "M1 M2 ..."    more kernel modules to load, after the USB and SCSI ones
#     --timeout SECONDS        the whole VM is killed after this (default 300)
#
# FOLDER is copied to /job in the VM, with the shared libraries its programs
# need at the same absolute paths as here. The command runs in /job under
# busybox sh. The harness prints the boot time (from QEMU's start, and the
# kernel's uptime, when the command starts), the command's time and the
# whole VM's on standard error.
#
# Exit status: the command's; 77 when QEMU or the kernel cannot be used here
# (the caller reports a skip); 125 when the VM ran but the command's end was
# never seen (a hang, a panic): a failure, never a skip.
set -uo pipefail

readonly kSkip=77
readonly kBroken=125

controller=xhci disk="" extra_modules="" timeout_seconds=300
while [[ $# -gt 0 ]]; do
  case "$1" in
    --controller) controller=$2; shift 2 ;;
    --disk) disk=$2; shift 2 ;;
    --modules) extra_modules=$2; shift 2 ;;
    --timeout) timeout_seconds=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "boot-vm: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -ge 2 ]] || { echo "usage: boot-vm.sh [options] FOLDER COMMAND..." >&2; exit 2; }
folder=$1; shift
case "$controller" in xhci|ehci) ;; *) echo "boot-vm: controller xhci or ehci" >&2; exit 2 ;; esac

skip() { echo "boot-vm: SKIP: $*" >&2; exit $kSkip; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
busybox=$(command -v busybox) || skip "busybox is not installed"
# A dynamically linked busybox would need its libraries in the VM too.
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' || skip "$busybox is not the static busybox"
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
[[ -n $kernel ]] || skip "no kernel in /boot (linux-image-amd64)"
release=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$release
[[ -f $moddir/modules.dep ]] || skip "no modules.dep for kernel $release"
[[ -r $kernel ]] || skip "$kernel is not readable"
qemu-system-x86_64 -version >/dev/null 2>&1 || skip "qemu-system-x86_64 does not start"

work=$(mktemp -d /tmp/ordwen-vm.XXXXXX)
qemu_pid=""
cleanup() {
  [[ -n $qemu_pid ]] && kill -KILL "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,mods,tmp,job,etc}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"

# Kernel modules with their dependencies, dependencies first, decompressed
# (busybox's insmod reads plain objects only). Built-in ones need no file.
declare -A loaded=()
load_order=()
module_path() {  # name -> path relative to moddir, or nothing
  local name=${1//-/[-_]}
  grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | head -1 | cut -d: -f1
}
add_module() {
  local name=$1 rel deps dep
  rel=$(module_path "$name")
  if [[ -z $rel ]]; then
    grep -qE "/${name//-/[-_]}\.ko$" "$moddir/modules.builtin" 2>/dev/null && return 0
    echo "boot-vm: kernel module $name not found for $release" >&2
    return 1
  fi
  [[ -n ${loaded[$rel]:-} ]] && return 0
  loaded[$rel]=1
  deps=$(grep -E "^${rel}:" "$moddir/modules.dep" | cut -d: -f2)
  for dep in $deps; do
    dep=$(basename "$dep"); dep=${dep%%.ko*}
    add_module "$dep" || return 1
  done
  load_order+=("$rel")
}
base_modules="usbcore usb-storage sd_mod sg"
case "$controller" in
  xhci) base_modules+=" xhci-hcd xhci-pci" ;;
  ehci) base_modules+=" ehci-hcd ehci-pci" ;;
esac
for m in $base_modules $extra_modules; do
  add_module "$m" || skip "kernel module $m is missing"
done
: >"$root/modorder"
for rel in "${load_order[@]}"; do
  out=$root/mods/$(basename "${rel%%.ko*}").ko
  case "$rel" in
    *.ko.xz) xz -dc "$moddir/$rel" >"$out" || skip "cannot decompress $rel" ;;
    *.ko.zst) zstd -qdc "$moddir/$rel" >"$out" || skip "cannot decompress $rel" ;;
    *.ko.gz) gzip -dc "$moddir/$rel" >"$out" || skip "cannot decompress $rel" ;;
    *) cp "$moddir/$rel" "$out" ;;
  esac
  echo "${out#$root}" >>"$root/modorder"
done

cp -a "$folder/." "$root/job/"
# Every ELF file of the job brings its libraries and the loader.
find "$root/job" -type f | while read -r f; do
  file -b "$f" | grep -q '^ELF' || continue
  ldd "$f" 2>/dev/null | grep -o '/[^ )]*'
done | sort -u | while read -r lib; do
  [[ -f $lib && ! -e $root$lib ]] || continue
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done

printf '%q ' "$@" >"$root/command"
cat >"$root/init" <<'INIT'
#!/bin/sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modorder); do insmod "$m" || echo "vm: insmod $m failed"; done
[ -d /sys/kernel/config ] && mount -t configfs none /sys/kernel/config
cd /job
echo "=== vm: start $(cut -d' ' -f1 /proc/uptime)"
sh -c "$(cat /command)"
status=$?
echo "=== vm: exit $status $(cut -d' ' -f1 /proc/uptime)"
sync
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz") || skip "cannot pack the initramfs"

case "$controller" in
  xhci) usb=(-device qemu-xhci,id=hc) ;;
  ehci) usb=(-device usb-ehci,id=hc) ;;
esac
drive=()
if [[ -n $disk ]]; then
  drive=(-drive "if=none,id=stick,file=$disk,format=raw" -device usb-storage,bus=hc.0,drive=stick)
fi

log=$work/console.log
started=$(date +%s.%N)
timeout -s KILL "$timeout_seconds" qemu-system-x86_64 -m 768 -smp 1 -nographic -no-reboot -nodefaults \
  -serial stdio -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  "${usb[@]}" "${drive[@]}" </dev/null >"$log" 2>&1 &
qemu_pid=$!
# The wall-clock moment the command starts, for the boot time.
( while kill -0 "$qemu_pid" 2>/dev/null; do
    if grep -q '=== vm: start' "$log" 2>/dev/null; then date +%s.%N >"$work/command-started"; break; fi
    sleep 0.2
  done ) &
watcher=$!
wait "$qemu_pid"
qemu_status=$?
qemu_pid=""
ended=$(date +%s.%N)
kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
command_started=$(cat "$work/command-started" 2>/dev/null || echo "$ended")
# Firmware escape sequences may share a line with the markers.
tr -d '\r' <"$log" | sed 's/.*=== vm: /=== vm: /' >"$log.txt"

if ! grep -q '^=== vm: start' "$log.txt"; then
  if [[ $qemu_status -ne 0 ]] && ! grep -q 'Linux version\|Run /init' "$log.txt"; then
    tail -5 "$log.txt" >&2
    skip "QEMU could not start the VM (status $qemu_status)"
  fi
  echo "boot-vm: the VM never reached the command (status $qemu_status); last lines:" >&2
  tail -20 "$log.txt" >&2
  exit $kBroken
fi
sed -n '/^=== vm: start/,/^=== vm: exit/p' "$log.txt" | sed '1d;$d'
grep '^vm: ' "$log.txt" >&2
end_line=$(grep '^=== vm: exit' "$log.txt" | tail -1)
if [[ -z $end_line ]]; then
  echo "boot-vm: the command never ended (killed after ${timeout_seconds} s); last lines:" >&2
  tail -20 "$log.txt" >&2
  exit $kBroken
fi
read -r _ _ _ status finished <<<"$end_line"
read -r _ _ _ booted <<<"$(grep '^=== vm: start' "$log.txt" | head -1)"
awk -v b="$booted" -v f="$finished" -v s="$started" -v c="$command_started" -v e="$ended" \
  'BEGIN { printf "vm: boot %.1f s (QEMU start to the command; kernel uptime %.1f s), command %.1f s, whole VM %.1f s\n", c - s, b, f - b, e - s }' >&2
exit "$status"
