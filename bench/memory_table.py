"""The rows of the memory table on the 24-megapixel TIFF (144 MB, random
16-bit RGB): the program started under an address-space limit (as prlimit
--as or ulimit -v sets one; a limit of 0 is none) opens the TIFF, then
launches a tool; or opens a 57-byte bitmap whose header announces 16384 x
16384 pixels. Printed per row: what came up (the tool's form, a refusal, the
open's "Failed"), whether the program lived, and the resident peak.

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    flock /tmp/velmora-bench.lock python3 bench/memory_table.py

One row at a time (each takes up to the limit it runs under).
"""
import os
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff  # noqa: E402
from memory_and_pace import back  # noqa: E402
from test_tool_memory import write_announcing_bmp  # noqa: E402

MAIN = "Velmora_MainForm.xml"
GB = 1 << 30
# (limit in GB, tool button or None for the open alone, or "bmp" for the announcing bitmap)
ROWS = [(2.0, None), (2.2, None), (2.5, "BtDe"), (2.5, "Bt3D"), (2.5, "BtSW"), (2.5, "BtSS"), (3.0, "BtDe"),
        (3.0, "Bt3D"), (3.0, "BtSW"), (3.0, "BtSS"), (3.5, "BtSS"), (4.0, "Bt3D"), (0, "bmp"), (3.0, "bmp"),
        (12.0, "bmp")]


def peak_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) // 1024 for l in f if l.startswith("VmHWM:"))


def settle(s, seconds=1.5, timeout=900):
    last, since, deadline = None, time.monotonic(), time.monotonic() + timeout
    while time.monotonic() < deadline:
        if s.program.poll() is not None:
            return None
        st = s.wait_status(lambda st: True, timeout)
        key = (st.form, st.kind, st.jobs, st.ready)
        if key != last:
            last, since = key, time.monotonic()
        elif st.ready and time.monotonic() - since >= seconds:
            return st
        time.sleep(0.1)
    return None


def row(limit, what):
    s = Session().start()
    try:
        s.wait_form("MFrm", 1)
        if limit:
            resource.prlimit(s.program.pid, resource.RLIMIT_AS, (int(limit * GB), resource.RLIM_INFINITY))
        path = os.path.join(s.dir, "big.tiff")
        if what == "bmp":
            path = os.path.join(s.dir, "announcing.bmp")
            write_announcing_bmp(path, 16384, 16384)
        else:
            write_tiff(path)
        s.reply(path)
        s.click_id(MAIN, "BtOp")
        st = settle(s)
        outcome = "open: " + (st.form if st else "ended with %s" % s.program.returncode)
        if st and st.form == "Type" and what not in (None, "bmp"):
            s.key(3 if what == "BtSS" else 1)  # the stereo tool wants tracking off
            back(s)
            s.click_id(MAIN, what)
            st = settle(s)
            outcome += ", %s: %s" % (what, st.form if st else "ended with %s" % s.program.returncode)
        alive = s.program.poll() is None
        print("%5s GB  %-5s  %-40s %s  peak %s MB" % (limit or "none", what or "open", outcome,
                                                       "lives" if alive else "ENDED",
                                                       peak_mb(s.program.pid) if alive else "-"))
        sys.stdout.flush()
    finally:
        s.stop()


if __name__ == "__main__":
    for name in ("VELMORA_BIN", "VELMORA_DATA_DIR", "VELMORA_LAYOUT_RECTS"):
        os.environ[name] = os.path.abspath(os.environ[name])
    chosen = sys.argv[1:]
    for limit, what in ROWS:
        if not chosen or str(limit) in chosen:
            row(limit, what)
