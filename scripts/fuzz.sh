#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer and
# AddressSanitizer and runs each for a bounded time on a copy of its seed
# corpus (the seeds in the tree are never changed). Any finding fails the run.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]    (default 30; FUZZ_SECONDS also works)
#
# Where clang is missing it is installed from the system's packages; if that
# is not possible the script says so and skips fuzzing (exit 0).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-30}}"
build="${ORDWEN_FUZZ_BUILD:-$root/build/fuzz}"
jobs="${JOBS:-2}"
targets=(fuzz_ini fuzz_emu_state fuzz_cmdline)
corpus_of() {
  case "$1" in
    fuzz_ini) echo ini ;;
    fuzz_emu_state) echo emu_state ;;
    fuzz_cmdline) echo cmdline ;;
  esac
}

# A clang whose libFuzzer links: a program made of nothing but the fuzz entry.
find_clang() {
  local probe
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/p.cpp"
  for cxx in clang++-14 clang++; do
    if command -v "$cxx" >/dev/null && "$cxx" -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
      rm -rf "$probe"
      echo "$cxx"
      return 0
    fi
  done
  rm -rf "$probe"
  return 1
}

cxx="$(find_clang || true)"
if [ -z "$cxx" ]; then
  echo "fuzz.sh: clang with libFuzzer is missing; trying to install clang-14"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo -n"; fi
  if $SUDO apt-get update -qq >/dev/null 2>&1 &&
     DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang-14 >/dev/null 2>&1; then
    cxx="$(find_clang || true)"
  fi
fi
if [ -z "$cxx" ]; then
  echo "fuzz.sh: SKIPPED - no clang with libFuzzer could be found or installed"
  exit 0
fi
cc="${cxx/clang++/clang}"
echo "=== fuzz: building with $cxx in $build"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDWEN_FUZZ=ON -DORDWEN_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$jobs"

status=0
for target in "${targets[@]}"; do
  seeds="$root/tests/fuzz/corpus/$(corpus_of "$target")"
  work="$build/corpus/$target"
  artifacts="$build/findings/$target/"
  mkdir -p "$work" "$artifacts"
  echo "=== fuzz: $target for ${seconds}s"
  # Standard output is closed: the INI engine prints a diagnostic for every
  # file that stops its reading.
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" 2>"$build/$target.log"; then
    echo "fuzz.sh: $target found a fault; input in $artifacts, log in $build/$target.log"
    tail -n 40 "$build/$target.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|cov:" "$build/$target.log" | tail -n 2 || true
  fi
done
if [ $status -eq 0 ]; then echo "=== fuzz: no findings"; fi
exit $status
