"""End to end: a tool's Keep commits as a job behind a progress popup that
has no Cancel. Escape there does nothing while the window goes on ticking,
and a close of the window during the commit asks "Close Velmora" and keeps
the question up until it is answered: Cancel goes on, Close closes once the
commit has ended. The commit is Rotate's at a free angle (every tracking slot
is resampled) on a tracked image large enough that it takes a while."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_files  # noqa: E402
from e2e_screen import grab  # noqa: E402
from e2e_session import Session, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ROTATE = "Velmora_OrbRotate_MainForm.xml"
ESC = 27
# A progress popup's form kind in the status.
PROGRESS = 4
WMCTRL = "/usr/bin/wmctrl"


def open_large(s):
    """Opens a 2400 x 1600 16-bit RGB TIFF of noise as linear data (tracking on)."""
    path = os.path.join(s.dir, "large.tiff")
    measure_files.W, measure_files.H = 2400, 1600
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


def fresh_status(s, ticks=2):
    """The status once it has been written `ticks` times more: the replay
    writes it before it takes a key on the same tick, so the second one
    tells what the key did."""
    def written():
        try:
            st = os.stat(s.path("vmreplay_status"))
            return st.st_ino, st.st_mtime_ns
        except OSError:
            return None
    for _ in range(ticks):
        last = written()
        deadline = time.monotonic() + 30
        while written() == last and time.monotonic() < deadline:
            time.sleep(0.01)
    return s.wait_status(lambda st: True)


def keep_into_commit(s):
    """Presses Keep and returns once the commit's popup is up (None when the
    commit was over before it was seen)."""
    jobs = s.wait_status(lambda st: True).jobs
    s.key("k")
    st = s.wait_status(lambda st: st.form == "Prog" or (st.jobs > jobs and st.form == "MFrm"), timeout=120)
    return st if st.form == "Prog" else None


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class KeepTest(unittest.TestCase):
    def test_escape_during_the_commit_does_nothing(self):
        with Session() as s:
            open_large(s)
            rotate_ready(s)
            log0 = s.log()
            st = keep_into_commit(s)
            self.assertIsNotNone(st, "the commit ended before its popup was seen")
            self.assertEqual(st.kind, PROGRESS)
            if os.environ.get("VELMORA_E2E_SHOTS"):
                grab(s, "keep-commit-popup")
            # The popup has no button at all: no Cancel to press.
            ignored = 0
            for _ in range(3):
                s.key(ESC)
                after = fresh_status(s)
                if after.form != "Prog":
                    break
                # The key was taken (its file is gone) and the window still
                # shows the popup and ticks: the handler did not wait for
                # the commit to end.
                ignored += 1
            self.assertGreater(ignored, 0, "no Escape was taken while the commit ran")
            # An Escape taken just after the commit's end reached the main
            # form, which asks whether to close.
            st = s.wait_status(lambda st: st.ready and st.form in ("MFrm", "Clos"), timeout=120)
            if st.form == "Clos":
                s.key(2)
            st = s.wait_form("MFrm", 1, timeout=120)
            self.assertLess(st.tick_gap, 1000, st)
            # The Keep went through in full.
            deadline = time.monotonic() + 30
            while "--- Rotate\n" not in s.log()[len(log0):] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("--- Rotate\n", s.log()[len(log0):])
            self.assertIn("Parameter [Angle] set to [", s.log()[len(log0):])
            # Later Escapes on the main form ask as ever: no key was left over.
            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(2)
            s.wait_form("MFrm", 1)

    @unittest.skipUnless(os.path.exists(WMCTRL) and installed("jwm"), "wmctrl or jwm is not installed")
    def test_close_during_the_commit_is_asked_and_honoured(self):
        # (answer, whether it is given while the commit still runs)
        for answer, during in (("Cancel", False), ("Close", True)):
            with self.subTest(answer=answer), Session() as s:
                open_large(s)
                rotate_ready(s)
                log0 = s.log()
                self.assertIsNotNone(keep_into_commit(s), "the commit ended before its popup was seen")
                subprocess.run([WMCTRL, "-c", "Velmora"], env=s.env, check=True)
                st = s.wait_form("Clos", 2, ready=False)
                if during:
                    self.assertFalse(st.ready, "the question came after the commit")
                    s.key(1)  # Close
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
                self.assertIn("--- Rotate\n", s.log()[len(log0):])
                s.key(2)  # Cancel: the main form, still running
                s.wait_form("MFrm", 1)
                time.sleep(0.3)
                self.assertIsNone(s.program.poll())
                s.key(ESC)
                s.wait_form("Clos", 2)
                s.key(1)
                self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
