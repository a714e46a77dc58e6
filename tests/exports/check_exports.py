#!/usr/bin/env python3
"""Checks that a built library exports exactly the functions its public header
declares: by name in an ELF shared object, by name and ordinal in a PE DLL,
where ordinals 1..N follow the byte-wise alphabetical order of the names.

  check_exports.py --header H --binary B --format elf --nm NM
  check_exports.py --header H --binary B --format pe --objdump OBJDUMP [--dll-name NAME]

Exit status 0 when everything matches; 1 with a list of differences otherwise;
2 for bad usage or a tool that cannot run.
"""
import argparse
import re
import subprocess
import sys

DECLARATION = re.compile(r"\bNXAPI\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(")


def header_names(path):
    with open(path, encoding="utf-8") as f:
        names = DECLARATION.findall(f.read())
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise SystemExit(f"header declares twice: {', '.join(duplicates)}")
    return names


def run(command):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"cannot run {' '.join(command)}: {error}", file=sys.stderr)
        sys.exit(2)


def elf_exports(nm, binary):
    """Defined dynamic symbols as {name: type letter}; version nodes (type A) excluded."""
    exports = {}
    for line in run([nm, "-D", "--defined-only", binary]).splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1].split("@")[0]
        if kind == "A":
            continue
        exports[name] = kind
    return exports


def pe_exports(objdump, binary):
    """(dll name, ordinal base, address-table size, [(ordinal, name)]) of the export directory."""
    text = run([objdump, "-p", binary])
    base = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    count = re.search(r"^\s*Export Address Table\s+([0-9a-fA-F]+)\s*$", text, re.M)
    dll = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", text, re.M)
    table = re.search(r"^\[Ordinal/Name Pointer\] Table.*?\n((?:\s+\[\s*\d+\]\s+\S+\n?)*)", text, re.M)
    if not (base and count and table):
        return None, 0, 0, []
    ordinal_base = int(base.group(1))
    entries = [(int(o) + ordinal_base, n) for o, n in re.findall(r"\[\s*(\d+)\]\s+(\S+)", table.group(1))]
    return (dll.group(1) if dll else None), ordinal_base, int(count.group(1), 16), entries


def compare_names(expected, actual):
    problems = []
    missing = sorted(set(expected) - set(actual))
    extra = sorted(set(actual) - set(expected))
    if missing:
        problems.append(f"missing exports ({len(missing)}): {' '.join(missing)}")
    if extra:
        problems.append(f"unexpected exports ({len(extra)}): {' '.join(extra)}")
    return problems


def check_elf(expected, args):
    exports = elf_exports(args.nm, args.binary)
    problems = compare_names(expected, exports)
    not_code = sorted(n for n in expected if n in exports and exports[n] not in ("T", "W", "i"))
    if not_code:
        problems.append(f"exports that are not functions: {' '.join(not_code)}")
    return problems


def check_pe(expected, args):
    dll, _, address_count, entries = pe_exports(args.objdump, args.binary)
    if not entries:
        return ["no export table found"]
    names = [n for _, n in entries]
    problems = compare_names(expected, names)
    in_order = sorted(expected, key=lambda n: n.encode("ascii"))
    wanted = {name: i + 1 for i, name in enumerate(in_order)}
    wrong = [f"{n}={o} (want {wanted[n]})" for o, n in entries if n in wanted and wanted[n] != o]
    if wrong:
        problems.append(f"ordinals out of alphabetical order: {' '.join(wrong)}")
    if address_count != len(expected):
        problems.append(f"export address table holds {address_count} entries, want {len(expected)}")
    decorated = [n for n in names if "@" in n or n.startswith("_Nx")]
    if decorated:
        problems.append(f"decorated names: {' '.join(decorated)}")
    if args.dll_name and dll != args.dll_name:
        problems.append(f"export directory names the module {dll}, want {args.dll_name}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--header", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--format", choices=("elf", "pe"), required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--dll-name")
    parser.add_argument("--expect-count", type=int, help="number of declarations the header must hold")
    args = parser.parse_args()

    expected = header_names(args.header)
    problems = []
    if args.expect_count is not None and len(expected) != args.expect_count:
        problems.append(f"header declares {len(expected)} functions, want {args.expect_count}")
    problems += check_elf(expected, args) if args.format == "elf" else check_pe(expected, args)
    if problems:
        print(f"{args.binary}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    print(f"{args.binary}: {len(expected)} exports match {args.header}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
