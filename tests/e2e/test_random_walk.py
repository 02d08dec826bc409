"""A random walk through the program: on the sample star field it clicks the
controls of whatever form is up (sliders often at their ends, views dragged
across), answers popups with their buttons, presses the shortcut keys and
answers file questions with names good, missing, unsupported or cancelled,
mostly waiting for jobs to end but sometimes pressing on while they run.
Inside the tools it presses the zoom buttons now and then, and on the main
form it runs Undo and Redo between tools. The program must stay up, answer
every input and never stay busy for two minutes; every so often the settled
window must look the same after a redraw forced by a resize (a part that is
not redrawn after a change shows there). It never presses Escape or Backspace, which can bring up the close
question: a walk ends only when its steps are done.

VELMORA_WALK_SEED and VELMORA_WALK_STEPS choose another walk (longer walks
under the sanitizers find more); a failure prints the last steps."""
import glob
import os
import random
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import keep_xwd_rows, redraw_by_resize, settled_window  # noqa: E402

RESOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
BUSY_LIMIT = 120
KEYS = ["k", "u", "b", "+", "-", "0", "m", "d", "x", 13, "v", "s", "o"]
POPUP_KEYS = [1, 2, 3, 4, 1, 2, 13]
ZOOMS = ["BtZ+", "BtZ-"]
# Steps between two comparisons of the settled window with its redraw after a resize.
REDRAW_CHECK_STEPS = 25
# How long the window must stay unchanged to count as settled, and how long
# it may take to get there.
QUIET = 1.5
SETTLE_LIMIT = 15


def layouts():
    """The layout file of each form id."""
    forms = {}
    for path in glob.glob(os.path.join(RESOURCES, "*.xml")):
        with open(path, errors="replace") as f:
            m = re.search(r'<FORM ID="([^"]+)"', f.read())
        if m:
            forms[m.group(1)] = os.path.basename(path)
    return forms


