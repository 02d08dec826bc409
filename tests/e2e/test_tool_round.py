"""End-to-end test of star repair on a synthetic field with elongated and
doubled stars: launch from the main form, the full mask of a new image refused,
Mask -> the generator's 'Stars' -> back in the tool, Do under the progress
popup, Before/After, Keep with its log block, the saved result measured
rounder, and Undo."""
import math
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session, installed  # noqa: E402
from e2e_screen import grab, keep_screen, region  # noqa: E402
from test_files import read_tiff  # noqa: E402

MAIN = "Velmora_MainForm.xml"
LAYOUT = "Velmora_OrbRound_MainForm.xml"
W, H = 320, 240
BACKGROUND = 0.06
# (x, y, sigma x, sigma y, peak): elongated stars, a doubled one, round ones.
ELONGATED = [(60, 60, 3.4, 1.5, 0.55), (250, 70, 1.5, 3.2, 0.5), (90, 180, 3.2, 1.4, 0.6)]
STARS = ELONGATED + [(200, 170, 1.6, 1.6, 0.5), (205, 172, 1.6, 1.6, 0.45),
                     (150, 110, 1.5, 1.5, 0.7), (30, 200, 1.4, 1.4, 0.4), (280, 200, 1.5, 1.5, 0.45)]


def signal(x, y):
    v = 0.0
    for sx, sy, ax, ay, peak in STARS:
        dx, dy = (x - sx) / ax, (y - sy) / ay
        if dx * dx + dy * dy < 60:
            v += peak * math.exp(-0.5 * (dx * dx + dy * dy))
    return v


