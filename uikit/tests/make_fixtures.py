#!/usr/bin/env python3
"""Writes the toolkit's test fixtures (PNG images and zip archives) into the given folder."""
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def png(size, pixels):
    """An 8-bit RGBA PNG of the given (r, g, b, a) pixels, rows top to bottom."""
    width, height = size

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(
        b"\x00" + b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def solid(size, rgba):
    return png(size, [rgba] * (size[0] * size[1]))


def huge_claims_zip(count=100, claimed=64 * 1024 * 1024):
    """An archive whose entries each claim `claimed` bytes but hold one: every central record
    points at the same one-byte local entry. Half are stored, half of an unknown method. Also a
    fuzzing seed (fuzz/seeds/zip)."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, 0, 1, 1, 1, 0) + b"a" + b"x"
    central = b""
    for i in range(count):
        name = b"%02d" % i
        method = 0 if i % 2 == 0 else 99
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, method, 0, 0, 0, 1, claimed,
                               len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return local + central + end


def shared_stream_zip(count=700, stream_size=30 * 1000 * 1000):
    """An archive whose `count` central records all point at one local entry: a deflated stream
    of `stream_size` zero bytes. Each record passes every check of its own, but extracting them
    all would inflate count * stream_size bytes (21 GB at the defaults, from 63 KB). The fuzzing
    seed (fuzz/seeds/zip/shared_stream.zip) is shared_stream_zip(64, 1024 * 1024)."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    data = compressor.compress(bytes(stream_size)) + compressor.flush()
    crc = zlib.crc32(bytes(stream_size))
    name = b"bomb"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), stream_size,
                        len(name), 0) + name + data
    central = b""
    for i in range(count):
        entry = b"%04d" % i
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data),
                               stream_size, len(entry), 0, 0, 0, 0, 0, 0) + entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return local + central + end


# Images in formats other than PNG, which the decoder refuses: a 16-bit binary PNM, a JPEG with
# a fill byte before its start marker and a Huffman table of too many codes, and a plain 1 x 1
# BMP. The first two are also fuzzing seeds (fuzz/seeds/image).
PNM_16_BIT = b"P5\n2 2\n65535\n" + bytes(range(8))
JPEG_FILL_BYTE = bytes([0xFF, 0xFF, 0xD8, 0xFF, 0xC4, 0xC4, 0xC4, 0x00, 0x66, 0xC4, 0xC4, 0xC4, 0xC4, 0x41,
                        0xC4, 0xC4, 0xC4]) + b"\xFF" * 5 + b"\xEF" + b"\xFF" * 9 + b"\x3F" + b"\xFF" * 5 + \
    b"\x5D\xFF\xFF\x05"
BMP_1X1 = (b"BM" + struct.pack("<IHHI", 58, 0, 0, 54) +
           struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 2835, 2835, 0, 0) + b"\x00\x00\xFF\x00")


def main(out_dir):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)

    # 2 x 2: half-transparent red, opaque green / transparent blue, opaque magenta.
    pixels = png((2, 2), [(255, 0, 0, 128), (0, 255, 0, 255), (0, 0, 255, 0), (255, 0, 255, 255)])
    (out / "pixels.png").write_bytes(pixels)
    # 3 x 2, all opaque: top row white, bottom row black (shows row order).
    (out / "rows.png").write_bytes(png((3, 2), [(255, 255, 255, 255)] * 3 + [(0, 0, 0, 255)] * 3))
    # A picture with a twice-size version beside it: 4 x 2 opaque red, and 8 x 4 opaque blue;
    # and one with versions for 150 % and 200 %: red, green 6 x 3, blue.
    (out / "twice.png").write_bytes(png((4, 2), [(255, 0, 0, 255)] * 8))
    (out / "twice@2x.png").write_bytes(png((8, 4), [(0, 0, 255, 255)] * 32))
    (out / "scales.png").write_bytes(png((4, 2), [(255, 0, 0, 255)] * 8))
    (out / "scales@1.5x.png").write_bytes(png((6, 3), [(0, 255, 0, 255)] * 18))
    (out / "scales@2x.png").write_bytes(png((8, 4), [(0, 0, 255, 255)] * 32))

    text = ("The skin archive entry. " * 40).encode()
    with zipfile.ZipFile(out / "stored.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("UpdateUI.xml", b"\xef\xbb\xbf<Window size=\"1,2\"/>")
        z.writestr("image/Bk.png", pixels)
    with zipfile.ZipFile(out / "deflated.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Folder/Text.txt", text)
        z.writestr("empty.txt", b"")
    (out / "deflated.txt").write_bytes(text)
    (out / "huge_claims.zip").write_bytes(huge_claims_zip())
    (out / "shared_stream.zip").write_bytes(shared_stream_zip())
    (out / "pnm16.pgm").write_bytes(PNM_16_BIT)
    (out / "fill_byte.jpg").write_bytes(JPEG_FILL_BYTE)
    (out / "one_pixel.bmp").write_bytes(BMP_1X1)

    # Markup kept as program resources of type "xml": 301 includes 302 twice.
    (out / "resource.xml").write_bytes(
        b'<Window size="33,22"><HBox><Include source="302" count="2"/></HBox></Window>')
    (out / "resource_item.xml").write_bytes(b'<Window><Button name="r"/></Window>')

    # A skin in the shape of the prompt's: background with a transparent band at the top,
    # one floating button with three state pictures.
    width, height = 60, 40
    band = 10
    bk = [(0, 0, 0, 0)] * (width * band) + [(255, 255, 255, 255)] * (width * (height - band))
    markup = (
        '\ufeff<?xml version="1.0" encoding="utf-8"?>\n'
        '<Window size="60,40" caption="0,0,0,40" layeredimage="true">\n'
        '  <HorizontalLayout bkimage="image\\BK.png">\n'
        '    <Button name="ok_btn" float="true" pos="20,20,40,30" width="20" height="10"\n'
        '            normalimage="Image\\Btn_Normal.png" hotimage="image\\btn_hot.png"\n'
        '            pushedimage="image\\btn_pushed.png"/>\n'
        '  </HorizontalLayout>\n'
        '</Window>\n'
    ).encode("utf-8")
    with zipfile.ZipFile(out / "skin.zip", "w", zipfile.ZIP_STORED) as z:
        z.writestr("UpdateUI.xml", markup)
        z.writestr("image/bk.png", png((width, height), bk))
        z.writestr("image/btn_normal.png", solid((20, 10), (255, 0, 0, 255)))
        z.writestr("image/btn_hot.png", solid((20, 10), (0, 255, 0, 255)))
        z.writestr("image/btn_pushed.png", solid((20, 10), (0, 0, 255, 255)))


if __name__ == "__main__":
    main(sys.argv[1])