class Walk:
    def __init__(self, session, seed):
        self.s = session
        self.rng = random.Random(seed)
        self.forms = layouts()
        self.steps = []

    def note(self, *words):
        self.steps.append(" ".join(str(w) for w in words))

    def stderr(self):
        self.s.stderr.flush()
        with open(os.path.join(self.s.dir, "stderr.txt"), errors="replace") as f:
            return f.read()

    def trouble(self):
        """What went wrong, or None."""
        if self.s.program.poll() is not None:
            return "the program ended with status %d" % self.s.program.returncode
        err = self.stderr()
        for mark in ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"):
            if mark in err:
                return "sanitizer report:\n" + err[-4000:]
        return None

    def reply(self):
        r, d = self.rng.random(), self.s.dir
        if r < 0.15:
            self.s.reply("", 1)
            self.note("reply: cancelled")
            return
        ext = self.rng.choice([".tiff", ".tif", ".png", ".jpg", ".bmp", ".fits", ".xyz", ""])
        if r < 0.3:
            path = os.path.join(d, "starfield.png")
        elif r < 0.4:
            path = os.path.join(d, "missing" + ext)
        else:
            path = os.path.join(d, "out%d%s" % (self.rng.randrange(4), ext))
        self.s.reply(path)
        self.note("reply:", os.path.basename(path))

    def wait_idle(self):
        deadline = time.monotonic() + BUSY_LIMIT
        while time.monotonic() < deadline:
            st = self.s.status()
            if (st and st.ready) or self.s.program.poll() is not None:
                return None
            time.sleep(0.05)
        return "busy for %d s: %r" % (BUSY_LIMIT, self.s.status())

    def step(self):
        st = self.s.wait_status(lambda st: True, BUSY_LIMIT)
        if not st.ready and self.rng.random() < 0.7:
            return self.wait_idle()
        rng = self.rng
        if st.kind == 2 or st.form not in self.forms:
            key = rng.choice(POPUP_KEYS)
            self.note(st.form, "popup key", key)
            self.s.key(key)
            return None
        if rng.random() < 0.12:
            key = rng.choice(KEYS)
            if key in ("s", "o"):
                self.reply()
            self.note(st.form, "key", key)
            self.s.key(key)
            return None
        rects = self.s.rects(self.forms[st.form])
        ids = sorted(i for i, r in rects.items() if r[2] > 0 and r[3] > 0)
        if not ids:
            return None
        ident = rng.choice(ids)
        zooms = [z for z in ZOOMS if z in ids]
        if st.form == "MFrm" and "BtUn" in ids and rng.random() < 0.08:
            ident = "BtUn"  # Undo or Redo between two tools
        elif st.form != "MFrm" and zooms and rng.random() < 0.15:
            ident = rng.choice(zooms)
        x, y, w, h, _ = rects[ident]
        if ident.startswith("BtS") or ident == "BtOp":
            self.reply()
        if ident.startswith("Vw") and rng.random() < 0.4 and installed("xdotool"):
            x0, y0, x1, y1 = x + rng.randrange(w), y + rng.randrange(h), x + rng.randrange(w), y + rng.randrange(h)
            self.note(st.form, "drag", ident, x0, y0, x1, y1)
            self.s.drag(x0, y0, x1, y1)
            return None
        px, py = x + rng.randrange(w), y + rng.randrange(h)
        if ident.startswith("LvS") and rng.random() < 0.5:
            px = x + rng.choice([0, 1, 2, w - 3, w - 2, w - 1])  # a slider at its end
        clicks = rng.choice([1, 1, 1, 2])
        self.note(st.form, "click", ident, px, py, clicks)
        self.s.click(px, py, clicks)
        return None

    def redrawn_the_same(self):
        """None when the settled window looks the same after a redraw forced
        by a resize (or cannot be compared: it does not settle, a popup is
        up); else what differs."""
        st = self.s.wait_status(lambda st: True, BUSY_LIMIT)
        # Popups are left out: a resize sizes them to their content anew.
        if not st.ready or st.kind != 1:
            return None
        # Settled for longer than a phase of the mask overlay's blinking (a
        # quarter of the frame rate in ticks, about 0.8 s), so that a grab
        # between two phases is not taken for the settled view.
        before = settled_window(self.s, quiet=QUIET, seconds=SETTLE_LIMIT)
        if before is None or not redraw_by_resize(self.s):
            return None
        after = settled_window(self.s, quiet=QUIET, seconds=SETTLE_LIMIT)
        if after is None or (before[0], before[1]) != (after[0], after[1]):
            return None
        rows = [y for y in range(before[1]) if before[2][y] != after[2][y]]
        if not rows:
            return None
        keep_xwd_rows(before, "walk-settled")
        keep_xwd_rows(after, "walk-redrawn")
        self.note(st.form, "redraw differs")
        return "the %s form's settled window differs from its redraw after a resize in rows %d to %d" % (
            st.form, rows[0], rows[-1])

    def run(self, steps):
        self.s.open_sample(data_type=self.rng.choice([1, 1, 1, 2, 3]))
        for n in range(steps):
            problem = self.trouble() or self.step() or self.trouble()
            if not problem and n % REDRAW_CHECK_STEPS == REDRAW_CHECK_STEPS - 1:
                problem = self.redrawn_the_same()
            if problem:
                return problem
        return self.wait_idle() or self.trouble()


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class RandomWalkTest(unittest.TestCase):
    def test_random_walk_through_the_tools(self):
        seed = int(os.environ.get("VELMORA_WALK_SEED", "20261221"))
        steps = int(os.environ.get("VELMORA_WALK_STEPS", "150"))  # the build sets its own
        with Session() as s:
            walk = Walk(s, seed)
            try:
                problem = walk.run(steps)
            except AssertionError as e:  # a wait of the session ran out or saw the program end
                problem = str(e)
            if problem:
                self.fail("seed %d, after %d steps: %s\nlast steps:\n  %s" %
                          (seed, len(walk.steps), problem, "\n  ".join(walk.steps[-40:])))


if __name__ == "__main__":
    unittest.main()
