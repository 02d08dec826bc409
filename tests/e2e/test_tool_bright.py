"""End-to-end test of the HDR tool on a small stretched scene: the launch and
its first run, each preset button, the Last view, Keep with its log block,
and undo."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, undo_changes_view  # noqa: E402
from e2e_screen import grab, region  # noqa: E402
from test_tool_contrast import open_scene  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbBright_MainForm.xml"


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class BrightTest(unittest.TestCase):

    def settle(self, s, rects=None):
        """Waits until the last run has been shown: ready on two status writes in
        a row and, given the rectangles, the view's pixels the same on two
        grabs half a second apart. Returns those pixels (or None)."""
        time.sleep(0.3)
        s.wait_form("FmSB", 1)
        time.sleep(0.3)
        s.wait_form("FmSB", 1)
        if rects is None:
            return None
        seen = region(grab(s), rects["VwSW"])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.5)
            s.wait_form("FmSB", 1)
            now = region(grab(s), rects["VwSW"])
            if now == seen:
                return now
            seen = now
        return seen

    def test_presets_last_keep_and_undo(self):
        with Session() as s:
            open_scene(self, s, 240, 180)  # the local histogram filters cost a window per pixel
            log0 = s.log()
            s.click_id(MAIN, "BtSB")
            s.wait_form("FmSB", 1)
            self.settle(s)
            rects = s.rects(LAYOUT)
            for ident in ["LvS3", "LvS4", "LvS5", "SlS1", "SlS2", "SlS3", "BtEq", "BtOp", "BtTa", "BtFl", "BtOr",
                          "BtLa", "BtKp", "BtCl", "BtZ-", "BtZ+", "BtI0", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            views = {"entry": region(grab(s, "hdr-entry"), rects["VwSW"])}
            for preset in ("BtEq", "BtOp", "BtTa", "BtFl"):
                s.click_id(LAYOUT, preset)
                views[preset] = self.settle(s, rects)
                grab(s, "hdr-" + preset)
            # Every preset shows a result of its own.
            self.assertEqual(len(set(views.values())), len(views), list(views))
            # Last: the previous preset's result (a preset changes several
            # controls, yet the result before is never a run of the same
            # preset); then Current: the latest again. The same once more from
            # the image (Before).
            time.sleep(1.5)
            latest = self.settle(s, rects)
            for before in ([], ["BtOr"]):
                for ident in before:
                    s.click_id(LAYOUT, ident)
                    self.settle(s, rects)
                s.click_id(LAYOUT, "BtLa")
                self.assertTrue(self.settle(s, rects) == views["BtTa"], "Last is not the previous preset's result")
                if not before:
                    grab(s, "hdr-last")
                s.click_id(LAYOUT, "BtLa")
                self.assertTrue(self.settle(s, rects) == latest, "Current does not show the latest")
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- HDR\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertTrue(any(l.startswith("Parameter [Mode] set to [Darken]") for l in params), params)
            kept = grab(s, "hdr-kept")
            undo_changes_view(self, s, kept, grab)


if __name__ == "__main__":
    unittest.main()
