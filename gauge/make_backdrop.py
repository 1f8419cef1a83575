#!/usr/bin/env python3
"""Writes the gauge's bitmap 4096 as a .bmp file for the resource compiler.

The panel places the gauge by this image and shows it, so it is a single
pixel: 8 bits per pixel, the full colour table of 256 entries, and the pixel
set to the darkest grey of the table. The resource compiler drops the
14-byte file header and keeps the 1068 bytes of the device-independent
bitmap: information header, colour table, one row.

Usage: make_backdrop.py OUTPUT.bmp
"""

import struct
import sys

WIDTH = 1
HEIGHT = 1  # positive: rows are stored bottom-up
BITS_PER_PIXEL = 8
PIXEL = 1  # colour index of the one pixel

# The colour table: entry 0 white, entries 1 to 17 the panel's grey ramp
# (red = green = blue), every other entry black.
WHITE = 255
GREY_RAMP = [8, 16, 24, 33, 41, 49, 57, 66, 74, 82, 90, 99, 107, 115, 123, 132, 140]
TABLE_ENTRIES = 256


def colour_table():
    levels = [WHITE] + GREY_RAMP + [0] * (TABLE_ENTRIES - 1 - len(GREY_RAMP))
    # Each entry is blue, green, red and a zero byte.
    return b"".join(bytes((v, v, v, 0)) for v in levels)


def info_header(image_bytes):
    return struct.pack(
        "<IiiHHIIiiII",
        40,  # size of this header
        WIDTH,
        HEIGHT,
        1,  # planes
        BITS_PER_PIXEL,
        0,  # no compression
        image_bytes,
        0,  # horizontal resolution
        0,  # vertical resolution
        0,  # colours used: 0 means the full table follows
        0,  # important colours
    )


def backdrop_dib():
    # A row is padded to whole 32-bit words; its first byte is the pixel.
    row = bytes((PIXEL, 0, 0, 0))
    dib = info_header(len(row)) + colour_table() + row
    assert len(dib) == 1068, len(dib)
    return dib


def bmp_file(dib):
    file_header_bytes = 14
    pixels_at = file_header_bytes + 40 + 4 * TABLE_ENTRIES
    header = struct.pack("<2sIHHI", b"BM", file_header_bytes + len(dib), 0, 0, pixels_at)
    return header + dib


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_backdrop.py OUTPUT.bmp\n")
        return 2
    try:
        with open(argv[1], "wb") as out:
            out.write(bmp_file(backdrop_dib()))
    except OSError as error:
        sys.stderr.write(f"make_backdrop.py: cannot write {argv[1]}: {error.strerror}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
