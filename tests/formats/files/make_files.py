#!/usr/bin/python3
"""Writes the small files of other programs that the format tests read.

FITS files come from astropy, TIFF files from tifffile (Debian packages
python3-astropy, python3-tifffile). Run from this folder; the output is
committed, so the tests do not need these packages.
"""
import struct

import numpy as np
import tifffile
from astropy.io import fits


def sky_and_stars(width, height, stars, seed):
    """Sky near 0.1 electrons per second with stars peaking at thousands."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    img = 0.1 + rng.normal(0.0, 0.01, (height, width))
    for sx, sy, peak in stars:
        img += peak * np.exp(-((x - sx) ** 2 + (y - sy) ** 2) / (2 * 1.2**2))
    return img.astype(np.float32)


def fits_extension_without_extend():
    # A calibrated exposure as a telescope archive gives it: an empty primary
    # header and the image in the first extension. The primary says nothing
    # about extensions (no EXTEND, no NEXTEND).
    data = sky_and_stars(24, 20, [(5, 5, 5000.0), (16, 12, 800.0), (10, 15, 150.0)], 1)
    # astropy always writes EXTEND = T, so its card is taken out of the
    # primary header here (the cards after it move up one place).
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(data, name="SCI")]).writeto("fits_ext_no_extend.fits",
                                                                              overwrite=True)
    raw = bytearray(open("fits_ext_no_extend.fits", "rb").read())
    cards = [bytes(raw[i:i + 80]) for i in range(0, 2880, 80)]
    cards = [c for c in cards if not c.startswith(b"EXTEND ")] + [b" " * 80]
    raw[:2880] = b"".join(cards)
    open("fits_ext_no_extend.fits", "wb").write(raw)


def tiff_short_strips():
    # Grey 8-bit, 6 x 4 in two strips. tifffile stores the byte counts as
    # SHORT itself; the offsets, which it stores as LONG, are retyped here to
    # SHORT as older writers give them, both values packed into the field.
    data = (np.arange(24, dtype=np.uint8).reshape(4, 6) * 10).astype(np.uint8)
    tifffile.imwrite("tiff_short_strips.tif", data, rowsperstrip=2, photometric="minisblack")
    raw = bytearray(open("tiff_short_strips.tif", "rb").read())
    assert raw[:2] == b"II"
    ifd = struct.unpack_from("<I", raw, 4)[0]
    for i in range(struct.unpack_from("<H", raw, ifd)[0]):
        at = ifd + 2 + 12 * i
        tag, typ, count, value = struct.unpack_from("<HHII", raw, at)
        if tag == 273:
            assert typ == 4 and count == 2
            values = struct.unpack_from("<II", raw, value)
            struct.pack_into("<HHIHH", raw, at, tag, 3, 2, *values)
    open("tiff_short_strips.tif", "wb").write(raw)


def tiff_planar():
    # RGB 8-bit and 16-bit in separate planes, three strips per plane.
    rgb = np.zeros((6, 5, 3), dtype=np.uint16)
    rgb[..., 0] = np.arange(30).reshape(6, 5) * 100
    rgb[..., 1] = 5000
    rgb[..., 2] = 60000 - np.arange(30).reshape(6, 5)
    rgb = np.moveaxis(rgb, 2, 0)  # planes first, as the file holds them
    tifffile.imwrite("tiff_planar16.tif", rgb, planarconfig="separate", photometric="rgb", rowsperstrip=2)
    tifffile.imwrite("tiff_planar8_be.tif", (rgb >> 8).astype(np.uint8), planarconfig="separate",
                     photometric="rgb", rowsperstrip=3, byteorder=">")


fits_extension_without_extend()
tiff_short_strips()
tiff_planar()
