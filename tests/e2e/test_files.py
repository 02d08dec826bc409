"""End-to-end tests of the file flows: open and save through the stub
zenity, the questions a new image brings, refusals, failed writes, mirroring
and the support popup; one run of the real zenity under jwm."""
import fcntl
import glob
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed, keep_when_ready  # noqa: E402

ESC = 27
W, H = 48, 32


def sample(x, y, c):
    """A deterministic 16-bit pattern with 0 and 65535 present in every plane."""
    if x == 0 and y == 0:
        return 0
    if x == W - 1 and y == H - 1:
        return 65535
    return (x * 1297 + y * 2311 + c * 7919) % 65536


def write_fits(path, corrupt=False):
    cards = ["SIMPLE  = T", "BITPIX  = %d" % (7 if corrupt else 16), "NAXIS   = 3", "NAXIS1  = %d" % W, "NAXIS2  = %d" % H,
             "NAXIS3  = 3", "BZERO   = 32768", "END"]
    header = b"".join(c.ljust(80).encode() for c in cards)
    header += b" " * (-len(header) % 2880)
    data = bytearray()
    for c in range(3):
        for y in range(H):
            for x in range(W):
                data += struct.pack(">h", sample(x, y, c) - 32768)
    data += b"\0" * (-len(data) % 2880)
    with open(path, "wb") as f:
        f.write(header + bytes(data))


