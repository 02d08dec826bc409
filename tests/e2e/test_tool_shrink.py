"""End-to-end test of the star shrink tool on the sample star field: the mask
question of the full mask, the automatic mask through the mask editor and
back, Cancel in the "Auto Mask" question, a setter change,
Keep with its log block, and undo."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab, region  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbShrink_MainForm.xml"
MASK_TIMEOUT = 180  # an automatic mask of the whole sample, slow under load


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class ShrinkTest(unittest.TestCase):

    def settle(self, s):
        """The tool's form, ready on two status writes in a row."""
        for _ in range(2):
            time.sleep(0.3)
            s.wait_form("FShr", 1)

    def auto_mask(self, s, answer):
        """'Auto mask', the answer, and back in the tool once the editor's Done
        has logged the new mask."""
        mark = len(s.log())
        s.click_id(LAYOUT, "BtAM")
        s.wait_form("Auto", 2)
        s.key(answer)
        deadline = time.monotonic() + MASK_TIMEOUT
        while "Mask used" not in s.log()[mark:] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("Mask used", s.log()[mark:])
        s.wait_form("FShr", 1, timeout=MASK_TIMEOUT)

    def test_masks_setter_keep_and_undo(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BShr")
            # The sample's mask covers every pixel: the "Star Mask" question.
            s.wait_form("Star", 2, ready=False)
            s.key(4)  # keep the mask as it is
            self.settle(s)
            rects = s.rects(LAYOUT)
            for ident in ["LvS%d" % k for k in range(1, 6)] + [
                    "SlS1", "BtP0", "BtP1", "BtP2", "BtAM", "BtMs", "BtOr", "BtLa", "BtZ-", "BtZ+", "BtCl", "BtKp",
                    "BtI0", "BtI1", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            full = region(grab(s), rects["VwSW"])

            # "Cancel" in the "Auto Mask" question changes nothing.
            mark = len(s.log())
            s.click_id(LAYOUT, "BtAM")
            s.wait_form("Auto", 2)
            s.key(3)
            self.settle(s)
            self.assertNotIn("Mask used", s.log()[mark:])

            # The automatic mask: out to the mask editor and back (code 21; the
            # conservative variant, code 22, takes the same way: the mask
            # editor's tests follow both).
            self.auto_mask(s, 1)
            self.settle(s)
            # A star mask now: the preview differs from the one of the full mask.
            masked = region(grab(s, "shrink-star-mask"), rects["VwSW"])
            self.assertNotEqual(masked, full)

            # More iterations, then Keep (pressed until the first result made it usable).
            x, y, w, h, _ = rects["LvS2"]
            s.click(x + w * 8 // 10, y + h // 2)
            self.settle(s)
            grab(s, "shrink-iterations")
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                if s.wait_status(lambda st: st.ready).form == "MFrm":
                    break
                s.key("k")
                time.sleep(0.3)
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Shrink\n", block)
            shrink = block[block.rindex("--- Shrink\n"):]
            params = [l for l in shrink.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, shrink)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertNotIn("Parameter [Iterations] set to [10]", params)

            kept = grab(s, "shrink-kept")
            mark = len(s.log())
            s.key("u")
            s.wait_form("MFrm", 1)
            deadline = time.monotonic() + 30
            while "Undo" not in s.log()[mark:] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("Undo", s.log()[mark:])
            time.sleep(0.3)
            self.assertNotEqual(kept[2], grab(s)[2])


if __name__ == "__main__":
    unittest.main()
