"""Measures the open flow on 24-megapixel files (a 16-bit RGB TIFF and a
16-bit three-plane FITS) from the press of the open button to the dataset
question over the drawn image, and the save of the same image as a 16-bit
TIFF from the press of the save button to the file in place.

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... python3 tests/e2e/measure_files.py
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402

W, H = 6000, 4000


def write_tiff(path):
    data = os.urandom(W * H * 6)
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 3, 0), (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 1, 0),
               (277, 3, 1, 3), (278, 4, 1, H), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + ifd_size
    data_at = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        if tag == 258:
            value = bits_at
        if tag == 273:
            value = data_at
        out += struct.pack("<HHII", tag, typ, count, value) if typ == 4 or count > 1 else \
            struct.pack("<HHIHH", tag, typ, count, value, 0)
    out += struct.pack("<I", 0) + struct.pack("<3H", 16, 16, 16)
    with open(path, "wb") as f:
        f.write(out)
        f.write(data)


def write_fits(path):
    cards = ["SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 3", "NAXIS1  = %d" % W, "NAXIS2  = %d" % H,
             "NAXIS3  = 3", "BZERO   = 32768", "END"]
    header = b"".join(c.ljust(80).encode() for c in cards)
    header += b" " * (-len(header) % 2880)
    data = os.urandom(W * H * 6)
    with open(path, "wb") as f:
        f.write(header)
        f.write(data)
        f.write(b"\0" * (-len(data) % 2880))


def main():
    with Session() as s:
        s.wait_form("MFrm", 1)
        for name, writer in (("tiff", write_tiff), ("fits", write_fits)):
            source = os.path.join(s.dir, "big." + name)
            writer(source)
            s.reply(source)
            t0 = time.monotonic()
            s.click_id("Velmora_MainForm.xml", "BtOp")
            s.wait_form("Type", 2, timeout=300)
            opened = time.monotonic() - t0
            s.key(1)  # "Linear"
            s.wait_form("MFrm", 1, timeout=300)
            target = os.path.join(s.dir, "saved-%s.tiff" % name)
            t0 = time.monotonic()
            s.save_as(target, timeout=300)
            saved = time.monotonic() - t0
            print("%s %dx%d: open %.2f s (press to the question over the drawn image), save as TIFF %.2f s"
                  % (name.upper(), W, H, opened, saved))
            os.remove(source)
            os.remove(target)


if __name__ == "__main__":
    main()
