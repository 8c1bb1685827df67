#!/usr/bin/env python3
"""Packs the prompt's skin into a zip archive whose entries are stored, not compressed.

Usage: pack_skin.py OUTPUT.zip SKIN_FOLDER

The archive holds UpdateUI.xml at its root and the pictures under image/ (NAME.png,
NAME@1.5x.png and NAME@2x.png). Entry times are fixed so that the same sources always give the same bytes.
"""
import os
import sys
import zipfile

PICTURES = (
    "bk",
    "close_default", "close_hover", "close_click",
    "no_default", "no_hover", "no_click",
    "yes_default", "yes_hover", "yes_click",
)
# Each picture at its own size, and at one and a half and twice its size for displays scaled
# above 100 %.
ENTRIES = ["UpdateUI.xml"] + ["image/%s%s.png" % (n, s) for n in PICTURES for s in ("", "@1.5x", "@2x")]


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out, root = argv[1], argv[2]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_STORED) as z:
        for name in ENTRIES:
            with open(os.path.join(root, *name.split("/")), "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
