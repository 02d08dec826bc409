"""End-to-end test of tool launches on the sample star field: the set-up of a
tool's controls starts one first job with the final settings, not a job that
the set-up's own changes cancel and start again."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27
# A first job on the 1200 x 800 sample takes about a second; far more under
# the sanitizers on a loaded machine.
JOB_TIMEOUT = 200


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class LaunchTest(unittest.TestCase):

    def test_launch_starts_one_first_job(self):
        # Main-form button, the tool's form.
        tools = [("BtAD", "FSAD"), ("BtSW", "FmSW")]
        with Session() as s:
            s.open_sample()
            for button, form in tools:
                with self.subTest(tool=button):
                    before = s.wait_status(lambda st: st.ready and st.form == "MFrm")
                    s.click_id(MAIN, button)
                    done = s.wait_status(lambda st: st.jobs > before.jobs and st.ready, JOB_TIMEOUT)
                    self.assertEqual(done.form, form)
                    self.assertEqual(done.started - before.started, 1, "jobs started by the launch")
                    s.key(ESC)
                    s.wait_form("MFrm", 1, timeout=JOB_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
