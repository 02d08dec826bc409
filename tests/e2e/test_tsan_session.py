"""The program built with ThreadSanitizer, end to end on a small linear star
field with tracking on: Keep, Undo and Redo of Wipe, AutoDev, Contrast and
Rotate, each with the window resized and Escape pressed while the commit runs
on the job's thread, then the close. Every report ends the program at once
(TSAN_OPTIONS halt_on_error): the run passes only when none was made.

Run in the tsan build (ctest --preset tsan); VELMORA_BIN names its program."""
import math
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_png import write_png  # noqa: E402
from e2e_session import Session, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27
# Under the sanitizer each step takes several times as long as in the plain build.
JOB_TIMEOUT = 240
REPORT = "WARNING: ThreadSanitizer"
# The window's size between the resizes, within the small screen with the
# window manager's frame.
HOME = (760, 560)


def write_field(path, w=480, h=320):
    """A linear star field: a faint sky with a gradient and a few hundred
    stars (16-bit RGB PNG)."""
    sky = [[0.02 + 0.01 * x / w + 0.005 * y / h for x in range(w)] for y in range(h)]
    seed = 12345
    for _ in range(300):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        cx, cy = seed % w, (seed >> 10) % h
        peak = 0.1 + (seed >> 20) % 90 / 100.0
        for y in range(max(0, cy - 3), min(h, cy + 4)):
            for x in range(max(0, cx - 3), min(w, cx + 4)):
                sky[y][x] += peak * math.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 1.5)
    raw = bytearray()
    for row in sky:
        raw.append(0)
        for v in row:
            q = min(65535, int(v * 65535))
            raw += struct.pack(">HHH", q, q * 9 // 10, q * 8 // 10)
    write_png(path, w, h, raw, depth=16)


@unittest.skipUnless(installed("Xvfb") and installed("xdotool"), "Xvfb or xdotool is not installed")
class ThreadSanitizerSession(unittest.TestCase):

    def xdotool(self, s, *args):
        subprocess.run(["xdotool"] + list(args), env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)

    def size(self, s):
        st = s.wait_status(lambda st: True)
        return st.width, st.height

    def resize(self, s, size, escape=False):
        """Resizes the window through X (and with escape presses Escape) and
        waits until the program has taken the new size (the window manager
        may round it)."""
        before = self.size(s)
        self.xdotool(s, "windowsize", self.window, str(size[0]), str(size[1]))
        if escape:
            self.xdotool(s, "key", "--window", self.window, "Escape")
        s.wait_status(lambda st: (st.width, st.height) != before, JOB_TIMEOUT)

    def interfere(self, s, escape=True):
        """Resizes and (with escape) an Escape press through X, as a user's,
        started as soon as the step's key or click has been taken: they reach
        the window's thread while the job runs. The window ends near its home
        size; the controls' rectangles follow the size the status gives."""
        self.resize(s, (720, 540), escape)
        self.resize(s, (640, 480))
        self.resize(s, HOME)

    def back_to_main(self, s):
        """The main form, idle: a close question that a late Escape brought up
        is answered with Escape (no)."""
        s.wait_back("MFrm", answer=ESC, seconds=JOB_TIMEOUT)

    def settle(self, s, form):
        """Waits until `form` is idle; a question on the way gets its first answer."""
        deadline = time.monotonic() + JOB_TIMEOUT
        while time.monotonic() < deadline:
            st = s.wait_status(lambda st: st.ready, JOB_TIMEOUT)
            if st.form == form:
                time.sleep(1.0)
                if s.wait_status(lambda st: st.ready, JOB_TIMEOUT).form == form:
                    return
            elif st.kind == 2:
                s.key(1)
                s.wait_status(lambda st, f=st.form: st.form != f, JOB_TIMEOUT)
            else:
                time.sleep(0.1)
        raise AssertionError("the %s form never came" % form)

    def enter(self, s, button, form):
        """Launches a tool from the main form and waits until its form is idle."""
        s.click_id(MAIN, button)
        self.settle(s, form)

    def commit(self, s, title, keep):
        """Keep (by `keep`) with the interference while the commit runs, then
        Undo and Redo, which run on the window's thread, each followed by
        resizes."""
        log0 = s.log()
        jobs = s.wait_status(lambda st: True).jobs
        keep()
        self.interfere(s)
        s.wait_status(lambda st: st.jobs > jobs and st.ready, JOB_TIMEOUT)
        self.back_to_main(s)
        deadline = time.monotonic() + JOB_TIMEOUT
        while "--- %s\n" % title not in s.log()[len(log0):] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("--- %s\n" % title, s.log()[len(log0):])
        for word in ("Undo", "Redo"):
            before = s.log()
            s.key("u")
            self.interfere(s, escape=False)
            self.back_to_main(s)
            deadline = time.monotonic() + JOB_TIMEOUT
            while word not in s.log()[len(before):] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn(word, s.log()[len(before):])

    def test_commits_with_resizes_and_escape_then_close(self):
        # A small screen: the main view is smaller than the image, which it
        # shows zoomed to fit, and each layout change fits it again.
        with Session(screen="800x600x24") as s:
            try:
                self.run_session(s)
            finally:
                stderr = ""
                try:
                    with open(os.path.join(s.dir, "stderr.txt"), errors="replace") as f:
                        stderr = f.read()
                except OSError:
                    pass
                if REPORT in stderr:
                    sys.stderr.write(stderr)
                self.assertNotIn(REPORT, stderr)

    def run_session(self, s):
        field = os.path.join(s.dir, "field.png")
        write_field(field)
        s.open_sample(field, data_type=1)
        self.window = s.window()
        self.assertIsNotNone(self.window)
        self.resize(s, HOME)

        self.enter(s, "BtSW", "FmSW")
        self.commit(s, "Wipe", lambda: s.click_id("Velmora_OrbWipe_MainForm.xml", "BtKp"))

        self.enter(s, "BtAD", "FSAD")
        self.commit(s, "AutoDev", lambda: s.key("k"))

        self.enter(s, "BtSC", "FmSC")
        jobs = s.wait_status(lambda st: True).jobs
        s.key("d")
        s.wait_status(lambda st: st.jobs > jobs and st.form == "FmSC" and st.ready, JOB_TIMEOUT)
        self.settle(s, "FmSC")
        self.commit(s, "Contrast", lambda: s.key("k"))

        self.enter(s, "BtRt", "FSRo")
        s.click_id("Velmora_OrbRotate_MainForm.xml", "Bt90")
        self.settle(s, "FSRo")
        self.commit(s, "Rotate", lambda: s.key("k"))

        # The close: Escape asks, the first answer closes.
        s.key(ESC)
        s.wait_status(lambda st: st.kind == 2)
        s.key(1)
        self.assertEqual(s.wait_exit(JOB_TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
