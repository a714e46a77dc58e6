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
WS_POPUP = 0x80000000
WS_BORDER = 0x00800000
WS_TABSTOP = 0x00010000
ES_AUTOHSCROLL = 0x0080
ES_READONLY = 0x0800
SS_NOPREFIX = 0x0080
SS_TYPEMASK = 0x001F
SS_ICON = 0x0003
BS_TYPEMASK = 0x000F
BS_DEFPUSHBUTTON = 0x0001
BS_AUTOCHECKBOX = 0x0003

DIALOG_FONT = (8, "MS Shell Dlg")

# Every control of the main dialog in template (tab) order: kind, text (None:
# no text), ID, x, y, width, height, style bits it must have. The kinds are
# those of the decompiled template; CONTROL names the window class.
MAIN_DIALOG_CONTROLS = [
    ("PUSHBUTTON", "Download", 1000, (17, 151, 50, 14), WS_TABSTOP),
    ("CONTROL:MSCTLS_PROGRESS32", "", 1005, (17, 127, 266, 14), WS_BORDER),
    ("PUSHBUTTON", "...", 1006, (243, 79, 40, 14), WS_TABSTOP),
    ("EDITTEXT", None, 1007, (17, 103, 266, 14), WS_BORDER | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP),
    ("LTEXT", "Select Firmware Binary File :", -1, (17, 81, 91, 8), 0),
    ("PUSHBUTTON", "Erase", 1008, (77, 151, 50, 14), WS_TABSTOP),
    ("CONTROL:BUTTON", "Keep Vendor Info", 1009, (147, 152, 80, 10), WS_TABSTOP | BS_AUTOCHECKBOX),
    ("GROUPBOX", "Inquiry Revision", -1, (7, 7, 286, 50), 0),
    ("GROUPBOX", "Update Firmware", -1, (7, 67, 286, 106), 0),
    ("PUSHBUTTON", "Get Current Revision", 1010, (17, 27, 80, 14), WS_TABSTOP),
    ("LTEXT", "Revision Info", 1011, (115, 29, 178, 8), 0),
]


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
    controls = [(kind, control_id) for kind, _, control_id, _, _ in dialog_controls(rc, ident)]
    flags = (int(style.group(1), 16) if style else 0, int(ex.group(1), 16) if ex else 0)
    return (size and (int(size.group(1)), int(size.group(2)))), flags, (caption and caption.group(1)), controls


def parse_control(line):
    """(kind, text, id, (x, y, w, h), style) of one decompiled control line."""
    text = None
    m = re.match(r'^(\w+)\s+"((?:[^"]|"")*)",\s*(.*)$', line)
    if m:
        kind, text, rest = m.group(1), rc_unquote(m.group(2)), m.group(3)
    else:
        kind, _, rest = line.partition(" ")
    fields = [f.strip() for f in rest.split(",")]
    numbers = lambda items: [int(v, 0) for v in items]
    if kind == "CONTROL":
        # CONTROL "text" or resource, id, class, style, x, y, w, h
        if text is None:
            text = fields.pop(0)
        window_class = fields[1].strip('"').upper()
        kind = f"CONTROL:{window_class}"
        ident, style = int(fields[0]), int(fields[2], 0)
        rect = tuple(numbers(fields[3:7]))
    elif kind == "ICON":
        # ICON resource, id, x, y, w, h, style
        text = fields[0]
        ident, rect, style = int(fields[1]), tuple(numbers(fields[2:6])), int(fields[6], 0)
    else:
        # KIND ["text",] id, x, y, w, h, style
        ident, rect = int(fields[0]), tuple(numbers(fields[1:5]))
        style = int(fields[5], 0) if len(fields) > 5 else 0
    return kind, text, ident, rect, style


def dialog_controls(rc, ident):
    body = block(rc, rf"^{ident} DIALOGEX ")
    if body is None:
        return []
    lines = [l.strip() for l in body[body.find("BEGIN") + 5:].splitlines()]
    return [parse_control(l) for l in lines if l and l != "END"]


def dialog_font(rc, ident):
    body = block(rc, rf"^{ident} DIALOGEX ") or ""
    m = re.search(r'^FONT (\d+), "([^"]*)"', body, re.M)
    return m and (int(m.group(1)), m.group(2))


