"""End-to-end test of deconvolution on the sample star field with tracking on:
launch, the mask question, the first job on the whole image, Keep, the log
and the tracking slots it writes."""
import glob
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import keep_screen  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbDecon_MainForm.xml"
# The first job deconvolves the whole 1200 x 800 sample: seconds, but far
# more under the sanitizers on a loaded machine.
JOB_TIMEOUT = 200


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class DeconTest(unittest.TestCase):

    def slot(self, s, n):
        """(generation, first int32, size) of the two files of a slot."""
        folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
        out = []
        for g in (0, 1):
            with open(os.path.join(folder, "VM%d%d.trk" % (n, g)), "rb") as f:
                d = f.read()
            out.append((g, struct.unpack("<i", d[:4])[0] if len(d) >= 4 else None, len(d)))
        return out

    def test_deconvolve_whole_image_and_keep(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            slot3 = self.slot(s, 3)
            s.click_id(MAIN, "BtDe")
            # The first job starts under the question (the controls' first
            # values): the popup need not wait for it.
            s.wait_form("Star", 2, ready=False)  # the sample's mask covers everything
            s.key(4)  # keep the mask as it is
            s.wait_form("FmDe", 1, ready=False)
            rects = s.rects(LAYOUT)
            for ident in ["LvS%d" % k for k in range(1, 6)] + ["SlS%d" % k for k in range(1, 4)] + [
                    "BtAM", "BtMs", "BtFl", "BtOr", "BtLa", "BtZ-", "BtZ+", "BtCl", "BtKp", "BtI0", "BtI1", "VwSW",
                    "LbZP"]:
                self.assertIn(ident, rects)
            # The first job deconvolves the whole image; then a screenshot of the
            # result (kept where VELMORA_E2E_SHOTS names a folder), then Keep,
            # pressed until it is usable.
            time.sleep(1.0)
            s.wait_form("FmDe", 1, timeout=JOB_TIMEOUT)
            keep_screen(s, "decon")
            deadline = time.monotonic() + JOB_TIMEOUT
            while time.monotonic() < deadline:
                if s.wait_status(lambda st: st.ready, timeout=JOB_TIMEOUT).form == "MFrm":
                    break
                s.key("k")
                time.sleep(0.3)
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Deconvolution\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertIn("Parameter [Iterations] set to [11]", params, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            # Slot 3 holds the deconvolved linear data now, and slot 4 as well:
            # the sample was never stretched.
            self.assertNotEqual(self.slot(s, 3), slot3)
            self.assertTrue(any(first == 0 and size > 16 for _, first, size in self.slot(s, 3)), self.slot(s, 3))
            self.assertTrue(any(first == 0 and size > 16 for _, first, size in self.slot(s, 4)), self.slot(s, 4))


if __name__ == "__main__":
    unittest.main()
