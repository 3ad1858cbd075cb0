#!/usr/bin/env python3
"""Checks that every include of a project header follows the layering of docs/architecture.md.

Each folder may include only the folders listed for it (and itself). A bare include of a
project header ("Foo.h" without its folder) is refused too, so that the layering stays
visible in every file. Prints one line per breach and exits 1 when there is any.
"""
import os
import re
import sys

# folder -> folders it may include besides itself. Order: low to high.
ALLOWED = {
    "platform": set(),
    "data": {"platform"},
    "controls": {"platform"},
    "dbcontrols": {"platform", "data", "controls"},
    "settings": {"platform"},
    "upload": {"platform", "settings", "controls"},
    "dialogs": {"platform", "settings", "controls"},
    "app": {"platform", "settings", "controls", "upload", "dialogs"},
    "designer": {"platform", "data", "controls", "dbcontrols"},
    "gallery": {"platform", "data", "controls", "dbcontrols"},
    "docs": {"platform", "settings", "controls", "upload", "dialogs", "app", "tests"},
}
# Folders whose files may include anything of the project.
UNCHECKED = {"tests", "bench"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def layer_of(path):
    """The folder a project path belongs to: its first component ('platform/ftp/X.h' -> 'platform')."""
    return path.split("/", 1)[0]


def project_files(root):
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def breaches(root):
    headers = {}
    for path in project_files(root):
        if path.endswith((".h", ".hpp")):
            headers.setdefault(os.path.basename(path), path)
    for path in project_files(root):
        layer = layer_of(path)
        if layer in UNCHECKED:
            continue
        if layer not in ALLOWED:
            yield f"{path}: folder '{layer}' has no place in the layering; add it to {__file__}"
            continue
        text = open(os.path.join(root, path), encoding="utf-8").read()
        for target in INCLUDE.findall(text):
            if "/" not in target:
                if target in headers:
                    yield f"{path}: includes \"{target}\" without its folder (\"{headers[target]}\")"
                continue
            if not os.path.exists(os.path.join(root, target)):
                if layer_of(target) in ALLOWED or layer_of(target) in UNCHECKED:
                    yield f"{path}: includes \"{target}\", which is not there"
                continue  # a generated or system header
            used = layer_of(target)
            if used != layer and used not in ALLOWED[layer]:
                yield f"{path}: '{layer}' may not include '{target}' ('{used}' is not below it)"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = list(breaches(os.path.abspath(root)))
    for line in found:
        print(line)
    print(f"{len(found)} layering breach(es)" if found else "layering holds")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
