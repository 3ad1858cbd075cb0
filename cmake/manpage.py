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


def example(lines):
    """A block of commands, set as typed."""
    return [".PP", ".nf", ".RS 4"] + [roff(line) for line in lines] + [".RE", ".fi"]


# What --help has no room for: setting up a machine without a display, and the runs that
# cron or systemd start.
SETUP = [
    ".SH SETTING UP WITHOUT A DISPLAY",
    roff("The window needs a display. Over ssh, or on a computer without a screen, the "
         "FTP settings are asked in the terminal by"),
    ".B nebulift \\-\\-configure",
    roff("(the stored value in brackets; Enter keeps it), which also tests the connection "
         "and asks whether to trust a new certificate or host key. Scripts set them by name "
         "and read the password from standard input:"),
] + example([
    "nebulift --set FtpServer=ftp.example.net UserId=observer HostDir=incoming",
    "printf '%s\\n' \"$PASSWORD\" | nebulift --set --password-stdin",
    "nebulift --show-settings",
])

UNATTENDED = [
    ".SH UNATTENDED RUNS",
    roff("A crontab line (crontab -e) that uploads the last 14 hours of frames every morning "
         "at 7:30 and keeps a log:"),
] + example([
    "30 7 * * * /usr/bin/nebulift /data/astro/tonight 14 M42 2>>$HOME/nebulift.log",
]) + [
    ".PP",
    roff("The package also brings the systemd user units nebulift-upload.service and "
         "nebulift-upload.timer (every morning at 08:00; a morning missed while the computer "
         "was off is made up at its next start; a failed run is tried again after five "
         "minutes, at most four times an hour). Put the folder, hours and prefix into "
         "~/.config/nebulift/upload.env (an example is in "
         "/usr/share/doc/nebulift/examples/upload.env), turn the timer on, and let it run "
         "while nobody is logged in:"),
] + example([
    "mkdir -p ~/.config/nebulift",
    "cp /usr/share/doc/nebulift/examples/upload.env ~/.config/nebulift/",
    "systemctl --user enable --now nebulift-upload.timer",
    "loginctl enable-linger",
    "journalctl --user -u nebulift-upload",
])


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
    out += SETUP + UNATTENDED
    out += [
        ".SH FILES",
        ".TP",
        ".I $XDG_CONFIG_HOME/nebulift/HKEY_CURRENT_USER.reg",
        "the settings (~/.config when XDG_CONFIG_HOME is unset)",
        ".TP",
        ".I $XDG_DATA_HOME/nebulift/user.key",
        "the key that protects the stored password (~/.local/share when unset)",
        ".TP",
        ".I $XDG_CONFIG_HOME/nebulift/upload.env",
        "the folder, hours and prefix of the systemd user service",
        ".SH COPYRIGHT",
        "Copyright (c) 2026 The Nebulift developers. Free software under the MIT licence;",
        "see /usr/share/doc/nebulift/copyright.",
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
