"""End-to-end tests of the program: start, main form, log, screenshot,
close question, tool stand-ins, marker files; run with the paths of
e2e_session.py in the environment."""
import glob
import os
import re
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import ink_lines, settled_window  # noqa: E402

ESC = 27
MAIN = "Velmora_MainForm.xml"


def jpeg_size(path):
    """Width and height from the first start-of-frame marker."""
    with open(path, "rb") as f:
        data = f.read()
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return None


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class ShellTest(unittest.TestCase):
    @unittest.skipUnless(os.environ.get("VELMORA_EXPECT_OPENCL"), "not an OpenCL build")
    def test_splash_names_the_opencl_device(self):
        """The OpenCL build chooses its device while the splash comes up and
        names it there, with its compute units (PoCL's CPU device here)."""
        listed = subprocess.run(["clinfo", "-l"], check=True, capture_output=True, text=True).stdout
        device = listed.split("Device #0: ", 1)[1].splitlines()[0].strip()
        with Session() as s:
            s.wait_form("MFrm", 1)
            line = [l for l in s.output().splitlines() if l.startswith("Velmora 1.7.436alpha / ")]
            self.assertEqual(len(line), 1, s.output())
            self.assertRegex(line[0], r"^Velmora 1\.7\.436alpha / %d logical CPU cores / %s GPU with [1-9]\d* "
                                      r"compute units$" % (os.cpu_count(), re.escape(device)))
            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(1)
            self.assertEqual(s.wait_exit(), 0)

    def test_start_screenshot_and_close(self):
        with Session() as s:
            status = s.wait_form("MFrm", 1)
            # Start-up made the twelve tracking files, empty, in a folder of this run.
            folders = glob.glob(os.path.join(s.dir, "velmora-*"))
            self.assertEqual(len(folders), 1)
            self.assertEqual(os.stat(folders[0]).st_mode & 0o777, 0o700)
            names = sorted(os.listdir(folders[0]))
            self.assertEqual(names, sorted("VM%d%d.trk" % (k, g) for k in range(1, 7) for g in (0, 1)))
            self.assertTrue(all(os.path.getsize(os.path.join(folders[0], n)) == 0 for n in names))
            self.assertTrue(0 < status.width <= 1280 and 0 < status.height <= 1024, status)
            lines = s.log().splitlines()
            self.assertEqual(lines[-1], "-" * 59)
            self.assertEqual(lines[-4], "-" * 59)
            self.assertEqual(lines[-3], "Velmora 1.7.436alpha")
            self.assertRegex(lines[-2], r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}$")
            # The splash's status line, also on standard output.
            self.assertIn("Velmora 1.7.436alpha / %d logical CPU cores\n" % os.cpu_count(), s.output())

            s.key("x")
            s.wait_form("Scre", 2)
            shot = s.path("Screenshot-1.jpg")
            self.assertTrue(os.path.exists(shot))
            self.assertEqual(jpeg_size(shot), (status.width, status.height))
            self.assertTrue(s.log().endswith("Saved screenshot to [Screenshot-1.jpg]\n"))
            if os.path.exists("/usr/bin/convert"):
                mean, spread = map(float, subprocess.run(
                    ["/usr/bin/convert", shot, "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"],
                    check=True, capture_output=True, text=True).stdout.split())
                self.assertGreater(mean, 0.02)  # not black
                self.assertGreater(spread, 0.02)  # not one flat colour
            s.key(ESC)  # OK closes the report
            s.wait_form("MFrm", 1)

            s.key(ESC)  # the main form has no Cancel, Back or OK: the close question
            s.wait_form("Clos", 2)
            s.key(2)  # Cancel keeps running
            s.wait_form("MFrm", 1)
            time.sleep(0.3)
            self.assertIsNone(s.program.poll())

            s.key(ESC)
            s.wait_form("Clos", 2)
            s.key(1)  # Close
            self.assertEqual(s.wait_exit(), 0)
            # Shut-down empties the tracking files and removes their folder.
            self.assertEqual(glob.glob(os.path.join(s.dir, "velmora-*")), [])

    def test_signals_shut_down_and_stale_folders_go(self):
        # A folder of a process that has ended (its name carries the id) goes
        # at start-up; one of a running process, and other names, stay.
        dead = subprocess.Popen(["true"])
        dead.wait()
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signum.name):
                s = Session()
                try:
                    stale = os.path.join(s.dir, "velmora-%d-abcdef" % dead.pid)
                    live = os.path.join(s.dir, "velmora-%d-ghijkl" % os.getpid())
                    other = os.path.join(s.dir, "velmora-notmine")
                    for folder in (stale, live, other):
                        os.makedirs(folder)
                        with open(os.path.join(folder, "VM10.trk"), "wb") as f:
                            f.write(b"\0" * 64)
                    s.start()
                    if signum == signal.SIGTERM:
                        s.open_sample()  # tracking on: the folder holds data
                        # Super Structure open and its first job going: the
                        # job is cancelled and the tool's images freed before
                        # the end (the sanitizers' leak check ends the
                        # process with 1 otherwise).
                        jobs = s.wait_status(lambda st: True).jobs
                        s.click_id("Velmora_MainForm.xml", "Bt3D")
                        s.wait_status(lambda st: st.form == "Fm3D" and (not st.ready or st.jobs > jobs))
                    else:
                        s.wait_form("MFrm", 1)
                    self.assertFalse(os.path.exists(stale))
                    self.assertTrue(os.path.exists(os.path.join(live, "VM10.trk")))
                    self.assertTrue(os.path.exists(other))
                    own = os.path.join(s.dir, "velmora-%d-*" % s.program.pid)
                    self.assertEqual(len(glob.glob(own)), 1)
                    s.program.send_signal(signum)
                    self.assertEqual(s.wait_exit(), 0)
                    self.assertEqual(glob.glob(own), [])
                    self.assertTrue(s.log().endswith("Closing on signal %d.\n" % signum))
                finally:
                    s.stop()

    def test_tool_stand_in_by_click_and_cancel(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            rects = s.rects("Velmora_MainForm.xml")
            for ident in ("LbTi", "View", "LbZP", "LbVr", "VMAp"):
                self.assertIn(ident, rects)
            buttons = [k for k, v in rects.items() if v[4] == 6]
            self.assertEqual(len(buttons), 38)
            s.click_id("Velmora_MainForm.xml", "BtLR")  # LRGB opens without an image
            s.wait_form("FSLR", 1)
            s.key(ESC)  # presses its Cancel
            s.wait_form("MFrm", 1)
            s.click_id("Velmora_MainForm.xml", "BtSP")
            s.wait_form("Supp", 2)
            s.key(1)  # "Forum" opens the browser
            s.wait_form("MFrm", 1)
            with open(os.path.join(s.stubs, "xdg-open.log")) as f:
                self.assertIn("forum", f.read())

    def test_long_labels_take_the_lines_their_boxes_have(self):
        # A label too wide for one line is broken onto two where its box is
        # tall enough for them (it had been cut short with dots), and keeps
        # one line where the box is not (the colour tool's rows).
        # "Outside RoI weight" and "Detail size"; "Dark anomaly filter";
        # "Green Bias Reduce" (with dots) and "Red Bias Reduce".
        cases = [("BtAD", "FSAD", "Velmora_OrbAutodev_MainForm.xml", {"LbL2": 2, "LbL1": 1}),
                 ("BtSC", "FmSC", "Velmora_OrbContrast_MainForm.xml", {"LbL2": 2}),
                 ("BtCo", "FSCo", "Velmora_OrbColor_MainForm.xml", {"LbL6": 1, "LbL7": 1})]
        with Session() as s:
            s.wait_form("MFrm", 1)
            s.open_sample()
            for button, form, layout, lines in cases:
                s.click_id("Velmora_MainForm.xml", button)
                s.wait_form(form, 1, timeout=60)
                shot = settled_window(s, seconds=30)
                self.assertIsNotNone(shot, form)
                rects = s.rects(layout)
                for ident, count in lines.items():
                    with self.subTest(form=form, label=ident):
                        self.assertEqual(len(ink_lines(shot, rects[ident])), count)
                s.wait_back("MFrm", answer=ESC, seconds=30)

    def test_the_main_form_fits_its_window_without_a_window_manager(self):
        # No window manager maximises the window: it keeps the size it was
        # made with, a little less than the screen, and the program takes
        # that size for its frame buffer: the whole main form, its zoom row and
        # its right column included, lies inside the window.
        for screen in ("1280x1024x24", "1920x1080x24"):
            with self.subTest(screen=screen), Session(screen=screen, window_manager=False) as s:
                st = s.wait_form("MFrm", 1)
                info = subprocess.run(["xwininfo", "-name", "Velmora"], env=s.env, capture_output=True, text=True,
                                      check=True).stdout
                window = tuple(int(re.search(r"%s: +(\d+)" % k, info).group(1)) for k in ("Width", "Height"))
                screen_w, screen_h = (int(v) for v in screen.split("x")[:2])
                self.assertEqual(window, (screen_w - 48, screen_h - 48), info)
                self.assertEqual((st.width, st.height), window, st)
                rects = s.rects(MAIN)
                right = max(x + w for x, y, w, h, _ in rects.values())
                bottom = max(y + h for x, y, w, h, _ in rects.values())
                self.assertLessEqual(right, window[0])
                self.assertLessEqual(bottom, window[1])
                # The zoom row and the right column's labels are there.
                for ident in ("BtZ+", "BtZ-", "LbVr"):
                    x, y, w, h, _ = rects[ident]
                    self.assertLessEqual(x + w, window[0], ident)
                    self.assertLessEqual(y + h, window[1], ident)

    def test_missing_resources_fails(self):
        s = Session(window_manager=False, resources=False)
        try:
            s.start()
            self.assertNotEqual(s.wait_exit(), 0)  # after the host message, which is stubbed
        finally:
            s.stop()

    def test_highdpi_minimum_object_size_and_idle_cpu(self):
        with Session(markers=("highdpi",)) as s:
            status = s.wait_form("MFrm", 1)
            # The rule follows the window the program started with: the screen.
            m = min(min(1280, 1024) // 20, 96)
            self.assertEqual(status.button_size, int(m * 0.75))
            self.assertEqual(status.slider_height, int(m * 0.75))
            before, t0 = s.cpu_seconds(), time.monotonic()
            time.sleep(10)
            used, elapsed = s.cpu_seconds() - before, time.monotonic() - t0
            print("idle CPU of the running program: %.2f s in %.1f s (%.1f %%)" % (used, elapsed,
                                                                                   100 * used / elapsed))
            self.assertLess(used / elapsed, 0.5)
        with Session() as s:
            status = s.wait_form("MFrm", 1)
            m = min(min(1280, 1024) // 19, 48)
            self.assertEqual(status.button_size, int(m * 0.75))
            # The window's thread ticks every 100 ms, so the longest gap between
            # two ticks of an idle program is that period and the timer's
            # latency: the floor of every tick-gap measurement. A click on the
            # version label (no action) starts a new window of the gap.
            x, y, w, h, _ = s.rects("Velmora_MainForm.xml")["LbVr"]
            s.click(x + w // 2, y + h // 2)
            time.sleep(2)
            gap = s.wait_status(lambda st: st.ready).tick_gap
            print("longest tick gap of the idle program: %d ms" % gap)
            self.assertGreaterEqual(gap, 99)
            if not os.environ.get("VELMORA_E2E_SANITIZED"):
                self.assertLess(gap, 150)


if __name__ == "__main__":
    unittest.main(verbosity=2)
