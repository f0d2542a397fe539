#!/usr/bin/env python3
"""Where a process tree's memory goes: the proportional set size (PSS) of a
process and all its descendants, per process and, within each, per mapping
(summed by the mapped file, or by the kind of anonymous memory), largest
first, from /proc/PID/smaps. Shows what a process maps and pays for, such as a
library it loaded but never uses.
Usage: pss_by_mapping.py PID [TOP]   (TOP mappings per process, 12 unless given)"""
import os
import re
import sys


def descendants(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    found += descendants(int(child))
        except OSError:
            pass
    return found


HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def mappings(pid):
    """PSS in kB by mapping name."""
    by_name = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if HEADER.match(line):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) > 5 else "[anonymous]"
                # Libraries by their file name; memfd and deleted files by kind.
                name = os.path.basename(name) if name.startswith("/") else re.sub(r" \(deleted\)$", "", name)
            elif line.startswith("Pss:"):
                by_name[name] = by_name.get(name, 0) + int(line.split()[1])
    return by_name


def main():
    root = int(sys.argv[1])
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 12
    total = 0
    for pid in sorted(set(descendants(root))):
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            by_name = mappings(pid)
        except OSError:
            continue
        pss = sum(by_name.values())
        total += pss
        print(f"{comm} (pid {pid}): {pss / 1024:.1f} MB")
        for name, kb in sorted(by_name.items(), key=lambda item: -item[1])[:top]:
            print(f"  {kb / 1024:7.1f} MB  {name}")
    print(f"all processes: {total / 1024:.1f} MB")


main()
