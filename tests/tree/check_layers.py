#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the tree's layers are used in one direction, from what the sources include.

Each folder may include its own headers, the SDK's (varnex/...) and the headers of the folders
the table below lets it use; nothing else of the tree. A new folder under app/ or src/ fails the
check until it has a row, so that no layer appears without a place in the order.

    check_layers.py SOURCE_DIR
"""
import pathlib
import re
import sys

# folder -> the folders of the tree whose headers it may include. src/internal holds what
# libvarnex and the program share, so every layer may use it.
SHARED = {"src/internal"}
ALLOWED = {
    "src": {"src/internal"},
    "src/internal": set(),
    "src/plugin": set(),
    "src/testing": set(),
    "app/output": SHARED,
    "app/settings": SHARED | {"app/output"},
    "app/pluginsearch": SHARED | {"app/output"},
    "app/record": SHARED | {"app/output"},
    "app/console": SHARED | {"app/output"},
    "app/program": SHARED | {"app/output", "app/settings", "app/pluginsearch", "app/record", "app/console"},
    "app/validate": SHARED | {"app/output", "app/settings", "app/pluginsearch"},
    "app": {"app/program", "app/validate"},  # main.cpp
    "plugins/aerilo": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def owner(header: str, including: pathlib.Path, root: pathlib.Path) -> str:
    """The folder of the tree a quoted include names, or '' for the SDK's and outside headers."""
    if header.startswith("varnex/"):
        return ""
    beside = (including.parent / header).resolve()
    if beside.exists():
        return str(beside.parent.relative_to(root))
    for folder in ("app", "src", "src/internal"):
        candidate = root / folder / header
        if candidate.exists():
            return str(candidate.parent.relative_to(root))
    return ""


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    faults = []
    for path in sorted(list(root.glob("app/**/*")) + list(root.glob("src/**/*")) + list(root.glob("plugins/**/*"))):
        if path.suffix not in (".cpp", ".h", ".in") or not path.is_file():
            continue
        folder = str(path.parent.relative_to(root))
        if folder not in ALLOWED:
            # A folder below a layer (app/record/report) belongs to it; one beside the layers has
            # no place yet.
            parents = [f for f in ALLOWED if "/" in f and folder.startswith(f + "/")]
            if not parents:
                faults.append(f"{folder}/: a folder with no place in the layers (add a row to tests/tree/check_layers.py)")
                continue
            folder = max(parents, key=len)
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            used = owner(header, path, root)
            inside = used == folder or (used.startswith(folder + "/") and used not in ALLOWED)
            if used and not inside and used not in ALLOWED[folder]:
                faults.append(f"{path.relative_to(root)}: includes {header} of {used}/, which {folder}/ may not use")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s) against the layers" if faults else "every include follows the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
