"""End-to-end test of gradient removal on the sample star field with tracking
on: launch, the first job, a preset, Before/After, Keep, the log block, the
tracking slots of the new generation, and Undo back to the old generation."""
import glob
import hashlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import keep_screen  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbWipe_MainForm.xml"
# A job on the 1200 x 800 sample takes about a second; far more under the
# sanitizers on a loaded machine.
JOB_TIMEOUT = 200


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class WipeTest(unittest.TestCase):

    def slots(self, s):
        """{(slot, generation): digest of the file} for slots 2 to 5."""
        folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
        out = {}
        for n in (2, 3, 4, 5):
            for g in (0, 1):
                with open(os.path.join(folder, "VM%d%d.trk" % (n, g)), "rb") as f:
                    d = f.read()
                out[(n, g)] = (hashlib.sha1(d).hexdigest(), len(d))
        return out

    def settle(self, s):
        """Waits until the form is idle: ready and no job left to restart."""
        time.sleep(0.5)
        s.wait_form("FmSW", 1, timeout=JOB_TIMEOUT)
        time.sleep(0.3)
        return s.wait_form("FmSW", 1, timeout=JOB_TIMEOUT)

    def test_preset_keep_slots_and_undo(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            before = self.slots(s)
            s.click_id(MAIN, "BtSW")
            # The sample's mask covers everything: no mask question.
            s.wait_form("FmSW", 1, ready=False)
            rects = s.rects(LAYOUT)
            for ident in ["LvS%d" % k for k in range(1, 6)] + ["SlS%d" % k for k in range(1, 4)] + [
                    "BtGd", "BtVg", "BtCs", "BtUC", "BtAm", "BtMs", "BtOr", "BtLa", "BtLU", "BtZ-", "BtZ+", "BtCl",
                    "BtKp", "BtI0", "BtI1", "VwSW", "LbZP", "LbMs"]:
                self.assertIn(ident, rects)
            self.settle(s)
            # The vignetting preset restarts the job with the fall-off model.
            s.click_id(LAYOUT, "BtVg")
            self.settle(s)
            keep_screen(s, "wipe")
            # Before and back to After.
            s.click_id(LAYOUT, "BtOr")
            s.wait_form("FmSW", 1)
            s.click_id(LAYOUT, "BtOr")
            s.wait_form("FmSW", 1)
            deadline = time.monotonic() + JOB_TIMEOUT
            while time.monotonic() < deadline:
                if s.wait_status(lambda st: st.ready, timeout=JOB_TIMEOUT).form == "MFrm":
                    break
                s.click_id(LAYOUT, "BtKp")
                time.sleep(0.3)
            s.wait_form("MFrm", 1)

            block = s.log()[len(log0):]
            self.assertIn("--- Wipe\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 8, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertIn("Parameter [Vignetting] set to [Fall-off]", params)
            self.assertIn("Parameter [Fall-off] set to [75 %]", params)

            # One generation of each slot was written anew; the other one is
            # the old generation as it was, for Undo.
            after = self.slots(s)
            changed = sorted(k for k in after if after[k] != before[k])
            new_gen = changed[0][1] if changed else None
            self.assertEqual(changed, [(n, new_gen) for n in (2, 3, 4, 5)], (before, after))
            for n in (2, 3, 4, 5):
                self.assertGreater(after[(n, new_gen)][1], 16)
                self.assertEqual(after[(n, 1 - new_gen)], before[(n, 1 - new_gen)])
            undo_log = s.log()
            s.key("u")
            s.wait_form("MFrm", 1)
            deadline = time.monotonic() + 30
            while "Image size is" not in s.log()[len(undo_log):] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("Undo", s.log()[len(undo_log):])
            # Undo switched back to the old generation, which still holds what
            # it held before the wipe.
            self.assertEqual({k: v for k, v in self.slots(s).items() if k[1] != new_gen},
                             {k: v for k, v in before.items() if k[1] != new_gen})


if __name__ == "__main__":
    unittest.main()
