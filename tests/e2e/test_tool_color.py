"""End-to-end test of the colour tool on the sample star field declared as
Bayer data with tracking: the launch (filling the empty mask), a camera row
chosen in the matrix selector, Keep with its log block, and undo."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tools  # noqa: E402
from e2e_session import Session, installed  # noqa: E402
from test_tool_contrast import grab, region  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbColor_MainForm.xml"
ESC = 27


def open_bayer(test, s):
    """Opens the sample as linear, Bayer, not white-balanced data (tracking on)."""
    import shutil
    sample = os.path.join(s.dir, "starfield.png")
    shutil.copy(os.path.join(os.environ["VELMORA_DATA_DIR"], "sample-starfield.png"), sample)
    test.reply(s, sample)
    s.wait_form("MFrm", 1)
    s.click_id(MAIN, "BtOp")
    s.wait_form("Type", 2)
    s.key(2)  # "Linear, from OSC/DSLR with Bayer matrix and not white balanced"
    s.wait_status(lambda st: st.form != "Type")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        st = s.wait_status(lambda st: st.ready)
        if st.form == "MFrm":
            time.sleep(0.5)
            if s.wait_status(lambda st: st.ready).form == "MFrm":
                return
            continue
        s.key(ESC)
        s.wait_status(lambda st, f=st.form: st.form != f)
    test.fail("the main form never came back")


def settle(s):
    """Waits until the colour form is back and idle (a popup is answered "Fill Mask")."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        st = s.wait_status(lambda st: st.ready)
        if st.form == "FSCo":
            time.sleep(0.4)
            if s.wait_status(lambda st: st.ready).form == "FSCo":
                return
            continue
        s.key(2)
        s.wait_status(lambda st, f=st.form: st.form != f)


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class ColorTest(unittest.TestCase):
    reply = test_tools.ToolsTest.reply

    def test_camera_row_keep_and_undo(self):
        with Session() as s:
            open_bayer(self, s)
            log0 = s.log()
            s.click_id(MAIN, "BtCo")
            settle(s)
            rects = s.rects(LAYOUT)
            for ident in ["LvS2", "LvS3", "LvS4", "LvS5", "LvS6", "LvS7", "LvS8", "LvS9", "LvS:", "SlS1", "SlS2",
                          "SlS3", "SlS4", "HsCl", "VwSW", "LbZP", "BtCl", "BtKp", "BtOr", "BtHu", "BtHO", "BtDu",
                          "BtDu", "BtLc", "BtCC", "BtMp", "BtZ-", "BtZ+", "BtMs", "BtRs", "BtSm"]:
                self.assertIn(ident, rects)
            entry = grab(s, "color-entry")
            # The right arrow of the matrix selector: the first camera row.
            x, y, w, h, _ = rects["SlS4"]
            s.click(x + w - max(4, h // 2), y + h // 2)
            time.sleep(0.3)
            settle(s)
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
            mark = s.log()
            s.key("u")
            s.wait_form("MFrm", 1)
            deadline = time.monotonic() + 30
            while "Undo" not in s.log()[len(mark):] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("Undo", s.log()[len(mark):])


if __name__ == "__main__":
    unittest.main()
