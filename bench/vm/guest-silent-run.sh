# In the VM: RUNS silent updates of one SCSI-route reader served as a gadget,
# each timed, with the tool's pauses measured by the preloaded meter.
. /job/guest/lib.sh
runs=$1
emu=/job/bin/ordwen-emu
world=/tmp/world
$emu add $world --route scsi --attach disk --revision 1.00 >/dev/null
$emu gadget $world 0 >/tmp/gadget.log 2>&1 &
gadget=$!
on_bus() { for b in /sys/class/block/sd*; do readlink -f "$b" | grep -q dummy_hcd && return 0; done; return 1; }
back() { $emu show $world | grep -q "mode=flash .*present=1" && on_bus; }
wait_until 60 on_bus || { echo "the reader never appeared"; exit 1; }
n=1
while [ $n -le "$runs" ]; do
  make_tool_dir /tmp/tool /job/fw-2.05.bin
  LD_PRELOAD=/job/bin/libpause_meter.so run_silent /tmp/tool 300 2>/tmp/meter
  cat /tmp/meter
  wait_until 60 back || echo "the reader did not come back"
  n=$((n + 1))
done
kill -TERM $gadget; wait $gadget
