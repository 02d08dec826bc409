"""End-to-end test of the local contrast tool on the sample star field: the
launch with Do emphasised and the preview out of date, a map control that
only highlights Do, Do with its progress popup, the composite shown, Keep
with its log block, and undo."""
import os
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_tools  # noqa: E402
from e2e_session import Session, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbContrast_MainForm.xml"


def grab(s, name=None):
    """The program window's pixels as (width, height, rows of 0xRRGGBB bytes); saved as PNG when asked."""
    raw = subprocess.run(["xwd", "-silent", "-name", "Velmora"], env=s.env, capture_output=True).stdout
    header_size, _, _, _, width, height = struct.unpack(">6I", raw[:24])
    bytes_per_line = struct.unpack(">I", raw[48:52])[0]
    ncolors = struct.unpack(">I", raw[76:80])[0]
    start = header_size + ncolors * 12
    rows = [raw[start + y * bytes_per_line:start + y * bytes_per_line + width * 4] for y in range(height)]
    shots = os.environ.get("VELMORA_E2E_SHOTS")
    if shots and name:
        os.makedirs(shots, exist_ok=True)
        subprocess.run(["/usr/bin/convert", "xwd:-", os.path.join(shots, name + ".png")], input=raw, check=False)
    return width, height, rows


def region(shot, rect):
    x, y, w, h, _ = rect
    return b"".join(shot[2][yy][x * 4:(x + w) * 4] for yy in range(y, y + h))


@unittest.skipUnless(installed("Xvfb") and installed("xwd"), "Xvfb or xwd is not installed")
class ContrastTest(unittest.TestCase):
    reply = test_tools.ToolsTest.reply
    open_sample = test_tools.ToolsTest.open_sample

    def test_do_keep_and_undo(self):
        with Session() as s:
            self.open_sample(s)
            log0 = s.log()
            s.click_id(MAIN, "BtSC")
            s.wait_form("FmSC", 1)
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "LvS2", "LvS3", "LvS4", "SlS1", "SlS2", "BtDo", "BtOr", "BtKp", "BtCl", "BtZ-",
                          "BtZ+", "BtI0", "BtI1", "BtI2", "VwSW", "LbZP"]:
                self.assertIn(ident, rects)
            entry = grab(s, "contrast-entry")
            # A larger map: only the highlight changes, no job runs.
            x, y, w, h, _ = rects["LvS1"]
            s.click(x + w * 55 // 100, y + h // 2)
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            s.key("d")
            s.wait_form("Prog", 4, ready=False)
            s.wait_form("FmSC", 1)
            time.sleep(0.5)
            s.wait_form("FmSC", 1)
            done = grab(s, "contrast-done")
            # Do lost its emphasis, and the view shows the composite instead of the greyed image.
            self.assertNotEqual(region(entry, rects["BtDo"]), region(done, rects["BtDo"]))
            self.assertNotEqual(region(entry, rects["VwSW"]), region(done, rects["VwSW"]))
            s.key("b")  # Before shows the image again
            time.sleep(0.3)
            s.wait_form("FmSC", 1)
            before = grab(s)
            self.assertNotEqual(region(before, rects["VwSW"]), region(done, rects["VwSW"]))
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Contrast\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 6, block)
            self.assertTrue(all("UNKNOWN" not in l for l in params), params)
            self.assertTrue(any(l.startswith("Parameter [Map size]") and "512" in l for l in params), params)
            kept = grab(s, "contrast-kept")
            mark = s.log()
            s.key("u")
            s.wait_form("MFrm", 1)
            deadline = time.monotonic() + 30
            while "Undo" not in s.log()[len(mark):] and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("Undo", s.log()[len(mark):])
            time.sleep(0.3)
            undone = grab(s)
            self.assertNotEqual(kept[2], undone[2])


if __name__ == "__main__":
    unittest.main()
