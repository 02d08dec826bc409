"""Times each named main-form tool's first job in the program (under Xvfb, through
its input replay) on a 16.8-megapixel mono 16-bit TIFF (gradient + noise +
stars), from the button press to the job done. Usage:
  VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... tool_job_time.py BtAD BtSW
(VELMORA_SAMPLE: where the sample is kept; made on first use)."""
import array, os, random, struct, sys, time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e_session import Session
W, H = 5016, 3344
MAIN = "Velmora_MainForm.xml"

def write_mono(path):
    rnd = random.Random(1)
    noise = array.array("H", os.urandom(W * 2))
    rows = array.array("H")
    for y in range(H):
        base = 3000 + y * 4000 // H
        shift = rnd.randrange(W)
        row = array.array("H", (base + x * 2000 // W + (noise[(x + shift) % W] & 255) for x in range(W)))
        rows.extend(row)
    for _ in range(3000):
        cx, cy, a = rnd.randrange(4, W - 4), rnd.randrange(4, H - 4), rnd.randrange(2000, 60000)
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                i = (cy + dy) * W + cx + dx
                rows[i] = min(65535, rows[i] + a // (1 + dx * dx + dy * dy))
    data = rows.tobytes()
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 1), (273, 4, 1, 0),
               (277, 3, 1, 1), (278, 4, 1, H), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd = 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = 8 + ifd
        out += struct.pack("<HHII", tag, typ, count, value) if typ == 4 else struct.pack("<HHIHH", tag, typ, count, value, 0)
    out += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(out); f.write(data)

for n in ("VELMORA_BIN", "VELMORA_DATA_DIR", "VELMORA_LAYOUT_RECTS"):
    os.environ[n] = os.path.abspath(os.environ[n])
src = os.environ.get("VELMORA_SAMPLE", "/tmp/velmora_mono16.tiff")
if not os.path.exists(src):
    write_mono(src)
s = Session().start()
try:
    s.open_sample(src, data_type=1)
    for button in sys.argv[1:]:
        st0 = s.wait_status(lambda st: True)
        t0 = time.monotonic()
        s.click_id(MAIN, button)
        st = s.wait_status(lambda st: st.jobs > st0.jobs and st.ready, 600)
        print("%s first job %.2f s, %d started, tick gap %d ms, load %.1f" % (button, time.monotonic() - t0, st.started - st0.started, st.tick_gap, os.getloadavg()[0]), flush=True)
        s.wait_back("MFrm", answer=27, seconds=600)
finally:
    s.stop()