def check_controls(rc, problems):
    controls = dialog_controls(rc, 102)
    if len(controls) != len(MAIN_DIALOG_CONTROLS):
        return  # the ID list check reports it
    for (kind, text, ident, rect, style), want in zip(controls, MAIN_DIALOG_CONTROLS):
        want_kind, want_text, want_id, want_rect, want_style = want
        name = f"dialog 102 control {want_id} ({want_text or want_kind})"
        if kind != want_kind:
            problems.append(f"{name}: kind {kind}, want {want_kind}")
        if want_text is not None and text != want_text:
            problems.append(f"{name}: text {text!r}")
        if rect != want_rect:
            problems.append(f"{name}: at {rect}, want {want_rect}")
        if style & want_style != want_style:
            problems.append(f"{name}: style {style:#x} lacks {want_style:#x}")
        if kind.endswith("PUSHBUTTON") and style & BS_TYPEMASK == BS_DEFPUSHBUTTON:
            problems.append(f"{name}: a default push button")
    check_box_style = controls[[c[2] for c in controls].index(1009)][4]
    if check_box_style & BS_TYPEMASK != BS_AUTOCHECKBOX:
        problems.append(f"dialog 102 control 1009 is not an automatic check box ({check_box_style:#x})")
    for ident in (100, 102):
        if dialog_font(rc, ident) != DIALOG_FONT:
            problems.append(f"dialog {ident} font {dialog_font(rc, ident)}, want {DIALOG_FONT}")

    about = dialog_controls(rc, 100)
    want_about = [
        ("CONTROL:STATIC", "128", -1, (11, 17, 20, 20)),
        (None, "TARVOLIN Version 1.0", -1, (40, 10, 119, 8)),
        (None, None, -1, (40, 25, 119, 8)),
        ("DEFPUSHBUTTON", "OK", 1, (178, 7, 50, 16)),
    ]
    if len(about) != len(want_about):
        problems.append(f"dialog 100 has {len(about)} controls, want {len(want_about)}")
        return
    for (kind, text, ident, rect, style), (want_kind, want_text, want_id, want_rect) in zip(about, want_about):
        shown = (kind if want_kind else None, text if want_text is not None else None, ident, rect)
        if shown != (want_kind, want_text, want_id, want_rect):
            problems.append(f"dialog 100 control {(kind, text, ident, rect)}, want {(want_kind, want_text, want_id, want_rect)}")
    if about[0][4] & SS_TYPEMASK != SS_ICON:
        problems.append(f"dialog 100 first control is no icon ({about[0][4]:#x})")
    # Ampersands in the version line are shown as they are.
    if not about[1][4] & SS_NOPREFIX:
        problems.append("dialog 100 version line interprets ampersands")


def check_dialogs(rc, problems):
    size, (style, exstyle), caption, controls = dialog(rc, 102)
    if size is None:
        problems.append("no dialog 102")
    else:
        if caption != "VEL Download Firmware (1.02)":
            problems.append(f"dialog 102 caption {caption!r}")
        if size != (300, 180):
            problems.append(f"dialog 102 size {size}")
        needed = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
        if style & needed != needed or style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX):
            problems.append(f"dialog 102 style {style:#x}")
        if not exstyle & WS_EX_APPWINDOW:
            problems.append("dialog 102 has no taskbar button (WS_EX_APPWINDOW)")
        ids = [i for _, i in controls]
        if ids != MAIN_DIALOG_IDS:
            problems.append(f"dialog 102 controls {ids}, want {MAIN_DIALOG_IDS}")
        if any(kind == "DEFPUSHBUTTON" for kind, _ in controls):
            problems.append("dialog 102 has a default push button")
    size, (style, _), caption, controls = dialog(rc, 100)
    if size is None:
        problems.append("no dialog 100")
    else:
        needed = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
        if style & needed != needed:
            problems.append(f"dialog 100 style {style:#x}")
        if caption != "About TARVOLIN" or size != (235, 55):
            problems.append(f"dialog 100: caption {caption!r}, size {size}")
        if ("DEFPUSHBUTTON", 1) not in controls or ("CONTROL:STATIC", -1) not in controls:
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
    check_controls(rc, problems)
    if problems:
        print(f"{args.exe}:", file=sys.stderr)
        for p in problems:
            print(f"  {p}", file=sys.stderr)
        return 1
    print(f"{args.exe}: icon, manifest ({args.arch}), version block, strings and dialogs in place")
    return 0


if __name__ == "__main__":
    sys.exit(main())
