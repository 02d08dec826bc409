"""End-to-end test of the stereo tool on the sample star field: its three
exports (the 2.5-D page, checked in a headless browser where one is
installed, the VR page and the 3-D photo pair) and Keep."""
import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import keep_file, keep_screen  # noqa: E402

MAIN = "Velmora_MainForm.xml"
FORM = "Velmora_OrbStereo_MainForm.xml"
PLACEHOLDERS = ("velmoraimage.jpg", "velmoradepthmap.jpg", "velmora360left.jpg", "velmora360right.jpg")


def settled(s, form):
    """Waits until the form shows and no job has run for a moment."""
    for _ in range(3):
        s.wait_form(form, 1)
        time.sleep(0.4)
    return s.wait_form(form, 1)


def wait_for(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def png_size_and_colours(path):
    """(width, height, distinct colours) of a PNG, through ImageMagick."""
    out = subprocess.run(["/usr/bin/convert", path, "-format", "%w %h %k", "info:"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class StereoTest(unittest.TestCase):
    def open_sample(self, s):
        """The sample star field as non-linear data: the stereo tool needs tracking off."""
        s.open_sample(data_type=3)
        settled(s, "MFrm")

    def export(self, s, button, name, line):
        out = os.path.join(s.dir, name)
        s.reply(out)
        before = s.log()
        s.click_id(FORM, button)
        self.assertTrue(wait_for(lambda: line in s.log()[len(before):]), s.log()[len(before):])
        settled(s, "FSSS")
        self.assertIn("%s [%s].\n" % (line, out), s.log()[len(before):])
        return out

    def test_exports_and_keep(self):
        with Session() as s:
            self.open_sample(s)
            s.click_id(MAIN, "BtSS")
            settled(s, "FSSS")
            rects = s.rects(FORM)
            for ident in ["LvS%d" % k for k in range(1, 10)] + ["SlS1", "BtSH", "BtVR", "BtFB", "BtOr", "BtLa",
                                                                 "BtKp", "BtCl", "VwSW", "BtI0", "BtI1"]:
                self.assertIn(ident, rects)
            x, y, w, h, _ = rects["LvS7"]
            s.click(x + w * 9 // 10, y + h // 2)  # a larger shift
            settled(s, "FSSS")

            page = self.export(s, "BtSH", "x.html", "Stereo image exported")
            with open(os.path.join(s.stubs, "zenity.log")) as f:
                self.assertIn("starfield_stereo.html", f.read())  # the proposed name
            with open(page) as f:
                text = f.read()
            self.assertEqual(text.count("data:image/jpeg;base64,"), 2)
            for name in PLACEHOLDERS:
                self.assertNotIn(name, text)
            self.assertNotIn("http:", text)
            self.assertNotIn("https:", text)

            vr = self.export(s, "BtVR", "x_vr.html", "VR image exported")
            with open(vr) as f:
                text = f.read()
            self.assertEqual(text.count("data:image/jpeg;base64,"), 2)
            for name in PLACEHOLDERS:
                self.assertNotIn(name, text)

            photo = self.export(s, "BtFB", "x.jpg", "Facebook 3D image set exported")
            for path in (photo, os.path.join(s.dir, "x_depth.jpg")):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(2), b"\xff\xd8")
            # No temporary JPEG anywhere the program could have put one.
            self.assertFalse(os.path.exists("/tmp/_VMTMP.jpg"))
            self.assertEqual(sorted(os.path.basename(p) for p in glob.glob(os.path.join(s.dir, "**", "*.jpg"),
                                                                            recursive=True)),
                             ["x.jpg", "x_depth.jpg"])

            # The colour anaglyph, and a look at the form.
            x, y, w, h, _ = rects["SlS1"]
            for _ in range(4):
                s.click(x + w - 5, y + h // 2)
                time.sleep(0.2)
            settled(s, "FSSS")
            time.sleep(0.5)
            keep_screen(s, "stereo-form")
            keep_file(photo, "stereo-" + os.path.basename(photo))
            keep_file(os.path.join(s.dir, "x_depth.jpg"), "stereo-x_depth.jpg")

            # The 3-D photo asks before it replaces its depth file.
            os.remove(photo)
            s.reply(photo)
            s.click_id(FORM, "BtFB")
            s.wait_form("File", 2)
            s.key(2)  # Cancel
            settled(s, "FSSS")
            self.assertFalse(os.path.exists(photo))

            log0 = s.log()
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Stereo\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 10, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.page = page
            if installed("chromium"):
                self.check_in_browser(page)

    def check_in_browser(self, page):
        """The 2.5-D page loads offline without console errors and draws the picture."""
        with tempfile.TemporaryDirectory() as home:
            shot = os.path.join(home, "page.png")
            run = subprocess.run(
                ["timeout", "120", "chromium", "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
                 "--user-data-dir=" + os.path.join(home, "profile"), "--enable-logging=stderr", "--v=0",
                 "--virtual-time-budget=3000", "--window-size=800,600", "--screenshot=" + shot,
                 "file://" + page],
                capture_output=True, text=True, env=dict(os.environ, HOME=home))
            console = [l for l in run.stderr.splitlines() if "CONSOLE" in l]
            self.assertEqual(console, [], run.stderr[-2000:])
            self.assertTrue(os.path.exists(shot), run.stderr[-2000:])
            w, h, colours = png_size_and_colours(shot)
            self.assertEqual((w, h), (800, 600))
            self.assertGreater(colours, 50)  # the star field, not a blank page
            keep_file(shot, "stereo-page.png")


if __name__ == "__main__":
    unittest.main()
