#!/usr/bin/env python3
"""Checks that BootLogoDxe.efi is what firmware loads as a boot-service driver: PE32+ for x64,
subsystem 11 (EFI boot-service driver), an entry point, base relocations, and no imports (an
image that needs a host library cannot load in firmware)."""
import struct
import sys


def fail(message):
    print(f"check-pe: {message}", file=sys.stderr)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        fail("no MZ header")
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        fail("no PE signature")
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
    if machine != 0x8664:
        fail(f"machine 0x{machine:04X}, expected 0x8664 (x64)")
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic != 0x20B:
        fail(f"optional header magic 0x{magic:X}, expected 0x20B (PE32+)")
    (entry,) = struct.unpack_from("<I", data, optional + 16)
    (image_base,) = struct.unpack_from("<Q", data, optional + 24)
    (subsystem,) = struct.unpack_from("<H", data, optional + 68)
    (directories,) = struct.unpack_from("<I", data, optional + 108)
    if subsystem != 11:
        fail(f"subsystem {subsystem}, expected 11 (EFI boot-service driver)")
    if entry == 0:
        fail("no entry point")
    if directories < 6:
        fail("too few data directories")
    import_rva, import_size = struct.unpack_from("<II", data, optional + 112 + 8 * 1)
    reloc_rva, reloc_size = struct.unpack_from("<II", data, optional + 112 + 8 * 5)
    if import_size != 0:
        fail("the image imports symbols from another image")
    if reloc_size == 0:
        fail("no base relocations: firmware could not load it at another address")
    section_table = optional + optional_size
    names = [data[section_table + 40 * i:section_table + 40 * i + 8].rstrip(b"\0").decode("latin-1")
             for i in range(sections)]
    if any(name.startswith(".CRT") for name in names):
        fail("the image has global constructors (.CRT), which firmware never runs")
    print(f"{path}: PE32+ x64, subsystem 11, entry RVA 0x{entry:X}, image base 0x{image_base:X}, "
          f"{sections} sections ({' '.join(names)}), relocations {reloc_size} bytes, no imports")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: check-pe.py BootLogoDxe.efi")
    main(sys.argv[1])
