"""End-to-end test of the layer tool on a small scene: a second file opened
as the foreground through the dialog, a paste mode, the three views, Keep
with its log block and the saved composite, then Undo."""
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from test_files import read_tiff  # noqa: E402
from e2e_screen import grab, region  # noqa: E402
from test_tool_contrast import open_scene  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbLayer_MainForm.xml"
W, H = 96, 64


def write_png(path, w, h, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y) = (r, g, b)."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes(pixel(x, y))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class LayerTest(unittest.TestCase):

    def settle(self, s):
        for _ in range(3):
            time.sleep(0.3)
            s.wait_form("FSLy", 1)

    def save(self, s, name):
        path = os.path.join(s.dir, name)
        s.save_as(path)
        time.sleep(0.3)
        return read_tiff(path)

    def test_open_foreground_paste_keep_and_undo(self):
        with Session() as s:
            open_scene(self, s, W, H)
            original = self.save(s, "original.tiff")
            self.assertEqual(original[:3], (W, H, 16))
            # The foreground: white on the left half, black on the right.
            fg = os.path.join(s.dir, "foreground.png")
            write_png(fg, W, H, lambda x, y: (255, 255, 255) if x < W // 2 else (0, 0, 0))
            log0 = s.log()
            s.click_id(MAIN, "BtLy")
            self.settle(s)
            rects = s.rects(LAYOUT)
            for ident in ["VwS1", "VwS2", "VwS3", "SlS1", "SlS2", "SlS3", "SlS4"] + [
                    "LvS%d" % k for k in range(1, 7)] + ["BtOF", "BtMs", "BtSw", "BtCp", "BtPF", "BtPB", "BtUF",
                                                         "BtUB", "BtRs", "BtZ+", "BtZ-", "BtKp", "BtCl", "LbZP", "ApLy"]:
                self.assertIn(ident, rects)

            s.reply(fg)
            s.click_id(LAYOUT, "BtOF")
            deadline = time.monotonic() + 60
            while "File loaded in layer module [%s]" % fg not in s.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("File loaded in layer module [%s]" % fg, s.log())
            x, y, w, h, _ = rects["SlS1"]
            s.click(x + w - 6, y + h // 2)  # the next paste mode: Lighten
            self.settle(s)
            time.sleep(0.5)
            self.settle(s)
            shot = grab(s, "layer-views")
            background, foreground, composite = (region(shot, rects[v]) for v in ("VwS1", "VwS2", "VwS3"))
            self.assertNotEqual(background, foreground)
            self.assertNotEqual(background, composite)

            s.key("k")
            s.wait_form("MFrm", 1)
            deadline = time.monotonic() + 30
            while "--- Layer\n" not in s.log()[len(log0):] and time.monotonic() < deadline:
                time.sleep(0.05)
            block = s.log()[len(log0):]
            self.assertIn("--- Layer\n", block)
            self.assertIn("Parameter [Paste mode] set to [Lighten]", block)
            self.assertIn("Parameter [Strength] set to [", block)

            # Lighten: the white half everywhere at least the foreground's
            # white, the black half the background unchanged.
            kept = self.save(s, "kept.tiff")
            self.assertEqual(kept[:4], original[:4])
            spp = kept[3]
            before, after = original[4], kept[4]
            for yy in range(H):
                for xx in range(W):
                    for c in range(3):
                        i = (yy * W + xx) * spp + c
                        if xx < W // 2:
                            self.assertGreaterEqual(after[i], 255 * 256, (xx, yy, c))
                        else:
                            self.assertEqual(after[i], before[i], (xx, yy, c))

            s.key("u")
            s.wait_form("MFrm", 1)
            time.sleep(0.3)
            self.assertEqual(self.save(s, "undone.tiff")[4], before)


if __name__ == "__main__":
    unittest.main()
