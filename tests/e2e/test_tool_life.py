"""End-to-end test of Super Structure on the sample star field: launch from
the main form on the full mask (no question), the preview, the hand-over to
the mask editor and back, Keep and the parameter block in the log; and, where
the mask editor can load a mask file, the full-mask question on a partial
mask answered with "Set Full Mask"."""
import os
import time
import sys
import unittest
import zlib
import struct

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab_screen, region_differs  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbLife_MainForm.xml"
EDITOR = "Velmora_OrbExtract_TouchUp.xml"
ESC = 27


def half_mask_png(path, w, h):
    """A grey PNG: the left half white (selected), the right half black."""
    rows = b"".join(b"\x00" + bytes([255] * (w // 2) + [0] * (w - w // 2)) for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@unittest.skipUnless(installed("Xvfb") and installed("xwd") and os.path.exists("/usr/bin/convert"),
                     "Xvfb, xwd or ImageMagick is not installed")
class SuperStructureTest(unittest.TestCase):

    def wait_done(self, s, form):
        """The job that a launch or a change started has run (the form is busy first)."""
        s.wait_status(lambda st: st.form != form or not st.ready)
        s.wait_form(form, 1)

    def test_preview_mask_editor_round_trip_and_keep(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            before = grab_screen(s, "life-main")
            s.click_id(MAIN, "Bt3D")
            s.wait_form("Fm3D", 1, ready=False)  # a full mask: no question
            rects = s.rects(LAYOUT)
            # A preset without the (slow) detail step: the launch's job is
            # cancelled and the newest values run.
            s.click_id(LAYOUT, "BtAO")
            self.wait_done(s, "Fm3D")
            for ident in ["LvS%d" % k for k in range(1, 7)] + ["SlS%d" % k for k in range(1, 5)] + [
                    "BtCl", "BtKp", "BtOr", "BtLa", "BtMs", "BtZ-", "BtZ+", "BtGd", "BtAO", "BtAm", "BtCs",
                    "BtVg", "BtI0", "BtI1", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            after = grab_screen(s, "life-preview")
            self.assertGreater(region_differs(before, after, rects["VwSW"]), 100)
            # To the mask editor and back (its Cancel returns to this tool, which
            # extracts the structure again).
            s.key("m")
            s.wait_form("FSE2", 1)
            s.key(ESC)
            self.wait_done(s, "Fm3D")
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertEqual(block.count("--- Super Structure\n"), 1, block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 10, block)
            self.assertTrue(all("] set to [" in l and "UNKNOWN" not in l for l in params), params)

    def test_partial_mask_question(self):
        with Session() as s:
            s.open_sample()
            s.key("m")
            s.wait_form("FSE2", 1)
            if "BtLd" not in s.rects(EDITOR):
                self.skipTest("the mask editor cannot load a mask file yet")
            mask = os.path.join(s.dir, "half.png")
            half_mask_png(mask, 1200, 800)
            s.reply(mask)
            s.click_id(EDITOR, "BtLd")
            deadline = time.monotonic() + 60  # the load runs as the background job
            while "File loaded in mask editor [" not in s.log() and time.monotonic() < deadline:
                time.sleep(0.2)
            s.wait_form("FSE2", 1)
            s.click_id(EDITOR, "BtDn")  # Done: the loaded mask becomes the current one
            s.wait_form("MFrm", 1)
            log0 = s.log()
            s.click_id(MAIN, "Bt3D")
            s.wait_form("Full", 2)
            s.key(1)  # Set Full Mask: the running job stops, the mask is filled, the job runs again
            self.wait_done(s, "Fm3D")
            s.key("k")
            s.wait_form("MFrm", 1)
            self.assertEqual(s.log()[len(log0):].count("--- Super Structure\n"), 1)


if __name__ == "__main__":
    unittest.main()
