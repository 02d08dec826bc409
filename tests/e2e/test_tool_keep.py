"""End to end: a tool's Keep commits as a job behind a progress popup that
has no Cancel. Escape there does nothing while the window goes on ticking,
and a close of the window during the commit asks "Close Velmora" and keeps
the question up until it is answered: Cancel goes on, Close closes once the
commit has ended. The commit is Rotate's at a free angle (every tracking slot
is resampled) on a tracked image, with the program held to one processor
while it runs so that it lasts a while however many the machine has."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_files  # noqa: E402
from e2e_screen import grab, keep_xwd_rows, shots_folder  # noqa: E402
from e2e_session import Session, fresh_status, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ROTATE = "Velmora_OrbRotate_MainForm.xml"
ESC = 27
# A progress popup's form kind in the status.
PROGRESS = 4
WMCTRL = "/usr/bin/wmctrl"


def open_large(s):
    """Opens a 3200 x 2400 16-bit RGB TIFF of noise as linear data (tracking on)."""
    path = os.path.join(s.dir, "large.tiff")
    measure_files.W, measure_files.H = 3200, 2400
    measure_files.write_tiff(path)
    s.open_sample(path)


def rotate_ready(s):
    """Rotate launched, turned by a free angle (a click on its bar; every
    slot is resampled) and its preview done."""
    s.click_id(MAIN, "BtRt")
    s.wait_form("FSRo", 1, timeout=120)
    x, y, w, h, _ = s.rects(ROTATE)["LvS1"]
    s.click(x + w * 6 // 10, y + h // 2)
    for _ in range(3):
        time.sleep(0.3)
        s.wait_form("FSRo", 1, timeout=120)


def keep_into_commit(s):
    """Presses Keep and returns once the commit's popup is up (None when the
    commit was over before it was seen)."""
    jobs = s.wait_status(lambda st: True).jobs
    s.key("k")
    st = s.wait_status(lambda st: st.form == "Prog" or (st.jobs > jobs and st.form == "MFrm"), timeout=120)
    return st if st.form == "Prog" else None


def back_to_main(s):
    """Once the commit has ended: the main form, a question on the way
    answered with Cancel."""
    st = s.wait_status(lambda st: st.ready and st.form in ("MFrm", "Clos"), timeout=120)
    if st.form == "Clos":
        s.key(2)
    return s.wait_form("MFrm", 1, timeout=120)


def during_a_commit(test, s, act, tries=4):
    """Rotate's Keep with act(s) done while its commit runs. act returns
    False when the commit ended before it could act (a machine loaded enough
    may still run it before the keys are taken): the Keep is undone and tried
    again, a few times. Returns the log the last Keep added."""
    for _ in range(tries):
        rotate_ready(s)
        log0 = s.log()
        with s.held_to_one_processor():
            acted = keep_into_commit(s) and act(s)
        if acted:
            return log0
        back_to_main(s)
        s.key("u")
        s.wait_form("MFrm", 1, timeout=120)
    test.fail("no commit lasted long enough to act in it")


def logged_rotate(test, s, log0):
    """The Keep went through in full: Rotate's parameters are in the log."""
    deadline = time.monotonic() + 30
    while "Parameter [Angle] set to [" not in s.log()[len(log0):] and time.monotonic() < deadline:
        time.sleep(0.05)
    test.assertIn("--- Rotate\n", s.log()[len(log0):])
    test.assertIn("Parameter [Angle] set to [", s.log()[len(log0):])


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class KeepTest(unittest.TestCase):
    def test_escape_during_the_commit_does_nothing(self):
        def escapes(s):
            st = s.wait_status(lambda st: True)
            self.assertEqual(st.kind, PROGRESS)
            if os.environ.get("VELMORA_E2E_SHOTS"):
                grab(s, "keep-commit-popup")
            # The popup has no button at all: no Cancel to press. The key is
            # taken and the status written after it still shows the popup:
            # the window ticks on and nothing waited for the commit's end.
            s.key(ESC)
            return fresh_status(s).form == "Prog"

        with Session() as s:
            open_large(s)
            log0 = during_a_commit(self, s, escapes)
            st = back_to_main(s)
            self.assertLess(st.tick_gap, 1000, st)
            logged_rotate(self, s, log0)
            # Later Escapes on the main form ask as ever: no key was left over.
            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(2)
            s.wait_form("MFrm", 1)

    @unittest.skipUnless(os.path.exists(WMCTRL) and installed("jwm"), "wmctrl or jwm is not installed")
    def test_close_during_the_commit_is_asked_and_honoured(self):
        def close(s):
            subprocess.run([WMCTRL, "-c", "Velmora"], env=s.env, check=True)
            return not s.wait_form("Clos", 2, ready=False).ready

        # The answer to the question: "Cancel" once the commit has ended,
        # "Close" while it still runs.
        for answer in ("Cancel", "Close"):
            with self.subTest(answer=answer), Session() as s:
                open_large(s)
                log0 = during_a_commit(self, s, close)
                if answer == "Close":
                    s.key(1)
                    self.assertEqual(s.wait_exit(), 0)
                    # The commit ended before the program did.
                    self.assertIn("--- Rotate\n", s.log()[len(log0):])
                    continue
                # The commit ends under the question, which stays up.
                s.wait_form("Clos", 2, ready=True, timeout=120)
                time.sleep(0.5)
                self.assertEqual(s.wait_status(lambda st: True).form, "Clos")
                if os.environ.get("VELMORA_E2E_SHOTS"):
                    grab(s, "keep-close-question-after-the-commit")
                logged_rotate(self, s, log0)
                s.key(2)  # Cancel: the main form, still running
                s.wait_form("MFrm", 1)
                time.sleep(0.3)
                self.assertIsNone(s.program.poll())
                s.key(ESC)
                s.wait_form("Clos", 2)
                s.key(1)
                self.assertEqual(s.wait_exit(), 0)


    @unittest.skipUnless(os.path.exists(WMCTRL) and installed("jwm"), "wmctrl or jwm is not installed")
    def test_the_popup_closed_beneath_the_question_leaves_the_main_form_whole(self):
        # The commit's progress popup closes while "Close Velmora" stands over
        # it: the window then shows the main form under the question as the
        # same question raised over the main form alone shows it.
        def close(s):
            subprocess.run([WMCTRL, "-c", "Velmora"], env=s.env, check=True)
            return not s.wait_form("Clos", 2, ready=False).ready

        with Session(screen="1600x1000x24") as s:
            open_large(s)
            during_a_commit(self, s, close)
            s.wait_form("Clos", 2, ready=True, timeout=120)
            fresh_status(s, 3)
            beneath = grab(s)
            s.key(2)  # Cancel
            s.wait_form("MFrm", 1)
            s.key(ESC)
            s.wait_form("Clos", 2)
            fresh_status(s, 3)
            alone = grab(s)
            if shots_folder():
                keep_xwd_rows(beneath, "question-after-the-popup-beneath-closed")
                keep_xwd_rows(alone, "question-over-the-main-form")
            self.assertEqual(beneath[:2], alone[:2])
            # Everything but the image's view, where the main form shows the
            # mask over the image for a while once it is back.
            vx, vy, vw, vh, _ = s.rects(MAIN)["View"]
            differ = [y for y in range(beneath[1]) if not vy <= y < vy + vh and beneath[2][y] != alone[2][y]]
            differ += [y for y in range(vy, vy + vh) if beneath[2][y][(vx + vw) * 4:] != alone[2][y][(vx + vw) * 4:]]
            self.assertEqual(differ, [], "%d rows differ" % len(differ))
            s.key(2)
            s.wait_form("MFrm", 1)

if __name__ == "__main__":
    unittest.main()
