"""End-to-end test of the colour tool on the sample star field declared as
Bayer data with tracking: the launch (filling the empty mask), a camera row
chosen in the matrix selector, Keep with its log block, and undo."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, undo_changes_view  # noqa: E402
from e2e_screen import grab, region, settled_view  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbColor_MainForm.xml"
ESC = 27


def settle(test, s):
    """Waits until the colour form is back and idle (a popup is answered "Fill Mask")."""
    s.wait_back("FSCo", answer=2, seconds=30, quiet=0.4)


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class ColorTest(unittest.TestCase):

    def test_camera_row_keep_and_undo(self):
        with Session() as s:
            # Linear, from OSC/DSLR with Bayer matrix and not white balanced.
            s.open_sample(data_type=2)
            log0 = s.log()
            s.click_id(MAIN, "BtCo")
            settle(self, s)
            rects = s.rects(LAYOUT)
            for ident in ["LvS2", "LvS3", "LvS4", "LvS5", "LvS6", "LvS7", "LvS8", "LvS9", "LvS:", "SlS1", "SlS2",
                          "SlS3", "SlS4", "HsCl", "VwSW", "LbZP", "BtCl", "BtKp", "BtOr", "BtHu", "BtHO", "BtDu",
                          "BtDu", "BtLc", "BtCC", "BtMp", "BtZ-", "BtZ+", "BtMs", "BtRs", "BtSm"]:
                self.assertIn(ident, rects)
            entry = grab(s, "color-entry")
            # The sample is a nearly neutral field: the first preview keeps it
            # so (no channel swamps the others) once the mask overlay has
            # stopped blinking.
            view = settled_view(s, "FSCo", rects["VwSW"])
            blue, green, red = (sum(view[i::4]) for i in range(3))
            self.assertLess(max(red, green, blue), 3 * min(red, green, blue) + len(view), (red, green, blue))
            # The right arrow of the matrix selector: the first camera row.
            x, y, w, h, _ = rects["SlS4"]
            s.click(x + w - max(4, h // 2), y + h // 2)
            time.sleep(0.3)
            settle(self, s)
            chosen = grab(s, "color-camera-row")
            self.assertNotEqual(region(entry, rects["VwSW"]), region(chosen, rects["VwSW"]))
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Color\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 13, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertIn("Parameter [Matrix] set to [Canon EOS 5DS]", block)
            undo_changes_view(self, s)


if __name__ == "__main__":
    unittest.main()
