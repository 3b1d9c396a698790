#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source file of the tree names its licence in an SPDX line within its first three lines.

Usage: check_licence.py ROOT. Walks the tree itself (a source package has no git), leaving out
build folders and data: corpora, scenarios, documents, pictures.
"""
import os
import sys

TAG = "SPDX-License-Identifier: MIT"
SKIP_DIRS = {".git", ".pc", "build", "corpus", "obj-x86_64-linux-gnu", "debian"}
SOURCE_EXTS = {".cpp", ".h", ".js", ".css", ".map", ".cmake", ".py", ".supp"}


def is_source(rel):
    base = os.path.basename(rel)
    ext = os.path.splitext(rel)[1]
    if ext in SOURCE_EXTS or base == "CMakeLists.txt":
        return True
    if rel.endswith((".cpp.in", ".cmake.in", ".pc.in")):
        return True
    return (rel.startswith("scripts" + os.sep) and ext == "") or rel == os.path.join(".ci", "run")


def main(root):
    missing = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(folder, name), root)
            if not is_source(rel):
                continue
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                head = [f.readline() for _ in range(3)]
            if not any(TAG in line for line in head):
                missing.append(rel)
    for rel in missing:
        print(f"{rel}: no '{TAG}' line in its first three lines", file=sys.stderr)
    if missing:
        print(f"{len(missing)} source files without a licence line; add one as their first line "
              "(after a #! line)", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
