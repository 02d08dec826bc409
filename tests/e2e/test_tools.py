"""End-to-end tests of the first tools: AutoDev and Develop on the sample star
field, from the main form's buttons to Keep, the log, the tracking slot, undo
and a saved TIFF."""
import glob
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, log_blocks  # noqa: E402
from test_files import read_tiff  # noqa: E402

ESC = 27
MAIN = "Velmora_MainForm.xml"


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class ToolsTest(unittest.TestCase):
    def slot4(self, s):
        """(generation, first int32, size) of the slot-4 files."""
        folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
        out = []
        for g in (0, 1):
            with open(os.path.join(folder, "VM4%d.trk" % g), "rb") as f:
                d = f.read()
            out.append((g, struct.unpack("<i", d[:4])[0] if len(d) >= 4 else None, len(d)))
        return out

    def test_autodev_keep_undo_redo_and_second_launch(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BtAD")
            s.wait_form("FSAD", 1)
            rects = s.rects("Velmora_OrbAutodev_MainForm.xml")
            for ident in ["LvS%d" % k for k in range(1, 9)] + ["LbL%d" % k for k in range(1, 9)] + [
                    "BtCl", "BtKp", "BtOr", "BtZ-", "BtZ+", "BtRs", "BtAl", "BtI0", "VwSW", "LbSz", "LbZP"]:
                self.assertIn(ident, rects)
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 6 // 10, y + h // 2)  # a click on the bar moves the detail size
            time.sleep(0.3)
            s.wait_form("FSAD", 1)
            # A drag across the view sets a region: the status label and the region setters follow.
            vx, vy, vw, vh, _ = rects["VwSW"]
            dragged = s.drag(vx + vw // 4, vy + vh // 4, vx + vw // 2, vy + vh // 2)
            if dragged:
                time.sleep(0.5)
                started = s.wait_form("FSAD", 1).started
            s.key("k")
            # Keep's commit is a job of its own, behind the progress popup.
            self.assertEqual(s.wait_form("MFrm", 1).started, started + 1)
            block = s.log()[len(log0):]
            self.assertIn("--- AutoDev\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 8, block)
            self.assertTrue(all("] set to [" in l and "UNKNOWN" not in l for l in params), params)
            detail = [l for l in params if l.startswith("Parameter [Detail size]")][0]
            self.assertNotIn("[Off]", detail)
            self.assertTrue(any(first == 0 and size > 16 for _, first, size in self.slot4(s)), self.slot4(s))
            if dragged:  # the region setters followed the real pointer drag
                left = [l for l in params if l.startswith("Parameter [RoI left]")][0]
                self.assertNotIn("[0 ", left + " ")
                self.assertNotIn("[0]", left)

            for word in ("Undo", "Redo"):
                before = s.log()
                s.key("u")
                s.wait_form("MFrm", 1)
                deadline = time.monotonic() + 30
                while "Image size is" not in s.log()[len(before):] and time.monotonic() < deadline:
                    time.sleep(0.05)
                added = s.log()[len(before):]
                self.assertIn(word, added)
                self.assertIn("Image size is 1200 x 800", added)

            # Second launch: the data were stretched before.
            s.click_id(MAIN, "BtAD")
            s.wait_form("Prev", 2)
            s.key(1)  # redo the global stretch: Keep greys until the new stretch is there
            s.wait_status(lambda st: st.form == "FSAD")
            s.key("k")
            time.sleep(0.3)
            st = s.wait_status(lambda st: st.ready)
            if st.form == "FSAD":  # the key came while the job still ran: Keep was not usable yet
                self.assertEqual(log_blocks(s.log(), "AutoDev"), 1)
                s.key(ESC)
                s.wait_form("MFrm", 1)
            else:  # the job of the answer was done first: the key kept the new stretch
                self.assertEqual(st.form, "MFrm")
                self.assertEqual(log_blocks(s.log(), "AutoDev"), 2)

    def test_develop_keep_and_save(self):
        with Session() as s:
            s.open_sample()
            log0 = s.log()
            s.click_id(MAIN, "BtSU")
            s.wait_form("FSCu", 1)
            rects = s.rects("Velmora_OrbCurve_MainForm.xml")
            for ident in ["LvS%d" % k for k in (1, 2, 4, 5, 6, 7, 8, 9)] + ["LbL%d" % k for k in (1, 2, 4, 5, 6, 7, 8, 9)] + [
                    "SlS1", "LbS1", "HsCl", "BtDe", "BtCl", "BtKp", "BtOr", "BtZ-", "BtZ+", "BtRs", "BtI0", "BtI1", "BtI2"]:
                self.assertIn(ident, rects)
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 3 // 10, y + h // 2)  # a lower gamma level: a stronger stretch
            time.sleep(0.3)
            started = s.wait_form("FSCu", 1).started
            s.key("k")
            # Keep's commit is a job of its own, behind the progress popup.
            self.assertEqual(s.wait_form("MFrm", 1).started, started + 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Develop\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 9, block)
            self.assertTrue(any(first == 0 and size > 16 for _, first, size in self.slot4(s)))
            out = os.path.join(s.dir, "developed.tiff")
            s.save_as(out)
            time.sleep(0.3)
            w, h, bits, spp, px = read_tiff(out)
            self.assertEqual((w, h, bits), (1200, 800, 16))
            mean = sum(px) / len(px)
            # The linear star field is dark; the stretched one is not.
            self.assertGreater(mean, 65535 * 0.08)


if __name__ == "__main__":
    unittest.main()