def tiff_rgb8(w, h, strip_rows=8):
    """An uncompressed little-endian 8-bit RGB TIFF in strips of `strip_rows` rows."""
    strips = [bytes(((x * 5 + k) & 255, (y * 3) & 255, 77) [c] for y in range(k * strip_rows, min(h, (k + 1) * strip_rows))
                    for x in range(w) for c in range(3)) for k in range((h + strip_rows - 1) // strip_rows)]
    n = len(strips)
    entries = 9
    ifd = 8
    values = ifd + 2 + 12 * entries + 4
    bits_at, offsets_at, counts_at = values, values + 6, values + 6 + 4 * n
    data_at = counts_at + 4 * n
    offsets, at = [], data_at
    for st in strips:
        offsets.append(at)
        at += len(st)
    def entry(tag, typ, count, value):
        return struct.pack("<HHII", tag, typ, count, value)
    out = b"II*\0" + struct.pack("<I", ifd) + struct.pack("<H", entries)
    out += entry(256, 4, 1, w) + entry(257, 4, 1, h) + entry(258, 3, 3, bits_at) + entry(259, 3, 1, 1)
    out += entry(262, 3, 1, 2) + entry(273, 4, n, offsets_at) + entry(277, 3, 1, 3) + entry(278, 4, 1, strip_rows)
    out += entry(279, 4, n, counts_at) + struct.pack("<I", 0)
    out += struct.pack("<HHH", 8, 8, 8) + struct.pack("<%dI" % n, *offsets) + struct.pack("<%dI" % n, *map(len, strips))
    return out + b"".join(strips)


def bmp24(w, h):
    """A 24-bit bottom-up bitmap, rows padded to four bytes."""
    pad = -3 * w % 4
    rows = b"".join(bytes(((x + y) & 255, x & 255, y & 255)[c] for x in range(w) for c in range(3)) + b"\0" * pad
                    for y in range(h))
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + rows


def write_png_rgba(path, w, h, transparent):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            a = 0 if (x, y) in transparent else 255
            raw += bytes(((x * 37) & 255, (y * 53) & 255, 90, a))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def tracking_files(folder):
    """Every file of a tracking folder, by name, with its bytes."""
    return {n: read_bytes(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}


def read_tiff(path):
    """(width, height, bits, samples per pixel, pixel tuples) of a one-strip little-endian TIFF."""
    with open(path, "rb") as f:
        d = f.read()
    assert d[:4] == b"II*\0", d[:4]
    ifd = struct.unpack("<I", d[4:8])[0]
    n = struct.unpack("<H", d[ifd:ifd + 2])[0]
    tags = {}
    for k in range(n):
        tag, typ, count, value = struct.unpack("<HHII", d[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
        if typ == 3 and count == 1:
            value &= 0xFFFF
        tags[tag] = (typ, count, value)
    w, h = tags[256][2], tags[257][2]
    spp = tags[277][2]
    bits_entry = tags[258]
    bits = struct.unpack("<H", d[bits_entry[2]:bits_entry[2] + 2])[0] if bits_entry[1] > 2 else bits_entry[2] & 0xFFFF
    offset = tags[273][2]
    px = struct.unpack("<%dH" % (w * h * spp), d[offset:offset + 2 * w * h * spp])
    return w, h, bits, spp, px


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class FilesTest(unittest.TestCase):
    def zenity_log(self, s):
        try:
            with open(os.path.join(s.stubs, "zenity.log")) as f:
                return f.read()
        except OSError:
            return ""

    def save_to(self, s, path):
        s.save_as(path)
        time.sleep(0.3)

    def jobs(self, s):
        return s.wait_status(lambda st: True).jobs

    def wait_written(self, s, path, before):
        """Waits until the write of `path` after `before` of its "File saved"
        lines has ended and the main form is back. The line comes once the
        file is whole (the file appears as the write starts); a count of jobs
        would not do, as the dialog before the write is a job too."""
        saved = "File saved [%s].\n" % path
        s.wait_status(lambda st: s.log().count(saved) > before and st.ready and st.form == "MFrm")

    def press(self, s, ident):
        s.click_id("Velmora_MainForm.xml", ident)

    def mirror(self, s, ident):
        """Presses a mirror button and waits until its job has ended and the main form is back."""
        jobs = self.jobs(s)
        self.press(s, ident)
        s.wait_status(lambda st: st.jobs > jobs and st.ready and st.form == "MFrm")

    def undo(self, s, word):
        """Presses Undo (or Redo) and waits until the log says so."""
        count = s.log().count(word + "\n")
        s.key("u")
        s.wait_status(lambda st: s.log().count(word + "\n") > count and st.ready and st.form == "MFrm")

    def open_image(self, s, path, answer_dataset=True):
        s.reply(path)
        s.wait_form("MFrm", 1)
        self.press(s, "BtOp")
        if answer_dataset:
            s.wait_form("Type", 2)
            self.answer(s, "Type", 1)  # "Linear"
            self.drain_popups(s)

    def answer(self, s, form, key):
        """Presses the key on the popup and waits until that popup has gone."""
        s.key(key)
        s.wait_status(lambda st: st.form != form)

    def drain_popups(self, s):
        """Closes the warnings that may follow (stacking artefacts) until the main form shows."""
        s.wait_back("MFrm")

    def test_open_fits_save_tiff_overwrite(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "m42.fits")
            write_fits(fits)
            self.open_image(s, fits)
            log = s.log()
            self.assertIn("File loaded [%s].\n" % fits, log)
            self.assertIn("Image size is %d x %d\n" % (W, H), log)
            self.assertIn("Type of Data: ", log)

            tiff = os.path.join(s.dir, "m42.tiff")
            s.reply(tiff)
            self.press(s, "BtSv")
            self.wait_written(s, tiff, 0)
            self.assertIn("--filename=%s" % tiff, self.zenity_log(s).splitlines()[-1])
            w, h, bits, spp, px = read_tiff(tiff)
            self.assertEqual((w, h, bits, spp), (W, H, 16, 3))
            worst = max(abs(px[(y * W + x) * 3 + c] - sample(x, y, c))
                        for y in range(H) for x in range(W) for c in range(3))
            self.assertLessEqual(worst, 2)  # the reader's error diffusion, no more

            # Saving again over the same name asks first; Escape keeps the file.
            before = read_bytes(tiff)
            os.utime(tiff, (1, 1))
            self.press(s, "BtSv")
            s.wait_form("File", 2)
            s.key(ESC)
            s.wait_form("MFrm", 1)
            self.assertEqual(os.stat(tiff).st_mtime, 1)
            self.assertEqual(read_bytes(tiff), before)
            self.press(s, "BtSv")
            s.wait_form("File", 2)
            s.key(1)  # "Overwrite"
            self.wait_written(s, tiff, 1)
            self.assertNotEqual(os.stat(tiff).st_mtime, 1)
            self.assertEqual(s.log().count("File saved [%s].\n" % tiff), 2)

    def test_refusals_and_failures(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            txt = os.path.join(s.dir, "notes.txt")
            with open(txt, "w") as f:
                f.write("hello")
            s.reply(txt)
            self.press(s, "BtOp")
            s.wait_form("Unkn", 2)
            s.key(1)
            s.wait_form("MFrm", 1)

            bad = os.path.join(s.dir, "broken.fits")
            write_fits(bad, corrupt=True)
            s.reply(bad)
            self.press(s, "BtOp")
            s.wait_form("Fail", 2)
            s.key(2)  # "Why only these formats?"
            s.wait_form("0000", 2)  # "Why does ...": the status writes an id with a blank as 0000
            s.key(1)
            s.wait_form("MFrm", 1)
            self.assertNotIn("File loaded", s.log())

            # A name the dialog returns that names no file: "Failed" as well.
            s.reply(os.path.join(s.dir, "missing.fits"))
            self.press(s, "BtOp")
            s.wait_form("Fail", 2)
            s.key(1)
            s.wait_form("MFrm", 1)
            self.assertNotIn("File loaded", s.log())

            # A pipe no one writes to, named as an image: "Failed" at once, and
            # the program goes on (a reader waiting on it would hold the job).
            fifo = os.path.join(s.dir, "x.tif")
            os.mkfifo(fifo)
            s.reply(fifo)
            self.press(s, "BtOp")
            s.wait_form("Fail", 2, timeout=10)
            s.key(1)
            s.wait_form("MFrm", 1)
            self.assertNotIn("File loaded", s.log())

            # Transparent pixels (some, not all) bring the data-gap question.
            png = os.path.join(s.dir, "gaps.png")
            write_png_rgba(png, 40, 30, {(x, y) for x in range(10, 14) for y in range(8, 11)})
            self.open_image(s, png, answer_dataset=False)
            s.wait_form("Type", 2)
            s.key(1)
            st = s.wait_status(lambda st: st.ready and st.form in ("Data", "Poss"))
            if st.form == "Poss":
                s.key(ESC)
                s.wait_form("Data", 2)
            s.key(1)  # "Interpolate" runs the fill as the job
            s.wait_form("MFrm", 1)

            # A save whose folder cannot be written: "Failed", the name and title stay.
            blocker = os.path.join(s.dir, "plainfile")
            with open(blocker, "w") as f:
                f.write("x")
            target = os.path.join(blocker, "out.tiff")  # a path under a regular file fails even for root
            s.reply(target)
            self.press(s, "BtSv")
            s.wait_form("Fail", 2)
            s.key(1)
            s.wait_form("MFrm", 1)
            self.assertIn("Could not save file [%s]" % target, s.log())
            self.assertNotIn("File saved", s.log())
            self.assertTrue(os.path.isfile(blocker))
            # The title still names the opened file: a second save proposes it.
            s.reply("", status=1)
            calls = len(self.zenity_log(s).splitlines())
            self.press(s, "BtSv")
            deadline = time.monotonic() + 60
            while len(self.zenity_log(s).splitlines()) == calls and time.monotonic() < deadline:
                time.sleep(0.05)
            s.wait_form("MFrm", 1)
            self.assertIn("--filename=%s" % png, self.zenity_log(s).splitlines()[-1])

    def test_truncated_files_are_refused_and_the_open_image_stays(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "m42.fits")
            write_fits(fits)
            self.open_image(s, fits)
            # Whole, both load; cut to their first quarter, or a few bytes that
            # announce 16384 x 16384 pixels, "Failed" and the FITS stays.
            tiff, bmp = tiff_rgb8(64, 64), bmp24(62, 64)
            for name, data in (("whole.tif", tiff), ("whole.bmp", bmp)):
                path = os.path.join(s.dir, name)
                with open(path, "wb") as f:
                    f.write(data)
                self.open_image(s, path)
                self.assertIn("File loaded [%s].\n" % path, s.log())
            self.open_image(s, fits)
            huge = bytearray(tiff[:600])
            huge[8 + 2 + 8:8 + 2 + 12] = struct.pack("<I", 16384)
            huge[8 + 2 + 12 + 8:8 + 2 + 12 + 12] = struct.pack("<I", 16384)
            for name, data in (("quarter.tif", tiff[:len(tiff) // 4]), ("quarter.bmp", bmp[:len(bmp) // 4]),
                               ("huge.tif", bytes(huge))):
                path = os.path.join(s.dir, name)
                with open(path, "wb") as f:
                    f.write(data)
                s.reply(path)
                self.press(s, "BtOp")
                s.wait_form("Fail", 2)
                s.key(1)
                s.wait_form("MFrm", 1)
                self.assertNotIn("File loaded [%s]" % path, s.log())
            kept = os.path.join(s.dir, "kept.tiff")
            self.save_to(s, kept)
            self.wait_written(s, kept, 0)
            self.assertEqual(read_tiff(kept)[:2], (W, H))

    @unittest.skipUnless(os.geteuid() == 0 and installed("setpriv"), "needs root and setpriv to run as another user")
    def test_saves_respect_the_file_they_replace(self):
        nobody = 65534
        with Session(user=nobody) as s:
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "m42.fits")
            write_fits(fits)
            self.open_image(s, fits)
            out, other = os.path.join(s.dir, "out"), os.path.join(s.dir, "other")

            def own(path, mode, data=None):
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                else:
                    os.mkdir(path)
                os.chown(path, nobody, nobody)
                os.chmod(path, mode)
                return path
            own(out, 0o755)
            own(other, 0o755)

            def overwrite(path, answer_fails):
                saved = s.log().count("File saved [%s].\n" % path)
                s.reply(path)
                self.press(s, "BtSv")
                s.wait_form("File", 2)
                s.key(1)  # "Overwrite"
                if answer_fails:
                    s.wait_form("Fail", 2)
                    s.key(1)
                    s.wait_form("MFrm", 1)
                else:
                    self.wait_written(s, path, saved)

            # A file the user may not write, in a folder the user may: "Failed",
            # the log line, and the file as it was.
            locked = own(os.path.join(out, "locked.tiff"), 0o444, b"old bytes")
            overwrite(locked, True)
            self.assertIn("Could not save file [%s]" % locked, s.log())
            self.assertNotIn("File saved [%s]" % locked, s.log())
            self.assertEqual(read_bytes(locked), b"old bytes")
            self.assertEqual(os.stat(locked).st_mode & 0o777, 0o444)

            # A link: the file it leads to is replaced in its own folder, keeping
            # its permission bits, and the link stays a link.
            target = own(os.path.join(other, "target.tiff"), 0o640, b"old target")
            link = os.path.join(out, "link.tiff")
            os.symlink("../other/target.tiff", link)
            os.lchown(link, nobody, nobody)
            overwrite(link, False)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(read_tiff(target)[:2], (W, H))
            self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
            self.assertEqual(os.stat(target).st_uid, nobody)
            self.assertEqual(sorted(os.listdir(other)), ["target.tiff"])

            # What a killed save of the same file left goes with the next save
            # of it; everything else stays: a live write's file (this test
            # holds its lock, as a writer in another process namespace or on
            # another machine would), another file's leftover, names of the
            # same shape no save made, and another user's leftover.
            fresh = os.path.join(out, "fresh.tiff")
            ended = subprocess.Popen(["true"])
            ended.wait()
            stale = own(os.path.join(out, "fresh.tiff.%d.0.part" % ended.pid), 0o644, b"half")
            live = own(os.path.join(out, "fresh.tiff.%d.3.part" % ended.pid), 0o644, b"half")
            others = [own(os.path.join(out, name), 0o644, b"half") for name in (
                "locked.tiff.%d.0.part" % ended.pid, "holiday.2024.06.part", "notes.1.2.part",
                "fresh.tiff.2024.part", "fresh.2024.06.part")]
            rooted = os.path.join(out, "fresh.tiff.%d.1.part" % ended.pid)
            with open(rooted, "wb") as f:
                f.write(b"half")  # root's, in a folder the program may write
            with open(live, "rb") as holder:
                fcntl.flock(holder, fcntl.LOCK_EX)
                s.save_as(fresh)
            self.assertFalse(os.path.exists(stale))
            self.assertEqual(read_tiff(fresh)[:2], (W, H))
            kept = [live, rooted] + others
            self.assertEqual(sorted(os.listdir(out)), sorted(["fresh.tiff", "link.tiff", "locked.tiff"] +
                                                              [os.path.basename(p) for p in kept]))
            self.assertTrue(all(read_bytes(p) == b"half" for p in kept))

    def test_mirror_twice_and_support(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "m42.fits")
            write_fits(fits)
            self.open_image(s, fits)
            folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
            first = os.path.join(s.dir, "first.tiff")
            self.save_to(s, first)
            files_before = tracking_files(folder)
            self.assertTrue(any(files_before.values()))  # tracking is on after "Linear"
            for _ in range(2):
                self.mirror(s, "BtMH")
            second = os.path.join(s.dir, "second.tiff")
            self.save_to(s, second)
            self.assertEqual(read_tiff(first)[4], read_tiff(second)[4])
            files_after = tracking_files(folder)
            self.assertEqual(files_before, files_after)

            self.press(s, "BtSP")
            s.wait_form("Supp", 2)
            s.key(1)
            s.wait_form("MFrm", 1)
            with open(os.path.join(s.stubs, "xdg-open.log")) as f:
                self.assertIn("https://velmora.example.org/forum", f.read())

    def test_mirror_tracked_image_then_undo_and_save(self):
        with Session() as s:
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "m42.fits")
            write_fits(fits)
            self.open_image(s, fits)
            folder = glob.glob(os.path.join(s.dir, "velmora-*"))[0]
            first = os.path.join(s.dir, "first.tiff")
            self.save_to(s, first)
            w, h, _, spp, px = read_tiff(first)
            flipped = tuple(v for y in reversed(range(h)) for v in px[y * w * spp:(y + 1) * w * spp])
            # An AutoDev kept: the undo step holds the opened image.
            self.press(s, "BtAD")
            s.wait_form("FSAD", 1)
            keep_when_ready(s, 60)
            developed = os.path.join(s.dir, "developed.tiff")
            self.save_to(s, developed)
            files_before = tracking_files(folder)
            self.assertTrue(any(files_before.values()))  # tracking is on after "Linear"
            # The mirror changes both sides of the undo step: undo brings back
            # the opened image mirrored, and that is what is saved.
            self.mirror(s, "BtMV")
            self.undo(s, "Undo")
            mirrored = os.path.join(s.dir, "mirrored.tiff")
            self.save_to(s, mirrored)
            self.assertEqual(read_tiff(mirrored)[4], flipped)
            self.assertNotEqual(tracking_files(folder), files_before)
            # Mirrored back and redone: the developed image and the very tracking files.
            self.mirror(s, "BtMV")
            self.undo(s, "Redo")
            back = os.path.join(s.dir, "back.tiff")
            self.save_to(s, back)
            self.assertEqual(read_tiff(back)[4], read_tiff(developed)[4])
            self.assertEqual(tracking_files(folder), files_before)

    @unittest.skipUnless(os.path.exists("/usr/bin/zenity") and installed("xdotool") and installed("jwm"),
                         "zenity, xdotool or jwm missing")
    def test_real_zenity_opens_a_file(self):
        with Session() as s:
            os.remove(os.path.join(s.stubs, "zenity"))
            os.symlink("/usr/bin/zenity", os.path.join(s.stubs, "zenity"))
            s.wait_form("MFrm", 1)
            fits = os.path.join(s.dir, "real.fits")
            write_fits(fits)
            self.press(s, "BtOp")
            deadline = time.monotonic() + 60
            window = None
            while time.monotonic() < deadline and not window:
                out = subprocess.run(["xdotool", "search", "--name", "^Open$"], env=s.env, capture_output=True,
                                     text=True).stdout.split()
                window = out[0] if out else None
                time.sleep(0.3)
            self.assertIsNotNone(window, "the dialog never appeared")
            time.sleep(2.0)
            x = lambda *a: subprocess.run(["xdotool"] + list(a), env=s.env, capture_output=True, text=True).stdout
            x("windowactivate", "--sync", window)
            x("windowfocus", "--sync", window)
            geometry = dict(line.split("=") for line in x("getwindowgeometry", "--shell", window).split())
            x("mousemove", str(int(geometry["X"]) + int(geometry["WIDTH"]) // 2), str(int(geometry["Y"]) + 10),
              "click", "1")
            time.sleep(0.3)
            x("key", "ctrl+l")
            time.sleep(0.5)
            subprocess.run(["xdotool", "type", "--delay", "20", fits], env=s.env)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "Return"], env=s.env)
            s.wait_form("Type", 2, timeout=60)
            self.assertIn("File loaded [%s].\n" % fits, s.log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
