"""End-to-end test of wavelet sharpening on the sample star field: the set-up
form, Next with its progress popup (Escape goes back to the set-up form), the
main form with its mask question, Keep and the log."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, keep_when_ready, logged_parameters  # noqa: E402
from e2e_screen import program_screenshot  # noqa: E402

ESC = 27
MAIN = "Velmora_MainForm.xml"
SETUP = "Velmora_OrbSharp_Setup.xml"


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class SharpTest(unittest.TestCase):

    def test_sharp_next_mask_question_keep(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BtSh")
            s.wait_form("FSWs", 1)
            rects = s.rects(SETUP)
            for ident in ("SlS1", "BtCl", "BtGo", "VwSW", "BtI0", "LbZP"):
                self.assertIn(ident, rects)
            # Escape in the progress popup cancels the extraction: back to the set-up form.
            s.click_id(SETUP, "BtGo")
            st = s.wait_status(lambda st: st.form in ("Prog", "Star"), timeout=120)
            if st.form == "Prog":
                self.assertEqual(st.kind, 4)
                s.key(ESC)
                st = s.wait_status(lambda st: st.form in ("FSWs", "Star", "Clos") and st.ready)
                if st.form == "Clos":  # the key reached the mask question, which has no Cancel
                    s.key(2)
                    st = s.wait_status(lambda st: st.form in ("FSWs", "Star") and st.ready)
                if st.form == "Star":  # the extraction was done before the key arrived
                    s.key(4)
                    s.wait_form("FSWS", 1)
                    s.key(ESC)
            else:
                s.key(4)
                s.wait_form("FSWS", 1)
                s.key(ESC)
            s.wait_form("FSWs", 1)
            # Next again, this time to the main form: the full mask of a new image asks.
            s.click_id(SETUP, "BtGo")
            s.wait_form("Star", 2)
            s.key(4)  # keep the mask as it is
            s.wait_form("FSWS", 1)
            time.sleep(2)  # the first preview has time to come
            program_screenshot(s, "sharp-form.jpg")
            keep_when_ready(s, 60)  # Keep is usable once the first result is there
            block = s.log()[len(log0):]
            self.assertIn("--- Sharp Setup\n", block)
            logged_parameters(self, block, "Sharp", 10)
            self.assertLess(block.index("--- Sharp Setup\n"), block.index("--- Sharp\n"))


if __name__ == "__main__":
    unittest.main()
