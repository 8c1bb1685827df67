#!/usr/bin/env python3
"""Reads what a 32-bit Windows executable or DLL imports: its import table and its delay-load
import table, as "dll!function" names ("dll!#N" for an import by ordinal), DLL names in lower
case. Pure Python, no toolchain needed.

    pe_imports.py FILE...          prints each file's imports, one a line, sorted

read_imports(path) -> sorted list of names; raises PeError for anything that is not a
well-formed 32-bit PE image (the caller reports it: a damaged binary must fail the check, not
pass it with an empty list).
"""
import struct
import sys

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13
ORDINAL_FLAG = 0x80000000


class PeError(Exception):
    pass


class _Image:
    """The bytes of one PE32 image and the mapping from relative virtual addresses to offsets."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise PeError("no MZ header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        sections = self.u16(pe + 6)
        optional_size = self.u16(pe + 20)
        optional = pe + 24
        if self.u16(optional) != 0x10B:
            raise PeError("not a 32-bit (PE32) image")
        directories = self.u32(optional + 92)
        self.directories = [(self.u32(optional + 96 + 8 * i), self.u32(optional + 100 + 8 * i))
                            for i in range(min(directories, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            at = table + 40 * i
            virtual_size, virtual_address, raw_size, raw_offset = self.fields("<IIII", at + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def u16(self, offset):
        return self.fields("<H", offset)[0]

    def u32(self, offset):
        return self.fields("<I", offset)[0]

    def fields(self, form, offset):
        if offset < 0 or offset + struct.calcsize(form) > len(self.data):
            raise PeError("read past the end of the file at %#x" % offset)
        return struct.unpack_from(form, self.data, offset)

    def offset(self, rva):
        for virtual_address, size, raw_offset, raw_size in self.sections:
            if virtual_address <= rva < virtual_address + size:
                if rva - virtual_address >= raw_size:
                    raise PeError("address %#x lies in a section's uninitialised part" % rva)
                return raw_offset + rva - virtual_address
        raise PeError("address %#x lies in no section" % rva)

    def text(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError("unterminated name at %#x" % rva)
        return self.data[start:end].decode("ascii", "replace")

    def thunks(self, rva):
        """The import lookup entries from rva up to the terminating zero."""
        at = self.offset(rva)
        while True:
            entry = self.u32(at)
            if entry == 0:
                return
            yield entry
            at += 4


def _names(image, dll, lookup_rva, delay_rva_base=0):
    for entry in image.thunks(lookup_rva):
        if entry & ORDINAL_FLAG:
            yield "%s!#%d" % (dll, entry & 0xFFFF)
        else:
            # Hint (2 bytes) then the name; old delay-load tables hold addresses, not RVAs.
            yield "%s!%s" % (dll, image.text(entry - delay_rva_base + 2))


def read_imports(path):
    with open(path, "rb") as f:
        image = _Image(f.read())
    names = set()
    rva, size = image.directories[IMPORT_DIRECTORY] if len(image.directories) > IMPORT_DIRECTORY else (0, 0)
    if rva and size:
        at = image.offset(rva)
        while True:
            lookup, _, _, name_rva, address = image.fields("<IIIII", at)
            if name_rva == 0:
                break
            dll = image.text(name_rva).lower()
            names.update(_names(image, dll, lookup or address))
            at += 20
    rva, size = (image.directories[DELAY_IMPORT_DIRECTORY]
                 if len(image.directories) > DELAY_IMPORT_DIRECTORY else (0, 0))
    if rva and size:
        at = image.offset(rva)
        image_base = image.u32(image.u32(0x3C) + 24 + 28)
        while True:
            attributes, name_rva, _, _, lookup = image.fields("<IIIII", at)
            if name_rva == 0:
                break
            base = 0 if attributes & 1 else image_base
            dll = image.text(name_rva - base).lower()
            names.update(_names(image, dll, lookup - base, base))
            at += 32
    return sorted(names)


def main(argv):
    for path in argv:
        for name in read_imports(path):
            print(name if len(argv) == 1 else "%s: %s" % (path, name))


if __name__ == "__main__":
    main(sys.argv[1:])
