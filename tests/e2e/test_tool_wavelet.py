"""End-to-end test of the wavelet denoiser on the sample star field: the
noise-grain question that ends tracking, the set-up form, Next to the main
form, Keep, and tracking switched off afterwards."""
import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, keep_when_ready, logged_parameters  # noqa: E402
from e2e_screen import program_screenshot  # noqa: E402

ESC = 27
MAIN = "Velmora_MainForm.xml"
SETUP = "Velmora_OrbWavelet_Setup.xml"
FORM = "Velmora_OrbWavelet_MainForm.xml"


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class WaveletTest(unittest.TestCase):

    def tracking_files(self, s):
        folder = glob.glob(os.path.join(s.dir, "velmora-*"))
        if not folder:
            return {}
        return {os.path.basename(p): (os.path.getsize(p), os.path.getmtime(p))
                for p in glob.glob(os.path.join(folder[0], "VM*.trk"))}

    def test_denoise_next_keep_ends_tracking(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BCon")
            s.wait_form("Nois", 2)
            s.key(1)  # grain removal
            s.wait_form("FSW2", 1)
            rects = s.rects(SETUP)
            for ident in ("LvS1", "LvS2", "LvS3", "BtCl", "BtGo", "VwSW", "BtI0"):
                self.assertIn(ident, rects)
            # Escape in the progress popup cancels the stage: back to the set-up form.
            s.click_id(SETUP, "BtGo")
            st = s.wait_status(lambda st: st.form in ("Prog", "FSWv"), timeout=120)
            if st.form == "Prog":
                self.assertEqual(st.kind, 4)
                s.key(ESC)
                # The key's press is queued for the popup's Cancel; a stage that
                # ends before the press is handled closes the popup with it
                # and opens the main stage's form, whose Cancel goes back too.
                st = s.wait_status(lambda now: now.ready and now.form in ("FSW2", "FSWv"), timeout=120)
            if st.form == "FSWv":  # the stage ended first: Cancel of the main stage goes back too
                s.wait_form("FSWv", 1)
                s.key(ESC)
            s.wait_form("FSW2", 1, timeout=120)
            s.click_id(SETUP, "BtGo")
            s.wait_form("FSWv", 1, timeout=120)
            rects = s.rects(FORM)
            for ident in ["LvS%d" % k for k in range(1, 10)] + ["LvS:", "BtCl", "BtKp", "BtFl", "BtOr", "BtLa",
                                                                "BtZ+", "BtZ-", "VwSW", "BtI1"]:
                self.assertIn(ident, rects)
            time.sleep(2)  # the first preview has time to come
            program_screenshot(s, "wavelet-form.jpg")
            keep_when_ready(s, 90)  # Keep is usable once the whole-image preview is there
            block = s.log()[len(log0):]
            self.assertIn("--- Grain Setup\n", block)
            logged_parameters(self, block, "Grain", 10)
            # Tracking is off: Restore is greyed, and a later commit leaves the files alone.
            files = self.tracking_files(s)
            s.click_id(MAIN, "BtSU")
            s.wait_form("FSCu", 1)
            time.sleep(0.5)
            s.key("k")
            s.wait_form("MFrm", 1)
            self.assertEqual(files, self.tracking_files(s))
            s.click_id(MAIN, "BTrU")  # greyed: nothing opens
            time.sleep(0.5)
            self.assertEqual(s.wait_status(lambda st: st.ready).form, "MFrm")


if __name__ == "__main__":
    unittest.main()
