# Helpers of the guest scripts (busybox sh, inside the test VM).
failures=0
check() {  # check WHAT COMMAND...: runs the command, prints ok or FAIL
  what=$1; shift
  if "$@"; then echo "ok $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
# wait_until SECONDS COMMAND...: polls every 0.2 s; false when time runs out.
wait_until() {
  limit=$(( $1 * 5 )); shift
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -ge $limit ] && return 1
    sleep 0.2
  done
  return 0
}
# A tool folder with the library beside the program, config.ini naming fw.bin.
make_tool_dir() {  # make_tool_dir DIR IMAGE
  rm -rf "$1"; mkdir -p "$1"
  cp /job/bin/tarvolin /job/bin/libOrdwen.so "$1/"
  cp "$2" "$1/fw.bin"
  printf '[TARVOLIN Config]\r\nFW Path=fw.bin\r\n' >"$1/config.ini"
}
error_code() { sed -n 's/^Error Code=\([0-9-]*\)\r*$/\1/p' "$1/config.ini" | tail -n 1; }
# run_silent DIR SECONDS: tarvolin -s, bounded; prints the code and the time.
run_silent() {
  t0=$(uptime_s)
  timeout "$2" "$1/tarvolin" -s
  status=$?
  t1=$(uptime_s)
  code=$(error_code "$1")
  echo "tarvolin -s: exit $status, Error Code=${code:-none}, $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s"
}
