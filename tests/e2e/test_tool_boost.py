"""End-to-end test of the colour-picked boost on a small scene: taps on the
view boost and accumulate (each a job the shell completes by its code), Undo
steps back, Done writes the log block, undo restores the image."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, undo_changes_view  # noqa: E402
from e2e_screen import grab, settled_view  # noqa: E402
from test_tool_contrast import open_scene  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbBoost_MainForm.xml"


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class BoostTest(unittest.TestCase):

    def settle(self, s, rect, quiet=1.5):
        return settled_view(s, "FSBo", rect, quiet)

    def test_taps_undo_done_and_undo(self):
        with Session() as s:
            open_scene(self, s, 240, 180)
            log0 = s.log()
            s.click_id(MAIN, "BSBo")
            s.wait_form("FSBo", 1)  # the open image's mask is full: no question
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "LvS2", "SlS1", "SlS2", "BtUn", "BtRs", "BtMs", "BtOr", "BtZ-", "BtZ+", "BtDn",
                          "BtCl", "BtI0", "BtI1", "VwSW", "LbZP", "ASBo"]:
                self.assertIn(ident, rects)
            view = rects["VwSW"]
            entry = self.settle(s, view)
            x, y, w, h, _ = rects["SlS1"]
            s.click(x + w - 4, y + h // 2)  # Lighten -> Boost
            s.wait_form("FSBo", 1)
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 8 // 10, y + h // 2)  # a wider tolerance
            s.wait_form("FSBo", 1)
            # The nebula's centre lies at 60 % across, 45 % down the fitted image.
            vx, vy, vw, vh, _ = view
            s.click(vx + vw * 6 // 10, vy + vh // 2)
            one = self.settle(s, view)
            self.assertTrue(one != entry, "the first tap changed nothing")
            s.click(vx + vw * 6 // 10, vy + vh // 2)
            two = self.settle(s, view)
            grab(s, "boost-two-taps")
            self.assertTrue(two != one, "the second tap changed nothing")
            s.click_id(LAYOUT, "BtUn")
            self.assertTrue(self.settle(s, view) == one, "Undo did not show the first result")
            s.click_id(LAYOUT, "BtDn")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Color Boost\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 4, block)
            self.assertTrue(any(l.startswith("Parameter [Mode] set to [Boost]") for l in params), params)
            kept = grab(s, "boost-kept")
            undo_changes_view(self, s, kept, grab)


if __name__ == "__main__":
    unittest.main()
