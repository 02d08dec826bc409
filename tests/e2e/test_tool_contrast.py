"""End-to-end test of the local contrast tool on a small stretched scene: the
launch with Do emphasised and the preview out of date, a map control that
only highlights Do, Do with its progress popup, the composite shown, Keep
with its log block, and undo."""
import math
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, undo_changes_view  # noqa: E402
from e2e_screen import grab, region  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbContrast_MainForm.xml"


def write_scene(path, w=400, h=300):
    """A small stretched-looking RGB scene: a sky gradient, a bright nebula and stars (8-bit PNG)."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            d = ((x - w * 0.6) ** 2 + (y - h * 0.45) ** 2) / (w * h * 0.03)
            v = 0.12 + 0.2 * x / w + 0.6 * math.exp(-d)
            if (x * 31 + y * 17) % 211 == 0:
                v = 0.97
            raw += bytes((min(255, int(v * 255)), min(255, int(v * 0.85 * 255)), min(255, int(v * 0.7 * 255))))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def open_scene(test, s, w=400, h=300):
    """Opens the small scene as stretched data and waits for the main form."""
    path = os.path.join(s.dir, "scene.png")
    write_scene(path, w, h)
    s.open_sample(path, data_type=3)


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class ContrastTest(unittest.TestCase):

    def test_do_keep_and_undo(self):
        with Session() as s:
            open_scene(self, s)
            log0 = s.log()
            s.click_id(MAIN, "BtSC")
            s.wait_form("FmSC", 1)
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "LvS2", "LvS3", "LvS4", "SlS1", "SlS2", "BtDo", "BtOr", "BtKp", "BtCl", "BtZ-",
                          "BtZ+", "BtI0", "BtI1", "BtI2", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            entry = grab(s, "contrast-entry")
            # A larger map: only the highlight changes, no job runs.
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 55 // 100, y + h // 2)
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            # Do runs a job (its progress popup may come and go between two
            # looks at the status: the completed job is what counts).
            jobs = s.wait_status(lambda st: True).jobs
            s.key("d")
            s.wait_status(lambda st: st.jobs > jobs and st.form == "FmSC" and st.ready)
            time.sleep(0.5)
            s.wait_form("FmSC", 1)
            done = grab(s, "contrast-done")
            # Do lost its emphasis, and the view shows the composite instead of the greyed image.
            self.assertNotEqual(region(entry, rects["BtDo"]), region(done, rects["BtDo"]))
            self.assertNotEqual(region(entry, rects["VwSW"]), region(done, rects["VwSW"]))
            s.key("b")  # Before shows the image again
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            before = grab(s)
            self.assertNotEqual(region(before, rects["VwSW"]), region(done, rects["VwSW"]))
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Contrast\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertTrue(any(l.startswith("Parameter [Map size]") and "512" in l for l in params), params)
            kept = grab(s, "contrast-kept")
            undo_changes_view(self, s, kept, grab)


if __name__ == "__main__":
    unittest.main()
