#!/usr/bin/env python3
"""Writes the manual page nebulift.1 from what `nebulift --help` and `--version` print, so the
page can never say something the program's own usage does not.

    manpage.py PROGRAM OUTPUT

The usage text is read as: "Usage:" and "or:" lines (the synopsis), a paragraph (the
description), then blocks of items, each "  NAME   text" with its text going on below.
"""
import re
import subprocess
import sys


def roff(text):
    """Escapes a line of plain text for roff: backslashes, hyphens, a leading dot or quote."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def items(lines):
    """(name, description) pairs from the option and parameter blocks: an item starts at a
    small indent ("  -h, --help     print..."), its text goes on at a deep one."""
    found = []
    for line in lines:
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip())
        if indent < 8 or not found:
            name, _, text = line.strip().partition("  ")
            found.append([name, text.strip()])
        else:
            found[-1][1] = (found[-1][1] + " " + line.strip()).strip()
    return found


def page(usage, version):
    lines = usage.splitlines()
    synopsis = []
    while lines and re.match(r"^\s*(Usage|or):", lines[0]):
        synopsis.append(re.sub(r"^\s*(Usage|or):\s*", "", lines.pop(0)))
    description = []
    while lines and lines[0].strip():
        description.append(lines.pop(0))
    out = [
        '.TH NEBULIFT 1 "" "%s" "User Commands"' % roff(version),
        ".SH NAME",
        "nebulift \\- pack a folder's images into a dated ZIP archive and upload it",
        ".SH SYNOPSIS",
    ]
    for i, line in enumerate(synopsis):
        if i:
            out.append(".br")
        out.append(roff(line))
    out += [".SH DESCRIPTION"] + [roff(line) for line in description]
    out.append(".SH OPTIONS")
    for name, text in items(lines):
        out += [".TP", ".B " + roff(name), roff(text)]
    out += [
        ".SH FILES",
        ".TP",
        ".I $XDG_CONFIG_HOME/nebulift/HKEY_CURRENT_USER.reg",
        "the settings (~/.config when XDG_CONFIG_HOME is unset)",
        ".TP",
        ".I $XDG_DATA_HOME/nebulift/user.key",
        "the key that protects the stored password (~/.local/share when unset)",
    ]
    return "\n".join(out) + "\n"


def main():
    program, output = sys.argv[1], sys.argv[2]
    usage = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    version = subprocess.run([program, "--version"], check=True, capture_output=True,
                             text=True).stdout.strip()
    with open(output, "w", encoding="utf-8") as f:
        f.write(page(usage, version))


if __name__ == "__main__":
    main()
