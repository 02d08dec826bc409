"""End-to-end runs of the memory refusals and of the window's pace on the
sample star field (1200 x 800): with the program's address space limited to
what it holds and half an image more, a tool that needs an image-sized
working set shows the "Not enough memory" popup and the program carries on
with the image, the log and the tracking files as they were; and the longest
gap between two ticks of the main applet while a tool's first job runs stays
under 250 ms in the optimised builds (less the time the machine's load kept
the loop thread waiting for a processor). bench/memory_and_pace.py runs the
same on a 24-megapixel image."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab, region  # noqa: E402
from test_tool_geometry import tracking_files  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27
# One RGB image of the sample in the working samples (8 bytes each).
IMAGE_BYTES = 1200 * 800 * 3 * 8
# (main-form button, tool form): tools whose first job starts when they open.
TOOLS = (("BtRt", "FSRo"), ("BSBi", "FSBi"), ("BSCr", "FSCr"))
PACE_MS = 250


def refused(s):
    """Waits for the refusal's popup (its title is no form id: "0000", kind 2)
    and closes it."""
    s.wait_form("0000", 2)
    s.key(ESC)
    s.wait_status(lambda st: st.kind != 2 and st.ready)


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class MemoryTest(unittest.TestCase):

    def test_refusals_under_a_memory_limit_and_the_pace_of_first_jobs(self):
        with Session() as s:
            s.open_sample()
            for button, form in TOOLS:
                gap = s.first_job_gap(lambda b=button: s.click_id(MAIN, b))
                s.wait_form(form, 1)
                if not os.environ.get("VELMORA_E2E_SANITIZED"):
                    self.assertLess(gap, PACE_MS, button)
                s.key(ESC)  # the tool's Cancel
                s.wait_form("MFrm", 1)
            view = s.rects(MAIN)["View"]
            shown, files, log = region(grab(s), view), tracking_files(s), s.log()

            # The rotate tool's working copy does not fit: refused at its launch.
            s.limit_memory(IMAGE_BYTES // 2)
            s.click_id(MAIN, "BtRt")
            refused(s)
            self.assertEqual(s.wait_form("MFrm", 1).form, "MFrm")
            # Opened with room, then a half turn without it: refused at the job's start.
            s.limit_memory(None)
            s.click_id(MAIN, "BtRt")
            s.wait_form("FSRo", 1)
            s.limit_memory(IMAGE_BYTES // 2)
            s.click_id("Velmora_OrbRotate_MainForm.xml", "Bt18")
            refused(s)
            s.wait_form("FSRo", 1)
            s.key(ESC)
            s.wait_form("MFrm", 1)
            s.limit_memory(None)

            self.assertIsNone(s.program.poll())
            self.assertEqual(region(grab(s), view), shown)
            self.assertEqual(tracking_files(s), files)
            self.assertNotIn("--- Rotate\n", s.log()[len(log):])


if __name__ == "__main__":
    unittest.main()
