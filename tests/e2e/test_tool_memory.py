"""End-to-end runs of the memory refusals and of the window's pace on the
sample star field (1200 x 800): with the program's address space limited to
what it holds and half an image more, a tool that needs an image-sized
working set shows the "Not enough memory" popup and the program carries on
with the image, the log and the tracking files as they were; and the longest
gap between two ticks of the main applet while a tool's first job runs stays
under 250 ms in the optimised builds (less the time the machine's load kept
the loop thread waiting for a processor). Opening a file whose image does not
fit in what the program can take (a valid file under a tight limit, a
bitmap whose header announces 16384 x 16384 pixels) or that is shorter than
its header announces shows the open's "Failed" popup, with the image shown,
the log and the tracking files as they were. A tool whose runs are refused
one after the other shows one refusal, which closes with its button or
Escape and gives the tool's form back. bench/memory_and_pace.py runs
the same on a 24-megapixel image. A PNG save without the room for its
encoder's buffers shows the save's "Failed" popup, whose log line says that
memory ran out, and the image stays as it was."""
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab, region  # noqa: E402
from test_tool_geometry import tracking_files  # noqa: E402

MAIN = "Velmora_MainForm.xml"
STEREO = "Velmora_OrbStereo_MainForm.xml"
ESC = 27
# One RGB image of the sample in the working samples (8 bytes each).
IMAGE_BYTES = 1200 * 800 * 3 * 8
# (main-form button, tool form): tools whose first job starts when they open.
# The address space of the band workers' stacks (8 MiB each, one per
# online processor), which every tool's check counts beside the images.
STACKS = (os.cpu_count() or 1) * (8 << 20)
TOOLS = (("BtRt", "FSRo"), ("BSBi", "FSBi"), ("BSCr", "FSCr"))
PACE_MS = 250


def write_announcing_bmp(path, width, height):
    """A 24-bit bitmap whose header announces width x height pixels and that
    holds three bytes of them (57 bytes in all)."""
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(info) + 3, 0, 0, 14 + len(info)) + info + b"\x40\x40\x40")


def write_short_fits(path):
    """A 16-bit 1200 x 800 FITS header with one record of its data unit."""
    cards = ["SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 1200", "NAXIS2  = 800", "END"]
    header = b"".join(c.ljust(80).encode() for c in cards)
    with open(path, "wb") as f:
        f.write(header + b" " * (-len(header) % 2880) + b"\0" * 2880)


# The save test's image: one whose 8-bit RGBA copy, the PNG encoder's first
# buffer, is larger than a heap of the C library's threads can ever hold
# (64 MiB): such a block is always mapped on its own, so the room under the
# limit is all it can have. (A smaller image's buffers may come from a
# thread's heap, whose reserve an address-space limit does not narrow.)
LARGE_W, LARGE_H = 4400, 4000
LARGE_BYTES = LARGE_W * LARGE_H * 3 * 8


