#!/usr/bin/env python3
"""Checks that a PE file runs on a bare Windows: it imports no DLL of the
toolchain's run-time (those are linked statically), and it has the expected
subsystem (GUI for the tool, console for the emulator's command line).

  check_pe_imports.py --objdump OBJDUMP --file F [--subsystem gui|console] [F ...]
"""
import argparse
import re
import subprocess
import sys

TOOLCHAIN_RUNTIME = re.compile(r"^(libstdc\+\+|libgcc_s|libwinpthread|libssp|libgomp|libatomic)", re.I)
SUBSYSTEMS = {"gui": 2, "console": 3}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--subsystem", choices=sorted(SUBSYSTEMS))
    args = parser.parse_args()
    try:
        text = subprocess.run([args.objdump, "-p", args.file], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"cannot read {args.file}: {error}", file=sys.stderr)
        return 2
    problems = []
    imports = re.findall(r"DLL Name:\s*(\S+)", text)
    # Every program of this system imports at least the kernel; finding no
    # import at all means the listing was not understood, not that it is clean.
    if not imports:
        problems.append("no imported DLL found in the listing: cannot judge the imports")
    runtime = [name for name in imports if TOOLCHAIN_RUNTIME.match(name)]
    if runtime:
        problems.append(f"imports the toolchain's run-time DLLs: {' '.join(runtime)}")
    if args.subsystem:
        m = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", text, re.M)
        found = int(m.group(1), 16) if m else None
        if found != SUBSYSTEMS[args.subsystem]:
            problems.append(f"subsystem {found}, want {SUBSYSTEMS[args.subsystem]} ({args.subsystem})")
    if problems:
        print(f"{args.file}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    print(f"{args.file}: imports {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
