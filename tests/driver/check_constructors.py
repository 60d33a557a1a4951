#!/usr/bin/env python3
"""Fails when a driver host image runs code before its entry point.

Firmware never runs global constructors, so the image must not need any: no .ctors or
.preinit_array, and no .init_array. With --sanitized the image carries the sanitizer
runtime's own module constructors (gcc names them _sub_I_00099_*, they register the
image's globals with AddressSanitizer); any other constructor still fails.
"""
import re
import subprocess
import sys


def main() -> int:
    args = sys.argv[1:]
    sanitized = "--sanitized" in args
    image = [a for a in args if a != "--sanitized"][0]
    sections = subprocess.run(["readelf", "-SW", image], check=True, capture_output=True, text=True).stdout
    found = set(re.findall(r"\.(init_array|ctors|preinit_array)\b", sections))
    if not found:
        return 0
    if not sanitized or found != {"init_array"}:
        print(f"{image}: has {', '.join(sorted(found))}")
        return 1
    # The relocated words of .init_array are the constructors' addresses.
    match = re.search(r"\.init_array\s+INIT_ARRAY\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
    begin, size = int(match.group(1), 16), int(match.group(2), 16)
    relocs = subprocess.run(["readelf", "-rW", image], check=True, capture_output=True, text=True).stdout
    targets = []
    for line in relocs.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[2] == "R_X86_64_RELATIVE":
            if begin <= int(fields[0], 16) < begin + size:
                targets.append(int(fields[3], 16))
    if len(targets) != size // 8:
        print(f"{image}: .init_array holds {size // 8} entries, {len(targets)} relocated")
        return 1
    names = {}
    symbols = subprocess.run(["nm", image], check=True, capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) == 3:
            names.setdefault(int(fields[0], 16), []).append(fields[2])
    status = 0
    for target in targets:
        if not any(n.startswith("_sub_I_00099_") for n in names.get(target, [])):
            print(f"{image}: constructor at 0x{target:x} ({', '.join(names.get(target, ['no symbol']))})")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
