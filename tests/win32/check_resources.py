#!/usr/bin/env python3
"""Checks the resources built into TARVOLIN.exe: icon 128, the manifest, the
version block, the string table 101..113 and the dialog templates 100 and 102.
The resources are decompiled with the toolchain's resource compiler.

  check_resources.py --exe TARVOLIN.exe --windres WINDRES --arch X86|amd64

Exit status 0 when everything is in place, 1 with a list of what is wrong,
2 when the resource compiler cannot run.
"""
import argparse
import re
import subprocess
import sys

STRINGS = {
    101: "&About TARVOLIN...",
    102: "Download Firmware Succeed.",
    103: "Load FW Data Fail!",
    104: "Detect Device Fail!",
    105: "Load VEL Lib Fail!",
    106: "Load VEL Fun Fail!",
    107: "Reset Device Fail!",
    108: "Not Support Scsi Down",
    109: "Erase Flash Fail!",
    110: "Update Flash Fail!",
    111: "Erase Flash Succeed.",
    112: "Get 0105 PID Fail!",
    113: "Disable Watch Dog Fail!",
}

VERSION_STRINGS = {
    "CompanyName": "Brenmoor",
    "FileDescription": "Firmware Download Tool",
    "FileVersion": "1.0.0.1",
    "InternalName": "TARVOLIN.exe",
    "OriginalFilename": "TARVOLIN.exe",
    "ProductName": "TARVOLIN",
    "ProductVersion": "1.0.0.1",
}

# Control IDs of the main dialog in template (tab) order; -1 = static.
MAIN_DIALOG_IDS = [1000, 1005, 1006, 1007, -1, 1008, 1009, -1, -1, 1010, 1011]

WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
WS_MINIMIZEBOX = 0x00020000
WS_MAXIMIZEBOX = 0x00010000
DS_MODALFRAME = 0x80
WS_EX_APPWINDOW = 0x00040000


def decompile(windres, exe):
    try:
        return subprocess.run([windres, "-i", exe, "-O", "rc"], check=True, capture_output=True,
                              text=True, errors="replace").stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"cannot decompile {exe}: {error}", file=sys.stderr)
        sys.exit(2)


def rc_unquote(text):
    return text.replace('""', '"').replace("\\n", "\n").replace("\\t", "\t")


def block(rc, header_pattern):
    """Body of the first BEGIN..END block (nesting aware) after a header line."""
    m = re.search(header_pattern, rc, re.M)
    if not m:
        return None
    start = rc.find("BEGIN", m.end())
    depth = 0
    for token in re.finditer(r"^\s*(BEGIN|END)\s*$", rc[start:], re.M):
        depth += 1 if token.group(1) == "BEGIN" else -1
        if depth == 0:
            return rc[m.start():start + token.end()]
    return None


def check_strings(rc, problems):
    found = {}
    for body in re.findall(r"^STRINGTABLE\s*\nBEGIN\n(.*?)^END", rc, re.M | re.S):
        for ident, text in re.findall(r'^\s*(\d+),\s*"((?:[^"]|"")*)"', body, re.M):
            found[int(ident)] = rc_unquote(text)
    for ident, text in STRINGS.items():
        if found.get(ident) != text:
            problems.append(f"string {ident}: {found.get(ident)!r}, want {text!r}")


def check_manifest(rc, arch, problems):
    body = block(rc, r"^1 24 ")
    if body is None:
        problems.append("no manifest (type 24, ID 1)")
        return
    text = "".join(rc_unquote(s) for s in re.findall(r'^\s*"((?:[^"]|"")*)"', body, re.M))
    expected = [
        rf'<assemblyIdentity name="TARVOLIN" version="1.0.0.0" processorArchitecture="{arch}" type="win32"/>',
        "<description>Tool used to download fw</description>",
        'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
        '<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>',
    ]
    flat = re.sub(r"\s+", " ", text)
    for piece in expected:
        if re.sub(r"\s+", " ", piece) not in flat:
            problems.append(f"manifest lacks {piece}")