def write_png_rgb(path, width, height):
    """An 8-bit RGB PNG of a diagonal pattern."""
    base = bytes((i * 37) & 255 for i in range(width * 3 + 768))
    raw = b"".join(b"\0" + base[y * 3 % 768:y * 3 % 768 + width * 3] for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def refused(s):
    """Waits for the refusal's popup (its title is no form id: "0000", kind 2)
    and closes it."""
    s.wait_form("0000", 2)
    s.key(ESC)
    s.wait_status(lambda st: st.kind != 2 and st.ready)


def fails_under_limit(s, room, button, path, form="Fail"):
    """With `room` bytes of room (None: no limit), the main form's Open or
    Save on `path` shows "Failed" (or the popup `form` names: "0000" for
    the refusal, as refused() has it), which its button closes; the limit is
    lifted again."""
    s.limit_memory(room)
    s.reply(path)
    s.click_id(MAIN, button)
    s.wait_form(form, 2)
    s.key(1)
    s.wait_form("MFrm", 1)
    s.limit_memory(None)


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
            # AutoDev's first run under ten images of room: its copies and its
            # stretch's level tables do not fit; refused (the program had ended
            # with "Out of memory"), then its Cancel.
            s.limit_memory(10 * IMAGE_BYTES)
            s.click_id(MAIN, "BtAD")
            refused(s)
            s.key(ESC)
            s.wait_form("MFrm", 1)
            s.limit_memory(None)

            # Opens that do not fit, or whose file falls short: (file, room,
            # popup), the sample under half an image of room (the refusal for
            # want of memory), 268 megapixels announced by a file that holds
            # far fewer under a gigabyte and a short file without a limit
            # (both "Failed": the file is at fault, not the room).
            valid = os.path.join(s.dir, "valid.png")
            with open(os.path.join(os.environ["VELMORA_DATA_DIR"], "sample-starfield.png"), "rb") as f, \
                    open(valid, "wb") as g:
                g.write(f.read())
            announcing = os.path.join(s.dir, "announcing.bmp")
            write_announcing_bmp(announcing, 16384, 16384)
            short = os.path.join(s.dir, "short.fits")
            write_short_fits(short)
            for path, room, form in ((valid, IMAGE_BYTES // 2, "0000"), (announcing, 1 << 30, "Fail"),
                                     (short, None, "Fail")):
                fails_under_limit(s, room, "BtOp", path, form)
                self.assertIsNone(s.program.poll(), path)

            self.assertIsNone(s.program.poll())
            self.assertEqual(region(grab(s), view), shown)
            self.assertEqual(tracking_files(s), files)
            self.assertNotIn("--- Rotate\n", s.log()[len(log):])
            self.assertNotIn("File loaded", s.log()[len(log):])
            # The same file opens once there is room (as non-linear data: the
            # stereo tool wants tracking off).
            s.open_sample(valid, data_type=3)
            self.assertIn("File loaded [", s.log()[len(log):])

            # Stereo opens under room for three images and the workers' stacks,
            # but its first run does not fit: one refusal, which its button
            # closes, back to the form; a control's change is refused again,
            # and Escape closes that.
            s.limit_memory(3 * IMAGE_BYTES + STACKS)
            s.click_id(MAIN, "BtSS")
            s.wait_form("0000", 2)
            s.key(1)
            self.assertEqual(s.wait_status(lambda st: st.kind != 2 and st.ready).form, "FSSS")
            x, y, w, h, _ = s.rects(STEREO)["LvS7"]
            s.click(x + w * 9 // 10, y + h // 2)
            refused(s)
            self.assertEqual(s.wait_form("FSSS", 1).form, "FSSS")
            s.key(ESC)  # the tool's Cancel
            s.wait_form("MFrm", 1)
            s.limit_memory(None)
            self.assertIsNone(s.program.poll())

    @unittest.skipIf(os.environ.get("VELMORA_E2E_SANITIZED"),
                     "the sanitizers' allocators take their memory from ranges reserved at the start, "
                     "which an address-space limit does not narrow")
    def test_a_save_without_the_memory_for_its_file_says_so(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            source = os.path.join(s.dir, "large.png")
            write_png_rgb(source, LARGE_W, LARGE_H)
            s.open_sample(source)
            view = s.rects(MAIN)["View"]
            shown, files = region(grab(s), view), tracking_files(s)
            # A PNG with a quarter image of room, less than its three
            # image-sized buffers: "Not enough memory", whose log line says
            # the encoding's memory ran out, no file and no temporary file
            # left, the image and the name as they were. (The JPEG encoder's buffers are smaller than a
            # thread's heap: the file flows' tests take it under a limit.)
            path = os.path.join(s.dir, "quarter.png")
            log = s.log()
            fails_under_limit(s, LARGE_BYTES // 4, "BtSv", path, "0000")
            self.assertEqual(s.log()[len(log):], "Could not save file [%s] - not enough memory to encode it.\n" % path)
            self.assertEqual([n for n in os.listdir(s.dir) if n.startswith("quarter.png")], [])
            self.assertEqual(region(grab(s), view), shown)
            self.assertEqual(tracking_files(s), files)
            # With room the same save is written.
            s.save_as(path)
            with open(path, "rb") as f:
                self.assertEqual(f.read(4), b"\x89PNG")
            self.assertIsNone(s.program.poll())


if __name__ == "__main__":
    unittest.main()
