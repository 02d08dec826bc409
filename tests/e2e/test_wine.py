"""End-to-end run of the Windows program under wine: start, main form,
screenshot, close with status 0. Configuration as for test_shell.py, plus
VELMORA_WINE, the command that runs a Windows program (cmake/run-wine.sh 64)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402

ESC = 27


class WineTest(unittest.TestCase):
    def test_start_screenshot_and_close(self):
        with Session() as s:
            status = s.wait_form("MFrm", 1)
            self.assertTrue(0 < status.width <= 1280 and 0 < status.height <= 1024, status)
            # The tracking files are made in the program's own folder.
            folders = [n for n in os.listdir(s.data) if n.startswith("velmora-")]
            self.assertEqual(len(folders), 1, os.listdir(s.data))
            self.assertEqual(len(os.listdir(os.path.join(s.data, folders[0]))), 12)
            s.key("x")
            s.wait_form("Scre", 2)
            shot = s.path("Screenshot-1.jpg")
            self.assertTrue(os.path.exists(shot))
            self.assertTrue(s.log().endswith("Saved screenshot to [Screenshot-1.jpg]\n"))
            if os.environ.get("VELMORA_E2E_SHOT"):
                import shutil
                shutil.copy(shot, os.environ["VELMORA_E2E_SHOT"])
            s.key(ESC)
            s.wait_form("MFrm", 1)
            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(1)
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
