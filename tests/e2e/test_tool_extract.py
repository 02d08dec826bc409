"""End-to-end test of the mask editor on the sample star field: the generator's
'Stars' preset selects the synthetic stars, Done logs the mask as a Base64
PNG, and Invert, Grow and Undo by clicks give the logged inverse."""
import base64
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import program_screenshot  # noqa: E402

MAIN = "Velmora_MainForm.xml"
TOUCH = "Velmora_OrbExtract_TouchUp.xml"
GEN = "Velmora_OrbExtract_MainForm.xml"
ENTRY = "Mask used (BASE64 PNG encoded)\n\n"


def decode_png(data):
    """(width, height, first channel per pixel) of an 8-bit RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 4
    prev = bytearray(stride)
    red = bytearray()
    for y in range(height):
        f = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(4, stride):
                row[i] = (row[i] + row[i - 4]) & 255
        elif f == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, prev))
        elif f == 3:
            for i in range(stride):
                row[i] = (row[i] + ((row[i - 4] if i >= 4 else 0) + prev[i]) // 2) & 255
        elif f == 4:
            for i in range(stride):
                a = row[i - 4] if i >= 4 else 0
                b, c = prev[i], prev[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        red += row[0::4]
        prev = row
    return width, height, red


def star_centres(w=1200, h=800, min_peak=0.1):
    """The centres of the sample's synthetic stars of at least min_peak (the
    sample generator's own random sequence, jumped past its noise draws)."""
    a, c, mod = 6364136223846793005, 1442695040888963407, 1 << 64
    # s -> a s + c applied n times, by squaring.
    n, ma, mc = w * h * 9, 1, 0
    pa, pc = a, c
    while n:
        if n & 1:
            ma, mc = (ma * pa) % mod, (mc * pa + pc) % mod
        pa, pc = (pa * pa) % mod, (pc * pa + pc) % mod
        n >>= 1
    s = (1977 * ma + mc) % mod

    def unit():
        nonlocal s
        s = (s * a + c) % mod
        return (s >> 33) / 2147483648.0

    out = []
    for _ in range(1500):
        cx, cy = unit() * w, unit() * h
        peak = 0.01 + 0.9 * unit() ** 5.0
        for _ in range(3):
            unit()  # size and tint
        if peak >= min_peak:
            out.append((min(w - 1, int(cx + 0.5)), min(h - 1, int(cy + 0.5))))
    return out


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class MaskEditorTest(unittest.TestCase):

    def entries(self, s):
        log = s.log()
        out, at = [], log.find(ENTRY)
        while at >= 0:
            end = log.index("\n\n", at + len(ENTRY))
            out.append(decode_png(base64.b64decode(log[at + len(ENTRY):end], validate=True)))
            at = log.find(ENTRY, end)
        return out

    def test_stars_done_invert_grow_undo(self):
        with Session() as s:
            s.open_sample()
            s.click_id(MAIN, "BtMs")
            s.wait_form("FSE2", 1)
            rects = s.rects(TOUCH)
            for ident in ["VwSW", "SlS1", "BClr", "BtIn", "BtGr", "BtSh", "BtUn", "BtLd", "BtSv", "BtGn", "BtDn",
                          "BtCl", "BtZ+", "BtZ-", "BtI1", "LbZP"]:
                self.assertIn(ident, rects)

            # Auto -> 'Stars' -> Do: back on the touch-up form with the star mask.
            s.click_id(TOUCH, "BtGn")
            s.wait_form("FSEx", 1)
            s.click_id(GEN, "BtSt")
            s.click_id(GEN, "BtGo")
            s.wait_form("FSE2", 1, timeout=120)
            time.sleep(0.5)
            program_screenshot(s, "extract-stars.jpg")
            s.click_id(TOUCH, "BtDn")
            s.wait_form("MFrm", 1)
            entries = self.entries(s)
            self.assertEqual(len(entries), 1)
            w, h, stars = entries[0]
            self.assertEqual((w, h), (1200, 800))
            self.assertTrue(all(v in (0, 255) for v in stars))
            centres = star_centres()
            inside = sum(1 for x, y in centres if stars[y * w + x])
            self.assertGreater(len(centres), 200)
            self.assertGreater(inside, 0.8 * len(centres), (inside, len(centres)))
            covered = sum(1 for v in stars if v) / float(w * h)
            self.assertLess(covered, 0.1)
            self.assertGreater(covered, 0.002)

            # Invert, Grow, Undo by clicks: Done logs the inverted star mask.
            s.click_id(MAIN, "BtMs")
            s.wait_form("FSE2", 1)
            for ident in ("BtIn", "BtGr", "BtUn"):
                s.click_id(TOUCH, ident)
                s.wait_form("FSE2", 1)
            program_screenshot(s, "extract-inverted.jpg")
            s.click_id(TOUCH, "BtDn")
            s.wait_form("MFrm", 1)
            entries = self.entries(s)
            self.assertEqual(len(entries), 2)
            w2, h2, inverted = entries[1]
            self.assertEqual((w2, h2), (1200, 800))
            self.assertEqual(inverted, bytearray(255 - v for v in stars))


if __name__ == "__main__":
    unittest.main()
