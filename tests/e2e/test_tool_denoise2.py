"""End-to-end test of the second denoiser: from the end of tracking (Track,
then 'Grain equalization') to Keep, which logs the block, ends tracking and
writes the support map; Cancel writes nothing."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
FORM = "Velmora_OrbDenoise2_MainForm.xml"


def settled(s, form):
    for _ in range(3):
        s.wait_form(form, 1)
        time.sleep(0.4)
    return s.wait_form(form, 1)


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class Denoise2Test(unittest.TestCase):

    def enter(self, s):
        s.click_id(MAIN, "BCon")
        s.wait_form("Nois", 2)
        s.key(2)  # grain equalization
        settled(s, "FSDv")

    def test_cancel_then_keep_ends_tracking(self):
        with Session() as s:
            s.open_sample()
            support = s.path("depthmap.tiff")
            self.enter(s)
            rects = s.rects(FORM)
            for ident in ["LvS%d" % k for k in range(1, 7)] + ["SlS1", "BtFl", "BtSu", "BtOr", "BtLa", "BtKp",
                                                                "BtCl", "VwSW", "BtI0", "BtI1"]:
                self.assertIn(ident, rects)
            s.key(27)  # Cancel: nothing kept, no support map written
            settled(s, "MFrm")
            self.assertFalse(os.path.exists(support))

            self.enter(s)
            # A box dragged in the view: only that part is processed, and Keep waits for a whole-image run.
            vx, vy, vw, vh, _ = rects["VwSW"]
            if s.drag(vx + vw // 3, vy + vh // 3, vx + 2 * vw // 3, vy + 2 * vh // 3):
                settled(s, "FSDv")
                s.key("k")
                time.sleep(0.5)
                settled(s, "FSDv")
                s.click_id(FORM, "BtFl")
                time.sleep(0.3)
                settled(s, "FSDv")
            log0 = s.log()
            s.key("k")
            settled(s, "MFrm")
            block = s.log()[len(log0):]
            self.assertEqual(block.count("--- Grain equalization\n"), 1, block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 7, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            with open(support, "rb") as f:
                self.assertEqual(f.read(4), b"II*\x00")
            # Tracking is off: the stereo tool (offered only without tracking) opens.
            s.click_id(MAIN, "BtSS")
            s.wait_form("FSSS", 1)
            s.key(27)
            settled(s, "MFrm")


if __name__ == "__main__":
    unittest.main()
