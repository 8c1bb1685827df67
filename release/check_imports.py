#!/usr/bin/env python3
"""The shipped binaries import only what Windows 7 SP1 has: every "dll!function" in the import
tables of morrow_update.exe and voicelink.dll must be on the reviewed list
release/windows7_imports.txt (its header says how to extend it). A function that is not on the
list fails the test until someone has checked it and added it knowingly.

    check_imports.py --list release/windows7_imports.txt --objdump OBJDUMP BINARY...

The same table also holds the reader to the toolchain's own: for each binary, the imports
pe_imports.py reads must be exactly those `objdump -p` lists, so a reader fault cannot let an
import slip past the list.
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_imports  # noqa: E402

ARGS = None


def read_list(path):
    """The allow-list's entries: one "dll!function" (or "dll!#ordinal") a line; a '#' at the start of
    a line or after a space starts a comment. DLL names are compared in lower case."""
    entries = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = re.sub(r"(^|\s)#.*", "", line).strip()
            if not line:
                continue
            dll, bang, function = line.partition("!")
            if not bang or not dll or not function or " " in line:
                raise ValueError("%s:%d: not a dll!function entry: %r" % (path, number, line))
            entries.add(dll.lower() + "!" + function)
    return entries


def not_on_list(imports, allowed):
    return sorted(set(imports) - allowed)


def objdump_imports(path):
    """The imports as the toolchain's objdump lists them, in pe_imports' form."""
    dump = subprocess.run([ARGS.objdump, "-p", path], stdout=subprocess.PIPE, check=True,
                          timeout=120).stdout.decode("utf-8", "replace")
    names = set()
    for block in re.split(r"\n\s*DLL Name: ", dump)[1:]:
        dll, _, rest = block.partition("\n")
        dll = dll.strip().lower()
        for line in rest.split("\n\n")[0].splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 3 and fields[2] == "<none>":
                names.add("%s!#%d" % (dll, int(fields[1])))
            elif len(fields) >= 3:
                names.add("%s!%s" % (dll, fields[2]))
    return sorted(names)


class ImportsTest(unittest.TestCase):
    def test_every_import_is_on_the_reviewed_list(self):
        allowed = read_list(ARGS.list)
        for binary in ARGS.binaries:
            with self.subTest(binary=os.path.basename(binary)):
                imports = pe_imports.read_imports(binary)
                self.assertTrue(imports, "no imports read from %s" % binary)
                missing = not_on_list(imports, allowed)
                self.assertEqual(missing, [], "%s imports what %s does not list. Check that each exists on "
                                 "Windows 7 SP1 (or load it with GetProcAddress) and add it there:\n  %s" % (
                                     os.path.basename(binary), ARGS.list, "\n  ".join(missing)))

    def test_reader_agrees_with_objdump(self):
        for binary in ARGS.binaries:
            with self.subTest(binary=os.path.basename(binary)):
                self.assertEqual(pe_imports.read_imports(binary), objdump_imports(binary))

    def test_an_import_missing_from_the_list_is_reported(self):
        imports = pe_imports.read_imports(ARGS.binaries[0])
        for case, dropped in (("first", imports[0]), ("last", imports[-1])):
            with self.subTest(case=case, dropped=dropped):
                self.assertEqual(not_on_list(imports, set(imports) - {dropped}), [dropped])

    def test_a_damaged_binary_is_an_error(self):
        with open(ARGS.binaries[0], "rb") as f:
            data = f.read()
        cases = {"empty": b"", "no PE signature": data[:0x3C] + b"\xff\xff\xff\x7f" + data[0x40:],
                 "cut short": data[:1024]}
        scratch = os.path.join(ARGS.scratch, "damaged.bin")
        for case, content in cases.items():
            with self.subTest(case=case):
                with open(scratch, "wb") as f:
                    f.write(content)
                with self.assertRaises(pe_imports.PeError):
                    pe_imports.read_imports(scratch)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("binaries", nargs="+")
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.scratch, exist_ok=True)
    return 0 if unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
