# The emulated reader as a USB gadget on dummy_hcd: the kernel's own view of
# it, then the tool's silent mode over usb-storage, sd and SG_IO, with the
# reader's restarts as real disconnects and re-enumerations.
. /job/guest/lib.sh
emu=/job/bin/ordwen-emu
world=/tmp/world
scsi=0 dm=1
$emu add $world --route scsi --attach disk --revision 1.00 >/dev/null
$emu add $world --route dm --attach disk --revision 1.00 >/dev/null
$emu dump $world $dm /tmp/dm-before.bin

gadget_pid=""
start_gadget() { $emu gadget $world "$1" >>/tmp/gadget.log 2>&1 & gadget_pid=$!; }
stop_gadget() {
  kill -TERM "$gadget_pid"; wait "$gadget_pid"; gadget_status=$?
  check "the gadget ends with 0 on SIGTERM" test $gadget_status -eq 0
  check "and removes its configfs gadget" test ! -e /sys/kernel/config/usb_gadget/ordwen-emu-$1
}
# The disk of our reader: the one below the virtual host controller.
reader_disk() {
  for b in /sys/class/block/sd*; do
    readlink -f "$b" | grep -q dummy_hcd && { basename "$b"; return 0; }
  done
  return 1
}
# USB device directory of our reader, when it is on the bus.
reader_usb() {
  for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = 3a7c ] && { echo "$d"; return 0; }
  done
  return 1
}
# In the mode, on the bus, and its disk scanned.
no_reader_disk() { ! reader_disk >/dev/null; }
back_in() { $emu show $world | grep "^$1 " | grep -q "mode=$2 .*present=1" && reader_disk >/dev/null; }
disconnects() { dmesg | grep -c 'USB disconnect'; }

echo "--- the kernel's view"
start_gadget $scsi
check "the reader's disk appears below dummy_hcd" wait_until 60 reader_disk
disk=$(reader_disk)
usb=$(reader_usb)
echo "sysfs: $(readlink -f /sys/class/block/$disk)"
check "USB IDs 3a7c:0101" test "$(cat $usb/idVendor):$(cat $usb/idProduct)" = 3a7c:0101
check "a mass-storage interface 08/06/50" \
  test "$(cat $usb/*:1.0/bInterfaceClass)/$(cat $usb/*:1.0/bInterfaceSubClass)/$(cat $usb/*:1.0/bInterfaceProtocol)" = 08/06/50
check "bound to usb-storage" sh -c "readlink $usb/*:1.0/driver | grep -q usb-storage"
check "INQUIRY vendor and revision" test "$(cat /sys/class/block/$disk/device/vendor)$(cat /sys/class/block/$disk/device/rev)" = "BRENMOOR1.00"
check "dd reads the medium" sh -c "dd if=/dev/$disk of=/tmp/medium bs=512 count=64 2>/dev/null && test \$(wc -c </tmp/medium) -eq 32768"
check "the medium is 1 MiB" test "$(cat /sys/class/block/$disk/size)" = 2048

echo "--- the library on the reader"
/job/bin/vm_probe reader 1.00 || failures=$((failures + 1))
/job/bin/vm_probe reader-transport || failures=$((failures + 1))
check "the reader is still on the bus after the refused requests" test -n "$(reader_disk)"

echo "--- silent mode, SCSI route, 64 KiB image of revision 2.05"
make_tool_dir /tmp/tool /job/fw-2.05.bin
before=$(disconnects)
run_silent /tmp/tool 300
check "Error Code=0" test "$code" = 0
check "the reader came back in flash code" wait_until 60 back_in $scsi flash
check "two restarts were USB disconnects" test $(( $(disconnects) - before )) -ge 2
check "the reader enumerated in ROM code as 3a7c:0105" sh -c "dmesg | grep -q 'idVendor=3a7c, idProduct=0105'"
$emu dump $world $scsi /tmp/flash.bin
check "the reader's flash equals the image" cmp /tmp/flash.bin /job/fw-2.05.bin
/job/bin/vm_probe reader 2.05 || failures=$((failures + 1))

echo "--- silent mode with fail-write-always"
$emu fault $world $scsi fail-write-always
make_tool_dir /tmp/tool /job/fw-2.05.bin
run_silent /tmp/tool 300
check "Error Code=110" test "$code" = 110
check "the reader came back in flash code" wait_until 60 back_in $scsi flash
$emu fault $world $scsi clear
stop_gadget $scsi
check "its disk is gone" wait_until 30 no_reader_disk

echo "--- silent mode on a reader of the device-mode route"
start_gadget $dm
check "the device-mode reader's disk appears" wait_until 60 reader_disk
make_tool_dir /tmp/tool /job/fw-2.05.bin
run_silent /tmp/tool 300
check "Error Code=110 (no device-mode control codes on Linux)" test "$code" = 110
check "the reader waits in ROM code as 3a7c:0105" sh -c "$emu show $world | grep -q '^$dm .*mode=rom .*pid=0x0105'"
$emu dump $world $dm /tmp/dm-after.bin
check "its flash is untouched" cmp /tmp/dm-before.bin /tmp/dm-after.bin
stop_gadget $dm

echo "--- gadget log"
cat /tmp/gadget.log
exit $failures
