"""End-to-end test of the PSF generator and the star synthesis on the sample
star field: an automatic star mask, the generator with the clear-aperture
preset, Use (the final render behind the progress popup) into the synthesis,
Do (heal, detect, render, composite), Keep, and both parameter blocks in the
log."""
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab, grab_screen, keep_screen, region, region_differs, settled_view  # noqa: E402

MAIN = "Velmora_MainForm.xml"
GEN = "Velmora_OrbGen_MainForm.xml"
SYNTH = "Velmora_OrbSynth_MainForm.xml"
JOB_TIMEOUT = 240


def bright_pixels(shot, rect, level=60):
    w = shot[0]
    x, y, rw, rh, _ = rect
    count = 0
    for row in range(y + 2, y + rh - 2):
        o = (row * w + x + 2) * 3
        count += sum(1 for v in shot[2][o:o + (rw - 4) * 3:3] if v > level)
    return count


def settled(s, form, shot_name):
    """The form once its views stop changing (the preview job re-runs on
    every queued control change)."""
    previous = None
    for _ in range(60):
        s.wait_form(form, 1, timeout=JOB_TIMEOUT)
        time.sleep(0.3)
        shot = grab_screen(s, shot_name)
        if previous is not None and shot[2] == previous[2] and s.status().ready:
            return shot
        previous = shot
    return previous


@unittest.skipUnless(installed("Xvfb") and installed("xwd") and os.path.exists("/usr/bin/convert"),
                     "Xvfb, xwd or ImageMagick is not installed")
class SynthTest(unittest.TestCase):

    def open_untracked(self, s):
        """Opens the sample star field without tracking (the star tools work
        on data the tracking does not follow)."""
        sample = os.path.join(s.dir, "starfield.png")
        shutil.copy(os.path.join(os.environ["VELMORA_DATA_DIR"], "sample-starfield.png"), sample)
        s.reply(sample)
        s.wait_form("MFrm", 1)
        s.click_id(MAIN, "BtOp")
        s.wait_form("Type", 2)
        s.key(3)  # non-linear sRGB source
        s.wait_status(lambda st: st.form != "Type")
        s.wait_status(lambda st: st.ready and st.kind == 2)
        s.key(2)  # don't activate tracking
        s.wait_form("MFrm", 1)

    def test_preset_use_do_keep_and_log(self):
        with Session() as s:
            self.open_untracked(s)
            # A star mask from the mask editor's automatic generator.
            s.click_id(MAIN, "BtMs")
            s.stars_into_mask("MFrm", timeout=JOB_TIMEOUT)
            log0 = s.log()

            s.click_id(MAIN, "BtSy")
            s.wait_form("FSGn", 1)
            gen = s.rects(GEN)
            for ident in (["LvS%d" % k for k in range(1, 10)] + ["LvS:", "LvS;", "LvS<", "LvS=", "Lv13", "SlS1",
                                                                 "Vw01", "Vw02", "BtCl", "BtKp", "BtUs", "BtNw",
                                                                 "BtRf", "BtI0", "BtI1"]):
                self.assertIn(ident, gen)
            # The smallest sample size keeps the final render short: two steps down.
            x, y, w, h, _ = gen["LvS3"]
            for _ in range(2):
                s.click(x + h // 2, y + h // 2)
                time.sleep(0.2)
                s.wait_form("FSGn", 1)
            s.click_id(GEN, "BtRf")
            shot = settled(s, "FSGn", "psf-preview")
            # The clear aperture: a lit disc on the left, a bright centred spot on the right.
            self.assertGreater(bright_pixels(shot, gen["Vw01"]), 1000)
            psf_lit = bright_pixels(shot, gen["Vw02"])
            self.assertGreater(psf_lit, 0)
            x, y, rw, rh, _ = gen["Vw02"]
            centre = ((y + rh // 2) * shot[0] + x + rw // 2) * 3
            self.assertGreater(max(shot[2][centre - 9:centre + 12]), 60)

            s.click_id(GEN, "BtUs")
            s.wait_form("FmSy", 1, timeout=JOB_TIMEOUT)
            synth = s.rects(SYNTH)
            for ident in ["LvS%d" % k for k in range(1, 10)] + ["SlS1", "BtDo", "BtEd", "BtKp", "BtGn", "BtOr",
                                                                 "BtZ+", "BtZ-", "VwSW", "LbZP"]:
                self.assertIn(ident, synth)
            before = settled(s, "FmSy", "synth-before")
            s.click_id(SYNTH, "BtDo")
            s.wait_status(lambda st: st.form != "FmSy" or not st.ready)
            after = settled(s, "FmSy", "synth-result")
            self.assertGreater(region_differs(before, after, synth["VwSW"]), 100)
            s.click_id(SYNTH, "BtKp")
            s.wait_form("MFrm", 1)

            block = s.log()[len(log0):]
            self.assertIn("--- PSF Generator\n", block)
            self.assertIn("--- Star Synthesis\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 14 + 10, block)  # the log lists the LvS setters and the selectors
            self.assertTrue(all("] set to [" in l and "UNKNOWN" not in l for l in params), params)
            self.assertIn("Parameter [Spider vanes] set to [0]", block)
            self.assertIn("Parameter [Sample size] set to [512 x 512 pixels]", block)
            self.assertIn("Parameter [Composite] set to [Screen on current]", block)

            # Undo and Redo by key leave the focus in the main view; a button
            # without an action then takes it, and the form's redraw for that
            # must show the picture again, not the backdrop behind it.
            view = s.rects(MAIN)["View"]
            for _ in range(2):
                s.key("u")
                s.wait_form("MFrm", 1)
            shown = settled_view(s, "MFrm", view)  # the mask overlay blinks a while after each swap
            self.assertGreater(len(set(shown)), 2, "no picture after Redo")
            for button in ("BtGn", "BStr"):
                s.click_id(MAIN, button)
                time.sleep(0.5)
                s.wait_form("MFrm", 1)
                keep_screen(s, "synth-redo-" + button)
                self.assertTrue(region(grab(s), view) == shown, "the picture changed after a click on " + button)


if __name__ == "__main__":
    unittest.main()
