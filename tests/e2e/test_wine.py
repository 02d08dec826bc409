"""End-to-end run of the Windows program under wine: start, main form, the
sample opened through the real open dialog (wine's, typed into with
xdotool), screenshot, close with status 0. Configuration as for
test_shell.py, plus VELMORA_WINE, the command that runs a Windows program
(cmake/run-wine.sh 64)."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402

ESC = 27


class WineTest(unittest.TestCase):
    def open_through_the_dialog(self, s):
        """Open -> wine's open dialog -> the sample's path typed, Return -> the
        dataset question answered 'linear' -> the main form with the image."""
        sample = os.path.join(s.dir, "starfield.png")
        shutil.copy(os.path.join(os.environ["VELMORA_DATA_DIR"], "sample-starfield.png"), sample)
        s.click_id("Velmora_MainForm.xml", "BtOp")
        dialog = None
        deadline = time.monotonic() + 90
        while dialog is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^Open$"], env=s.env, capture_output=True,
                                   text=True).stdout.split()
            dialog = found[0] if found else None
            time.sleep(0.5)
        self.assertIsNotNone(dialog, "the open dialog never appeared")
        time.sleep(2)  # until the dialog has drawn and focused its name field
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], env=s.env)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=s.env)
        subprocess.run(["xdotool", "type", "--delay", "20", "Z:" + sample.replace("/", "\\")], env=s.env,
                       check=True)
        subprocess.run(["xdotool", "key", "Return"], env=s.env, check=True)
        s.wait_form("Type", 2)
        s.key(1)  # linear data
        deadline = time.monotonic() + 90
        while "Image size is 1200 x 800" not in s.log() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertIn("File loaded [Z:" + sample.replace("/", "\\") + "].", s.log())
        s.wait_form("MFrm", 1)

    def test_start_open_screenshot_and_close(self):
        with Session() as s:
            status = s.wait_form("MFrm", 1)
            self.assertTrue(0 < status.width <= 1280 and 0 < status.height <= 1024, status)
            # The tracking files are made in the program's own folder.
            folders = [n for n in os.listdir(s.data) if n.startswith("velmora-")]
            self.assertEqual(len(folders), 1, os.listdir(s.data))
            self.assertEqual(len(os.listdir(os.path.join(s.data, folders[0]))), 12)
            if installed("xdotool") and os.environ.get("VELMORA_LAYOUT_RECTS"):
                self.open_through_the_dialog(s)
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

    @unittest.skipUnless(installed("xdotool"), "xdotool is not installed")
    def test_program_folder_named_outside_the_ansi_code_page(self):
        # Cyrillic is outside wine's default ANSI code page (1252): the
        # tracking folder and its files are made, written and removed by their
        # wide names (the hard links between them: tests/win32).
        with Session(data_name="Снимки-Ørsted") as s:
            # The layout helper takes its folder by an ANSI argument.
            s.layout_data = os.path.join(s.dir, "layouts")
            os.mkdir(s.layout_data)
            shutil.copy(s.path("resources"), s.layout_data)
            s.wait_form("MFrm", 1)
            folders = [n for n in os.listdir(s.data) if n.startswith("velmora-")]
            self.assertEqual(len(folders), 1, os.listdir(s.data))
            folder = os.path.join(s.data, folders[0])
            self.assertEqual(len(os.listdir(folder)), 12)
            self.open_through_the_dialog(s)
            self.assertFalse([n for n in os.listdir(folder) if n.endswith(".part")])
            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(1)
            self.assertEqual(s.wait_exit(), 0)
            # Its shut-down removed the tracking folder.
            self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main()