def write_field(path):
    """A 16-bit RGB PNG of the field, with a faint deterministic noise."""
    rows, seed = [], 7
    for y in range(H):
        row = bytearray([0])
        for x in range(W):
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            v = min(0.98, BACKGROUND + (seed % 1000) / 1000.0 * 0.004 + signal(x, y))
            row += struct.pack(">H", int(v * 65535)) * 3
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def ellipticity(grey, cx, cy, r=9, level=0.3):
    """1 - minor / major axis of the light above `level` of the peak (over the
    field's median) within r of (cx, cy)."""
    base = sorted(grey)[len(grey) // 2]
    pts = [(x, y, grey[y * W + x] - base) for y in range(cy - r, cy + r + 1) for x in range(cx - r, cx + r + 1)]
    peak = max(v for _, _, v in pts)
    pts = [(x, y, v - level * peak) for x, y, v in pts if v > level * peak]
    sw = sum(v for _, _, v in pts)
    mx, my = sum(x * v for x, _, v in pts) / sw, sum(y * v for _, y, v in pts) / sw
    xx = sum(v * (x - mx) ** 2 for x, _, v in pts)
    yy = sum(v * (y - my) ** 2 for _, y, v in pts)
    xy = sum(v * (x - mx) * (y - my) for x, y, v in pts)
    t, d = (xx + yy) / 2, math.sqrt((xx - yy) ** 2 / 4 + xy * xy)
    return 1 - math.sqrt(max(0.0, t - d) / (t + d))


@unittest.skipUnless(installed("Xvfb"), "Xvfb is not installed")
class StarRepairTest(unittest.TestCase):

    def save(self, s, name):
        out = os.path.join(s.dir, name)
        s.save_as(out)
        time.sleep(0.3)
        w, h, bits, spp, px = read_tiff(out)
        self.assertEqual((w, h), (W, H))
        return [sum(px[k * spp:k * spp + min(3, spp)]) / min(3, spp) for k in range(w * h)]

    def test_mask_do_keep_log_and_undo(self):
        with Session() as s:
            field = os.path.join(s.dir, "field.png")
            write_field(field)
            s.open_sample(field)
            # Repair works on data that is no longer tracked: tracking off without noise reduction.
            s.click_id(MAIN, "BCon")
            s.wait_form("Nois", 2)
            s.key(3)
            s.wait_form("MFrm", 1)
            before = self.save(s, "before.tiff")
            for x, y, *_ in ELONGATED:
                self.assertGreater(ellipticity(before, x, y), 0.4)

            s.click_id(MAIN, "BtRn")
            # A freshly opened image has every pixel in its mask: the tool says that this is no star mask.
            s.wait_form("Need", 2)
            s.key(1)
            s.wait_form("FSRn", 1)
            rects = s.rects(LAYOUT)
            for ident in ["LvS1", "SlS1", "SlS2", "SlS3", "BtDo", "BtKp", "BtCl", "BtMs", "BtOr", "BtZ+", "BtZ-",
                          "LbZP", "VwSW", "BtI0", "BtI1"]:
                self.assertIn(ident, rects)
            # ... and Do refuses it.
            s.click_id(LAYOUT, "BtDo")
            s.wait_form("Star", 2)
            s.key(1)
            s.wait_form("FSRn", 1)

            # Mask -> Auto -> 'Stars' -> Do -> Done: back in the tool with the star mask.
            s.click_id(LAYOUT, "BtMs")
            s.stars_into_mask("FSRn")

            log0 = s.log()
            s.click_id(LAYOUT, "BtDo")
            s.wait_status(lambda st: st.form != "FSRn" or not st.ready)
            s.wait_form("FSRn", 1, timeout=120)
            s.click_id(LAYOUT, "BtOr")  # Before
            s.wait_form("FSRn", 1)
            s.click_id(LAYOUT, "BtOr")  # After
            s.wait_form("FSRn", 1)
            time.sleep(0.3)
            keep_screen(s, "round-after")
            s.key("k")
            s.wait_form("MFrm", 1)
            block = s.log()[len(log0):]
            self.assertIn("--- Repair\n", block)
            params = [l for l in block.splitlines() if l.startswith("Parameter [")]
            self.assertEqual(len(params), 4, block)
            self.assertIn("Parameter [Detection] set to [Core fit]", block)

            after = self.save(s, "after.tiff")
            for x, y, *_ in ELONGATED:
                self.assertLess(ellipticity(after, x, y), 0.2, (x, y))
            # Away from the stars the image is unchanged.
            self.assertAlmostEqual(after[5 * W + 160], before[5 * W + 160], delta=2)

            s.click_id(MAIN, "BtUn")
            deadline = time.monotonic() + 120
            while "Undo" not in s.log()[len(log0):] and time.monotonic() < deadline:
                time.sleep(0.05)
            s.wait_form("MFrm", 1)
            self.assertIn("Undo", s.log()[len(log0):])
            undone = self.save(s, "undone.tiff")
            self.assertEqual(undone, before)

    def test_zoom_keeps_the_controls_drawn(self):
        """The zoom buttons move the focus from the view to the form: the
        form's redraw must show its level setter and selectors again."""
        with Session() as s:
            s.open_sample(data_type=3)
            # A star mask first, from the main form's Mask button.
            s.click_id(MAIN, "BtMs")
            s.stars_into_mask("MFrm")
            s.click_id(MAIN, "BtRn")
            s.wait_form("FSRn", 1)
            rects = s.rects(LAYOUT)
            controls = ["LvS1", "SlS1", "SlS2", "SlS3"]

            def shown():
                time.sleep(0.5)  # the draws queued by the click
                s.wait_form("FSRn", 1)
                shot = grab(s)
                return {c: region(shot, rects[c]) for c in controls}
            entry = shown()
            self.assertTrue(all(len(set(entry[c])) > 1 for c in controls), "the controls are not drawn")
            for button, name in (("BtZ+", "round-zoom-in"), ("BtZ-", "round-zoom-out")):
                s.click_id(LAYOUT, button)
                now = shown()
                keep_screen(s, name)
                self.assertEqual([c for c in controls if now[c] != entry[c]], [], button)
            s.click_id(LAYOUT, "BtDo")
            s.wait_status(lambda st: st.form != "FSRn" or not st.ready)
            s.wait_form("FSRn", 1, timeout=120)
            s.click_id(LAYOUT, "BtZ+")
            now = shown()
            keep_screen(s, "round-done-zoom-in")
            self.assertEqual([c for c in controls if now[c] != entry[c]], [], "Zoom + after Do")


if __name__ == "__main__":
    unittest.main()
