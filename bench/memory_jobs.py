"""The peaks of a tool's jobs in the program on the 24-megapixel TIFF (random
16-bit RGB): the tool's first job, then each later job its controls start,
each peak taken alone (reset before the press). Printed per job: the peak
resident set (VmHWM) and the peak of the address space (VmSize, sampled every
20 ms: what an address-space limit as prlimit --as or ulimit -v sets one
meets), in MiB.

  wipe    gradient removal, opened with tracking on: the first job, then the
          presets brightest (BtAm, banding mode 7), uneven correction (BtUC,
          banding mode 8 with the vignetting fall-off) and vignetting (BtVg)
  stereo  stereo, opened without tracking: the first pair run, then two
          later runs with a larger shift

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    flock /tmp/velmora-bench.lock python3 bench/memory_jobs.py [wipe stereo]

One tool at a time: each takes up to 6 GB.
"""
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff  # noqa: E402
from memory_table import settle  # noqa: E402

MAIN = "Velmora_MainForm.xml"


def preset(ident):
    return ident, lambda s, layout: s.click_id(layout, ident)


def level(ident, fraction):
    def act(s, layout):
        x, y, w, h, _ = s.rects(layout)[ident]
        s.click(x + int(w * fraction), y + h // 2)
    return "%s at %d %%" % (ident, fraction * 100), act


# tool: (button, form, layout, answer to the data-type question, later jobs)
TOOLS = {
    "wipe": ("BtSW", "FmSW", "Velmora_OrbWipe_MainForm.xml", 1,
             [preset("BtAm"), preset("BtUC"), preset("BtVg")]),
    "stereo": ("BtSS", "FSSS", "Velmora_OrbStereo_MainForm.xml", 3,
               [level("LvS7", 0.7), level("LvS7", 0.9)]),
}


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith(key + ":"))


class Peaks:
    """The resident peak (VmHWM, reset through clear_refs) and the largest
    address space seen from reset() on."""

    def __init__(self, pid):
        self.pid, self.size, self.done = pid, 0, False
        threading.Thread(target=self._sample, daemon=True).start()

    def _sample(self):
        while not self.done:
            try:
                self.size = max(self.size, status_kb(self.pid, "VmSize"))
            except (OSError, StopIteration):
                return
            time.sleep(0.02)

    def reset(self):
        with open("/proc/%d/clear_refs" % self.pid, "w") as f:
            f.write("5")
        self.size = status_kb(self.pid, "VmSize")

    def report(self, tool, what):
        print("%-7s %-28s resident peak %6d MiB  address space peak %6d MiB" %
              (tool, what, status_kb(self.pid, "VmHWM") // 1024, self.size // 1024))
        sys.stdout.flush()


def run(tool):
    button, form, layout, data_type, later = TOOLS[tool]
    s = Session().start()
    try:
        path = os.path.join(s.dir, "big.tiff")
        write_tiff(path)
        s.open_sample(path, data_type=data_type)
        peaks = Peaks(s.program.pid)
        print("%-7s held with the image open: %d MiB resident, %d MiB address space" %
              (tool, status_kb(s.program.pid, "VmRSS") // 1024, status_kb(s.program.pid, "VmSize") // 1024))
        peaks.reset()
        s.click_id(MAIN, button)
        st = settle(s, 3)
        peaks.report(tool, "first job (%s)" % (st.form if st else "ended"))
        for what, act in later:
            if not st or st.form != form:
                break
            peaks.reset()
            act(s, layout)
            st = settle(s, 3)
            peaks.report(tool, "%s (%s)" % (what, st.form if st else "ended"))
        peaks.done = True
    finally:
        s.stop()


if __name__ == "__main__":
    for name in ("VELMORA_BIN", "VELMORA_DATA_DIR", "VELMORA_LAYOUT_RECTS"):
        os.environ[name] = os.path.abspath(os.environ[name])
    for tool in sys.argv[1:] or ["wipe", "stereo"]:
        run(tool)
