"""End-to-end test of the fractal flux tool on the sample star field: the
set-up form, the extraction behind its progress popup, the main form with the
full-mask popup, a preset, the mask hand-over and back, Keep; the log's two
blocks. A cancelled extraction returns within a second and frees its memory."""
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import program_screenshot  # noqa: E402

ESC = 27
MAIN = "Velmora_MainForm.xml"
SETUP = "Velmora_OrbFrac_Setup.xml"
FORM = "Velmora_OrbFrac_MainForm.xml"


def write_field(path, w=400, h=300):
    """A small stretched-looking star field as an 8-bit RGB PNG: a textured
    grey sky and a few hundred soft stars (the tool is for non-linear data)."""
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            v = 50 + (x + 2 * y) // 20 + (x * 13 + y * 7) % 11
            for sx, sy in ((x - x % 23 + 11, y - y % 19 + 9),):
                d = (x - sx) ** 2 + (y - sy) ** 2
                if d < 9 and (sx * 7 + sy * 3) % 5 == 0:
                    v = min(255, v + 180 // (1 + d))
            row += bytes((v, v, max(0, v - 8)))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class FracTest(unittest.TestCase):

    def wait_preview(self, s):
        """The form is up with no preview job left (ready), twice in a row."""
        for _ in range(2):
            s.wait_form("FSSF", 1)
            time.sleep(0.3)

    def test_extract_preview_mask_and_keep(self):
        with Session() as s:
            field = os.path.join(s.dir, "field.png")
            write_field(field)
            s.open_sample(field)
            log0 = s.log()
            s.click_id(MAIN, "BtFF")
            s.wait_form("FSFF", 1)
            rects = s.rects(SETUP)
            for ident in ["SlS1", "LbS1", "BtGo", "BtCl", "BtI0", "BtI1", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            # Escape leaves the set-up form for the main form; a second launch goes on.
            s.key(ESC)
            s.wait_form("MFrm", 1)
            s.click_id(MAIN, "BtFF")
            s.wait_form("FSFF", 1)

            s.click_id(SETUP, "BtGo")
            seen = s.wait_status(lambda st: st.form in ("Prog", "Full"), timeout=60)
            # The image left by open has a full mask: the main form warns.
            s.wait_form("Full", 2, timeout=120)
            self.assertIn("--- Fractal Flux Setup\n", s.log()[len(log0):])
            rects = s.rects(FORM)
            for ident in ["LvS%d" % k for k in range(1, 9)] + ["SlS2", "SlS3", "BtMs", "BtOr", "BtKp", "BtCl",
                                                                "BtP1", "BtP5", "BtZ+", "BtZ-", "BtI1"]:
                self.assertIn(ident, rects)
            s.key(2)  # Keep Mask: the preview runs with the mask as it is
            self.wait_preview(s)

            # A preset, then a setter: each change re-runs the preview.
            s.click_id(FORM, "BtP2")
            self.wait_preview(s)
            x, y, w, h, _ = rects["LvS2"]
            s.click(x + w * 7 // 10, y + h // 2)
            self.wait_preview(s)
            program_screenshot(s, "frac-main.jpg")

            # To the mask editor and back through its return code: the flux stays.
            s.key("m")
            s.wait_form("FSE2", 1)
            s.key(ESC)
            s.wait_form("Full", 2)
            s.key(2)
            self.wait_preview(s)

            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertEqual(block.count("--- Fractal Flux Setup\n"), 1, block)
            self.assertEqual(block.count("--- Fractal Flux\n"), 1, block)
            main = block.split("--- Fractal Flux\n", 1)[1]
            params = [l for l in main.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 10, main)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertIn("Parameter [Mode] set to [Sharpen]", main)
            self.assertIn(seen.form, ("Prog", "Full"))

    def rss_kib(self, s):
        with open("/proc/%d/status" % s.program.pid) as f:
            return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])

    def test_cancelled_extraction_returns_at_once_and_frees(self):
        with Session() as s:
            field = os.path.join(s.dir, "field.png")
            write_field(field)
            s.open_sample(field)
            s.click_id(MAIN, "BtFF")
            s.wait_form("FSFF", 1)
            # The 512-pixel ladder: long enough to be cancelled on the way.
            x, y, w, h, _ = s.rects(SETUP)["SlS1"]
            for _ in range(3):
                s.click(x + w - 5, y + h // 2)
                s.wait_form("FSFF", 1)
            before = self.rss_kib(s)
            # Half a second on fifteen cores: on one it lasts until the Cancel.
            with s.held_to_one_processor():
                s.click_id(SETUP, "BtGo")
                st = s.wait_status(lambda st: st.form in ("Prog", "Full"), timeout=60)
                self.assertEqual(st.form, "Prog", "the extraction ended before it could be cancelled")
                # Into the extraction: its working set is being made.
                deadline = time.monotonic() + 60
                while self.rss_kib(s) - before < 32 * 1024 and time.monotonic() < deadline:
                    time.sleep(0.005)
                start = time.monotonic()
                s.key(1)  # the popup's Cancel
                s.wait_form("FSFF", 1, timeout=10)
                self.assertLess(time.monotonic() - start, 1.0)
            # The ladder, the table and the flux are gone (a few MiB of heap may
            # stay; under the sanitizers freed blocks stay resident a while).
            if not os.environ.get("VELMORA_E2E_SANITIZED"):
                self.assertLess(self.rss_kib(s) - before, 64 * 1024)


if __name__ == "__main__":
    unittest.main()
