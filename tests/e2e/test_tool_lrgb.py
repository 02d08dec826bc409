"""End-to-end test of the LRGB compositor: luminance, red (binned 2x2),
green and blue frames loaded through the dialog, a frame of another size
refused, Keep as a new dataset with the two-button dataset question, and the
new composite's name and pixels."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from test_files import read_tiff  # noqa: E402
from e2e_screen import grab, ink_lines  # noqa: E402
from test_tool_layer import write_png  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbLRGB_MainForm.xml"
W, H = 64, 48


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class LRGBTest(unittest.TestCase):

    def settle(self, s):
        for _ in range(3):
            time.sleep(0.3)
            s.wait_form("FSLR", 1)

    def load(self, s, button, path):
        """Loads a frame through the stub dialog; True when the log shows it loaded."""
        s.reply(path)
        s.click_id(LAYOUT, button)
        line = "File loaded in LRGB module [%s]" % path
        deadline = time.monotonic() + 60
        while line not in s.log() and time.monotonic() < deadline:
            time.sleep(0.05)
        return line in s.log()

    def test_load_frames_keep_new_dataset(self):
        with Session() as s:
            frames = {}
            for name, size, pixel in (
                    ("lum", (W, H), lambda x, y: (40 + x * 2,) * 3),
                    ("red_binned", (W // 2, H // 2), lambda x, y: (200, 200, 200)),
                    ("red_twothirds", (W * 2 // 3, H * 2 // 3), lambda x, y: (9, 9, 9)),
                    ("green", (W, H), lambda x, y: (120, 120, 120)),
                    ("blue", (W, H), lambda x, y: (60 + y,) * 3)):
                frames[name] = os.path.join(s.dir, name + ".png")
                write_png(frames[name], size[0], size[1], pixel)
            s.wait_form("MFrm", 1)
            log0 = s.log()
            s.click_id(MAIN, "BtLR")  # no current image is needed
            s.wait_form("FSLR", 1)
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "LvS2", "LvS3", "LvS4", "SlS1", "SlS2", "LbLu", "LbRd", "LbGr", "LbBl", "BtOL",
                          "BtOR", "BtOG", "BtOB", "BtZ+", "BtZ-", "BtKp", "BtCl", "VwSW", "LbZP", "ApLR"]:
                self.assertIn(ident, rects)

            self.assertTrue(self.load(s, "BtOL", frames["lum"]))
            self.settle(s)
            # A red frame of two thirds the size: refused with "Failed".
            s.reply(frames["red_twothirds"])
            s.click_id(LAYOUT, "BtOR")
            s.wait_form("Fail", 2)
            s.key(1)  # "Ok"
            s.wait_status(lambda st: st.form != "Fail")
            self.settle(s)
            # Exactly half the size: scaled up to the luminance.
            for button, name in (("BtOR", "red_binned"), ("BtOG", "green"), ("BtOB", "blue")):
                self.assertTrue(self.load(s, button, frames[name]), name)
                self.settle(s)
            added = s.log()[len(log0):]
            for colour in ("luminance", "red", "green", "blue"):
                self.assertIn("Loading %s channel data\n" % colour, added)
            shot = grab(s, "lrgb-frames")
            # Each frame's exposure time is drawn whole on one line, in type a
            # little smaller where its setter's bar is too narrow for it,
            # right of the setter's thumb (shortened and set from the left, it
            # lay under the thumb; broken onto two lines, they were cramped).
            for ident in ("LvS1", "LvS2", "LvS3", "LvS4"):
                self.assertEqual(len(ink_lines(shot, rects[ident], 0.35, 0.9)), 1, ident)

            # Keep in the default mode (synthetic luminance, colour set aside):
            # the two-button question, whose second answer is the sRGB one.
            s.key("k")
            s.wait_form("Type", 2)
            s.key(2)
            s.wait_form("Reve", 2)
            s.key(2)  # no tracking
            s.wait_status(lambda st: st.form != "Reve")
            # The stacking-artefact warning may wait under the question.
            def warning(st):
                self.assertEqual(st.form, "Poss")
                s.key(1)
            s.wait_back("MFrm", answer=warning)
            self.assertIn("Image size is %d x %d" % (W, H), s.log()[len(log0):])

            # The save dialog offers "NewComposite.tiff" in the last dialog's folder.
            out = os.path.join(s.dir, "saved.tiff")
            s.save_as(out)
            with open(os.path.join(s.stubs, "zenity.log")) as f:
                last = f.read().splitlines()[-1]
            self.assertIn("--filename=%s" % os.path.join(s.dir, "NewComposite.tiff"), last)
            time.sleep(0.3)
            w, h, bits, spp, px = read_tiff(out)
            self.assertEqual((w, h), (W, H))
            # A mono luminance (its colour waits in the tracking slot), brighter
            # to the right like the luminance frame.
            for i in range(0, len(px), spp):
                self.assertEqual(px[i], px[i + 1])
                self.assertEqual(px[i], px[i + 2])
            row = [px[(H // 2 * W + x) * spp] for x in range(W)]
            self.assertGreater(row[-1], row[0])


if __name__ == "__main__":
    unittest.main()
