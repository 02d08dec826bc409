"""End-to-end tests of the geometry tools (crop, rotate, bin, lens correction)
on the sample star field with tracking on: launch, a change, Keep, the log
block and size line, the tracked slots transformed alike, and Undo."""
import glob
import math
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, fresh_status, installed  # noqa: E402
from e2e_screen import grab, keep_xwd_rows, program_screenshot, region, shots_folder  # noqa: E402

MAIN = "Velmora_MainForm.xml"


def tracking_files(s):
    """{(slot, generation): bytes} of the twelve slot files."""
    folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
    out = {}
    for slot in range(1, 7):
        for g in (0, 1):
            path = os.path.join(folder, "VM%d%d.trk" % (slot, g))
            with open(path, "rb") as f:
                out[(slot, g)] = f.read() if os.path.exists(path) else b""
    return out


def data_size(blob):
    """(row length, height) of a data file, None for an empty file or a link."""
    if len(blob) < 16 or struct.unpack("<i", blob[:4])[0] != 0:
        return None
    return struct.unpack("<ii", blob[4:12])


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class GeometryToolsTest(unittest.TestCase):

    def settle(self, s, form):
        """Waits until the form's preview jobs have run out."""
        for _ in range(3):
            time.sleep(0.3)
            s.wait_form(form, 1)

    def shot(self, s, name):
        """A look at the form, taken only where VELMORA_E2E_SHOTS names a folder."""
        if shots_folder():
            program_screenshot(s, name + ".jpg")

    def keep(self, s, form, title):
        """Keep; returns the log block the tool added and the slot files before and after."""
        before = tracking_files(s)
        log0 = s.log()
        started = s.wait_form(form, 1).started
        s.key("k")
        # The commit runs as a job of its own behind the progress popup, so
        # that the window's thread goes on ticking while it runs.
        self.assertEqual(s.wait_form("MFrm", 1).started, started + 1)
        deadline = time.monotonic() + 30
        while "--- %s\n" % title not in s.log()[len(log0):] and time.monotonic() < deadline:
            time.sleep(0.05)
        block = s.log()[len(log0):]
        self.assertIn("--- %s\n" % title, block)
        return block, before, tracking_files(s)

    def new_generation(self, before, after):
        """The generation Keep wrote: every file of the other one is untouched."""
        changed = {g for (slot, g), blob in after.items() if blob != before[(slot, g)]}
        self.assertEqual(len(changed), 1, changed)
        g = changed.pop()
        for slot in range(1, 7):
            self.assertEqual(after[(slot, 1 - g)], before[(slot, 1 - g)], slot)
        return g

    def undo(self, s, old_generation_files):
        log0 = s.log()
        s.key("u")
        s.wait_form("MFrm", 1)
        deadline = time.monotonic() + 30
        while "Image size is" not in s.log()[len(log0):] and time.monotonic() < deadline:
            time.sleep(0.05)
        added = s.log()[len(log0):]
        self.assertIn("Undo", added)
        self.assertIn("Image size is 1200 x 800", added)
        now = tracking_files(s)
        for key, blob in old_generation_files.items():
            self.assertEqual(now[key], blob, key)

    def check_slots(self, after, g, size):
        sizes = [data_size(after[(slot, g)]) for slot in range(1, 7)]
        self.assertTrue(any(sizes), sizes)
        for slot, got in enumerate(sizes, 1):
            if got is not None:
                self.assertEqual(got, size, slot)

    def params(self, block):
        return dict(l[len("Parameter ["):-1].split("] set to [", 1)
                    for l in block.splitlines() if l.startswith("Parameter ["))

    def crop(self, s):
        s.click_id(MAIN, "BSCr")
        s.wait_form("FSCr", 1)
        rects = s.rects("Velmora_OrbCrop_MainForm.xml")
        for ident in ["LvS%d" % k for k in range(1, 5)] + ["BtP%d" % k for k in range(8)] + [
                "BtRs", "BtLU", "BtZ-", "BtZ+", "BtI1", "VwSW", "LbSz", "LbZP", "ApCr", "BtKp", "BtCl"]:
            self.assertIn(ident, rects)
        s.click_id("Velmora_OrbCrop_MainForm.xml", "BtP3")  # 9:16 inside the whole image
        self.settle(s, "FSCr")
        self.shot(s, "crop")
        block, before, after = self.keep(s, "FSCr", "Crop")
        p = self.params(block)
        self.assertEqual(p["Left"], "375 pixels")
        self.assertEqual(p["Right"], "825 pixels (-375)")
        self.assertIn("Image size is 450 x 800", block)
        g = self.new_generation(before, after)
        self.check_slots(after, g, (450, 800))
        self.undo(s, {k: v for k, v in before.items() if k[1] == 1 - g})
        # The box is offered again on an image of the size it was kept on.
        s.click_id(MAIN, "BSCr")
        s.wait_form("FSCr", 1)
        self.settle(s, "FSCr")
        block, _, _ = self.keep(s, "FSCr", "Crop")
        self.assertIn("Image size is 450 x 800", block)
        self.undo(s, {})

    def rotate(self, s):
        s.click_id(MAIN, "BtRt")
        s.wait_form("FSRo", 1)
        layout = "Velmora_OrbRotate_MainForm.xml"
        rects = s.rects(layout)
        for ident in ["LvS1", "Bt90", "Bt18", "Bt27", "BtZ-", "BtZ+", "BtI1", "VwSW", "LbZP", "BtKp", "BtCl"]:
            self.assertIn(ident, rects)
        s.click_id(layout, "Bt90")
        self.settle(s, "FSRo")
        block, before, after = self.keep(s, "FSRo", "Rotate")
        self.assertEqual(self.params(block)["Angle"], "90.0")
        g = self.new_generation(before, after)
        self.check_slots(after, g, (800, 1200))
        self.undo(s, {k: v for k, v in before.items() if k[1] == 1 - g})

        # A free angle from a click on the bar: the slots get the preview's canvas.
        s.click_id(MAIN, "BtRt")
        s.wait_form("FSRo", 1)
        x, y, w, h, _ = s.rects(layout)["LvS1"]
        s.click(x + w * 6 // 10, y + h // 2)
        self.settle(s, "FSRo")
        self.shot(s, "rotate")
        block, before, after = self.keep(s, "FSRo", "Rotate")
        angle = float(self.params(block)["Angle"])
        self.assertNotEqual(angle % 90, 0, angle)
        c, sn = math.sin(math.radians(angle + 90)), math.sin(math.radians(angle))
        corners = [(600, 400), (-600, 400), (600, -400), (-600, -400)]
        width = int(2 * max(abs(a * c - b * sn) for a, b in corners))
        height = int(2 * max(abs(a * sn + b * c) for a, b in corners))
        self.check_slots(after, self.new_generation(before, after), (width, height))

    def bin(self, s):
        s.click_id(MAIN, "BSBi")
        s.wait_form("FSBi", 1)
        layout = "Velmora_OrbBin_MainForm.xml"
        rects = s.rects(layout)
        for ident in ["LvS1", "Bt25", "Bt35", "Bt50", "Bt71", "LbSz", "BtZ-", "BtZ+", "BtI1", "VwSW", "BtKp"]:
            self.assertIn(ident, rects)
        s.click_id(layout, "Bt71")
        self.settle(s, "FSBi")
        s.click_id(layout, "Bt50")
        self.settle(s, "FSBi")
        self.shot(s, "bin")
        block, before, after = self.keep(s, "FSBi", "Bin")
        self.assertEqual(self.params(block)["+bits / SNR"],
                         "scale 50.00% / +2.00 bits / +1.41x SNR improvement")
        self.assertIn("Image size is 600 x 400", block)
        g = self.new_generation(before, after)
        self.check_slots(after, g, (600, 400))
        self.undo(s, {k: v for k, v in before.items() if k[1] == 1 - g})

    def lens(self, s):
        s.click_id(MAIN, "BSLe")
        s.wait_form("FSLe", 1)
        layout = "Velmora_OrbLens_MainForm.xml"
        rects = s.rects(layout)
        for ident in ["LvS%d" % k for k in range(1, 10)] + ["SlS1", "BtOr", "BtZ-", "BtZ+", "BtI1", "ApLe"]:
            self.assertIn(ident, rects)
        x, y, w, h, _ = rects["LvS9"]
        s.click(x + w * 6 // 10, y + h // 2)
        self.settle(s, "FSLe")
        s.key("b")  # Before, then After again
        s.key("b")
        self.settle(s, "FSLe")
        self.shot(s, "lens")
        block, before, after = self.keep(s, "FSLe", "Lens Correction")
        p = self.params(block)
        self.assertNotEqual(p["Distortion"], "100.00 %")
        self.assertEqual(p["Red distortion"], p["Distortion"])
        self.assertEqual(p["Blue distortion"], p["Distortion"])
        g = self.new_generation(before, after)
        sizes = {data_size(after[(slot, g)]) for slot in range(1, 7)} - {None}
        self.assertEqual(len(sizes), 1, sizes)
        w, h = sizes.pop()
        self.assertTrue(w < 1200 and h < 800, (w, h))  # cropped to the valid area
        self.undo(s, {k: v for k, v in before.items() if k[1] == 1 - g})

    # One session for the four tools (the start and the open of the sample
    # take most of the time): each Keep but the last is undone, which brings
    # the 1200 x 800 image back for the next tool.
    def test_crop_bin_lens_rotate(self):
        with Session() as s:
            s.open_sample()
            self.crop(s)
            self.bin(s)
            self.lens(s)
            self.rotate(s)

    # Bin's "Image Size" label is drawn anew at every stop of a drag along
    # its slider, over the digits of the stop before: after the drag it reads
    # as a full redraw of the form draws it (the note of the program's own
    # screenshot closes over the form and has it drawn whole).
    def test_bin_size_label_reads_after_a_drag(self):
        layout = "Velmora_OrbBin_MainForm.xml"
        with Session() as s:
            s.open_sample()
            s.click_id(MAIN, "BSBi")
            s.wait_form("FSBi", 1)
            rects = s.rects(layout)
            x, y, w, h, _ = rects["LvS1"]
            for share in (0.9, 0.7, 0.55, 0.4):
                jobs = s.wait_status(lambda st: True).started
                s.click(x + int(w * share), y + h // 2)
                s.wait_status(lambda st: st.started > jobs and st.ready and st.form == "FSBi")
            fresh_status(s, 3)
            dragged = grab(s)
            program_screenshot(s)
            fresh_status(s, 3)
            whole = grab(s)
            if shots_folder():
                keep_xwd_rows(dragged, "bin-size-label-after-drag")
                keep_xwd_rows(whole, "bin-size-label-redrawn")
            self.assertEqual(region(dragged, rects["LbSz"]), region(whole, rects["LbSz"]))


if __name__ == "__main__":
    unittest.main()
