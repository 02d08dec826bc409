"""End-to-end test of the entropy boost on the sample star field: launch from
the main form, Do (the entropy map behind the progress popup, then the
preview), Keep, and the parameter block in the log."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab_screen, region_differs  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbBoost2_MainForm.xml"


@unittest.skipUnless(installed("Xvfb") and installed("xwd") and os.path.exists("/usr/bin/convert"),
                     "Xvfb, xwd or ImageMagick is not installed")
class EntropyTest(unittest.TestCase):

    def test_do_preview_keep_and_log(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BtBS")
            s.wait_form("FSB2", 1)
            rects = s.rects(LAYOUT)
            for ident in ["LvS%d" % k for k in range(1, 5)] + ["SlS1", "SlS2", "BtDo", "BtCl", "BtKp", "BtOr",
                                                                 "BtLa", "BtZ-", "BtZ+", "BtI0", "BtI1", "VwSW",
                                                                 "LbZP"] + ["BtP%d" % k for k in range(5)]:
                self.assertIn(ident, rects)
            before = grab_screen(s, "entropy-before")
            s.key("d")
            # The progress popup, then the preview job: the form is busy until both are done.
            s.wait_status(lambda st: st.form != "FSB2" or not st.ready)
            s.wait_form("FSB2", 1)
            after = grab_screen(s, "entropy-after")
            self.assertGreater(region_differs(before, after, rects["VwSW"]), 100)
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Entropy\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, block)
            self.assertTrue(all("] set to [" in l and "UNKNOWN" not in l for l in params), params)
            self.assertIn("Parameter [Entropy map resolution] set to [1/4 size]", block)


if __name__ == "__main__":
    unittest.main()
