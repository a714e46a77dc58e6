# Issue checks on QEMU's own USB disk: discovery through sysfs, the standard
# commands through SG_IO, and the tool leaving a foreign disk alone.
# Usage: sh foreign-disk.sh LBA   (the probe's pattern goes there)
. /job/guest/lib.sh
lba=$1
check "the USB disk appears as sda" wait_until 60 test -e /sys/class/block/sda
echo "sysfs: $(readlink -f /sys/class/block/sda)"
check "sda hangs below a USB interface" sh -c 'readlink -f /sys/class/block/sda | grep -q "/usb[0-9]*/[0-9]-[0-9.]*/[0-9]-[0-9.]*:1.0/host"'
check "/dev/sda and /dev/sg0 exist" test -b /dev/sda -a -c /dev/sg0

# No reader of ours: the tool stores 104 at once and sends nothing to the disk.
make_tool_dir /tmp/tool /job/fw-2.05.bin
run_silent /tmp/tool 120
check "tarvolin -s without a reader stores 104" test "$code" = 104

/job/bin/vm_probe foreign-disk "$lba"
probe=$?
[ $probe -eq 0 ] || failures=$((failures + probe))
exit $failures