def check_version(rc, problems):
    body = block(rc, r"^1 VERSIONINFO")
    if body is None:
        problems.append("no version block")
        return
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        if not re.search(rf"^\s*{field} 1, 0, 0, 1\s*$", body, re.M):
            problems.append(f"version block {field} is not 1, 0, 0, 1")
    if 'BLOCK "040904b0"' not in body:
        problems.append("version strings are not in language 1033, Unicode")
    for key, value in VERSION_STRINGS.items():
        m = re.search(rf'VALUE "{key}", "((?:[^"]|"")*)"', body)
        if not m or rc_unquote(m.group(1)) != value:
            problems.append(f"version {key}: {m.group(1) if m else None!r}, want {value!r}")
    if not re.search(r'VALUE "Translation", 0x409, 1200', body):
        problems.append("version translation is not 0x409, 1200")


def check_icon(rc, problems):
    body = block(rc, r"^128 14 ")
    if body is None:
        problems.append("no icon group 128")
    elif '"\\040\\040' not in body:
        problems.append("icon 128 has no 32x32 image")


def dialog(rc, ident):
    body = block(rc, rf"^{ident} DIALOGEX ")
    if body is None:
        # Shaped like a found dialog, so that a missing one is reported, not a crash.
        return None, (0, 0), None, []
    header = body[:body.find("BEGIN")]
    size = re.search(rf"^{ident} DIALOGEX \d+, \d+, (\d+), (\d+)", header, re.M)
    style = re.search(r"^STYLE (0x[0-9a-fA-F]+)", header, re.M)
    ex = re.search(r"^EXSTYLE (0x[0-9a-fA-F]+)", header, re.M)
    caption = re.search(r'^CAPTION "((?:[^"]|"")*)"', header, re.M)
    controls = []
    for line in body[body.find("BEGIN") + 5:].splitlines():
        line = line.strip()
        if not line or line == "END":
            continue
        kind = line.split()[0]
        if kind in ("EDITTEXT",):
            ident_text = line.split()[1].rstrip(",")
        elif kind in ("ICON",):
            ident_text = line.split(",")[1]
        else:
            ident_text = re.sub(r'^\w+\s+"(?:[^"]|"")*",\s*', "", line).split(",")[0]
        controls.append((kind, int(ident_text.strip())))
    flags = (int(style.group(1), 16) if style else 0, int(ex.group(1), 16) if ex else 0)
    return (size and (int(size.group(1)), int(size.group(2)))), flags, (caption and caption.group(1)), controls


def check_dialogs(rc, problems):
    size, (style, exstyle), caption, controls = dialog(rc, 102)
    if size is None:
        problems.append("no dialog 102")
    else:
        if caption != "VEL Download Firmware (1.02)":
            problems.append(f"dialog 102 caption {caption!r}")
        if size != (300, 180):
            problems.append(f"dialog 102 size {size}")
        needed = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
        if style & needed != needed or style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX):
            problems.append(f"dialog 102 style {style:#x}")
        if not exstyle & WS_EX_APPWINDOW:
            problems.append("dialog 102 has no taskbar button (WS_EX_APPWINDOW)")
        ids = [i for _, i in controls]
        if ids != MAIN_DIALOG_IDS:
            problems.append(f"dialog 102 controls {ids}, want {MAIN_DIALOG_IDS}")
        if any(kind == "DEFPUSHBUTTON" for kind, _ in controls):
            problems.append("dialog 102 has a default push button")
    size, _, caption, controls = dialog(rc, 100)
    if size is None:
        problems.append("no dialog 100")
    else:
        if caption != "About TARVOLIN" or size != (235, 55):
            problems.append(f"dialog 100: caption {caption!r}, size {size}")
        if ("DEFPUSHBUTTON", 1) not in controls or ("ICON", -1) not in controls:
            problems.append(f"dialog 100 controls {controls}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--arch", required=True, choices=("X86", "amd64"))
    args = parser.parse_args()

    rc = decompile(args.windres, args.exe)
    problems = []
    check_icon(rc, problems)
    check_manifest(rc, args.arch, problems)
    check_version(rc, problems)
    check_strings(rc, problems)
    check_dialogs(rc, problems)
    if problems:
        print(f"{args.exe}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    print(f"{args.exe}: icon, manifest ({args.arch}), version block, strings and dialogs in place")
    return 0


if __name__ == "__main__":
    sys.exit(main())
