"""End-to-end test of the heal tool on a small scene: the launch with the open
image's full mask asks about too many tagged pixels, 'Edit Now' leads into the
mask editor, a pen stroke there tags a trail, Done comes back and the heal
runs by itself; a setter heals again, Keep writes the log block, undo restores."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, undo_changes_view  # noqa: E402
from e2e_screen import grab, settled_view  # noqa: E402
from test_tool_contrast import open_scene  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbHeal_MainForm.xml"
TOUCH = "Velmora_OrbExtract_TouchUp.xml"


@unittest.skipUnless(installed("Xvfb") and installed("xwd") and installed("xdotool"),
                     "Xvfb, xwd or xdotool is not installed")
class HealTest(unittest.TestCase):

    def settle(self, s, rect):
        return settled_view(s, "FmHe", rect, quiet=0.5)

    def test_mask_round_trip_heal_keep_undo(self):
        with Session() as s:
            open_scene(self, s, 240, 180)
            log0 = s.log()
            s.click_id(MAIN, "BtHe")
            # The open image's mask tags every pixel: the question, then the editor.
            s.wait_status(lambda st: st.kind == 2 and st.ready)  # "Too many pixels tagged for healing"
            s.key(1)  # Edit Now
            s.wait_form("FSE2", 1)
            touch = s.rects(TOUCH)
            s.click_id(TOUCH, "BClr")
            s.wait_form("FSE2", 1)
            x, y, w, h, _ = touch["SlS1"]
            for _ in range(2):  # Brighter fill -> Darker fill -> Pen
                s.click(x + w - 4, y + h // 2)
                s.wait_form("FSE2", 1)
            vx, vy, vw, vh, _ = touch["VwSW"]
            self.assertTrue(s.drag(vx + vw // 5, vy + vh // 3, vx + vw * 4 // 5, vy + vh * 2 // 3))
            s.wait_form("FSE2", 1)
            s.click_id(TOUCH, "BtDn")
            # Back through the return code: the form sets up its controls and heals.
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "LvS2", "LvS3", "LvS4", "SlS1", "SlS2", "BtMs", "BtOr", "BtZ-", "BtZ+", "BtKp",
                          "BtCl", "BtI0", "BtI1", "VwSW", "LbZP", "ApHe"]:
                self.assertIn(ident, rects)
            first = self.settle(s, rects["VwSW"])
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 4 // 10, y + h // 2)  # grow the mask
            second = self.settle(s, rects["VwSW"])
            grab(s, "heal-grown")
            self.assertTrue(first != second, "the grown mask healed the same")
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Heal\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertTrue(any(l.startswith("Parameter [Patch size] set to [Medium patches]") for l in params),
                            params)
            kept = grab(s, "heal-kept")
            undo_changes_view(self, s, kept, grab)


if __name__ == "__main__":
    unittest.main()
