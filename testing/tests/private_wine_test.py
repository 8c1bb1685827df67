#!/usr/bin/env python3
"""The copy of a Wine prefix an entry runs in (private_wine.copy_prefix): what is linked, what is
left out, and a base prefix that changes while it is copied."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import private_wine  # noqa: E402


def write(path, text="x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


class CopyPrefixTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.base = os.path.join(self.folder, "base")
        self.dest = os.path.join(self.folder, "copy")
        write(os.path.join(self.base, "system.reg"), "registry")
        write(os.path.join(self.base, "wineserver"), "the base's server")
        write(os.path.join(self.base, "drive_c/windows/system32/kernel32.dll"))
        write(os.path.join(self.base, "drive_c/users/root/Temp/scratch/file"))
        write(os.path.join(self.base, "drive_c/users/root/Documents/kept"))

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_links_libraries_copies_the_rest_and_leaves_out_server_and_temp(self):
        private_wine.copy_prefix(self.base, self.dest)
        library = "drive_c/windows/system32/kernel32.dll"
        self.assertTrue(os.path.samefile(os.path.join(self.base, library), os.path.join(self.dest, library)))
        registry = os.path.join(self.dest, "system.reg")
        self.assertFalse(os.path.samefile(os.path.join(self.base, "system.reg"), registry))
        self.assertTrue(os.path.isfile(os.path.join(self.dest, "drive_c/users/root/Documents/kept")))
        self.assertFalse(os.path.exists(os.path.join(self.dest, "wineserver")))
        self.assertEqual(os.listdir(os.path.join(self.dest, "drive_c/users/root/Temp")), [])

    def test_what_vanishes_during_the_copy_is_left_out(self):
        # Another entry running in the base prefix removes its scratch files while the copy walks.
        doomed = os.path.join(self.base, "drive_c/users/root/Documents/doomed")
        write(doomed)
        copy2 = shutil.copy2

        def vanishing_copy(source, target, **kwargs):
            if os.path.abspath(source) == doomed:
                os.remove(doomed)
            return copy2(source, target, **kwargs)

        shutil.copy2 = vanishing_copy
        try:
            private_wine.copy_prefix(self.base, self.dest)
        finally:
            shutil.copy2 = copy2
        self.assertFalse(os.path.exists(os.path.join(self.dest, "drive_c/users/root/Documents/doomed")))
        self.assertTrue(os.path.isfile(os.path.join(self.dest, "drive_c/users/root/Documents/kept")))

    def test_a_file_that_stays_but_cannot_be_copied_still_fails(self):
        unreadable = os.path.join(self.base, "drive_c/users/root/Documents/unreadable")
        write(unreadable)
        copy2 = shutil.copy2

        def refusing_copy(source, target, **kwargs):
            if os.path.abspath(source) == unreadable:
                raise PermissionError(13, "refused", source)
            return copy2(source, target, **kwargs)

        shutil.copy2 = refusing_copy
        try:
            with self.assertRaises(shutil.Error):
                private_wine.copy_prefix(self.base, self.dest)
        finally:
            shutil.copy2 = copy2


if __name__ == "__main__":
    unittest.main()
