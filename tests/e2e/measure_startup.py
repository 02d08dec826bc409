"""Measures the time from starting the program to its splash on the screen
and the program's CPU use while it idles on the main form.

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... python3 tests/e2e/measure_startup.py [runs]

The splash counts as drawn once the middle of the screen shows the bright
core of its galaxy, read from the X server with xwd.
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402


def centre_brightness(env):
    raw = subprocess.run(["xwd", "-root", "-silent"], env=env, capture_output=True).stdout
    if len(raw) < 100:
        return 0
    header_size, _, _, _, width, height = struct.unpack(">6I", raw[:24])
    bytes_per_line = struct.unpack(">I", raw[48:52])[0]
    ncolors = struct.unpack(">I", raw[76:80])[0]
    start = header_size + ncolors * 12
    best = 0
    # Around the view's centre, where the galaxy's core lies at 1280 x 1024.
    for y in range(height * 43 // 100, height * 49 // 100, 2):
        row = start + y * bytes_per_line
        for x in range(width * 44 // 100, width * 56 // 100, 2):
            pixel = raw[row + x * 4:row + x * 4 + 3]
            if len(pixel) == 3:
                best = max(best, max(pixel))
    return best


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    times = []
    for _ in range(runs):
        s = Session(window_manager=False)
        try:
            s.start()
            while centre_brightness(s.env) < 180:
                if time.monotonic() - s.t_exec > 60:
                    raise RuntimeError("no splash")
                time.sleep(0.005)
            times.append(time.monotonic() - s.t_exec)
            if len(times) == 1:
                s.wait_form("MFrm", 1)
                before, t0 = s.cpu_seconds(), time.monotonic()
                time.sleep(10)
                used = s.cpu_seconds() - before
                print("idle CPU over %.1f s on the main form (input replay on): %.2f s" % (time.monotonic() - t0, used))
        finally:
            s.stop()
    times.sort()
    print("exec to splash drawn: median %.3f s over %d runs (%s)" % (times[len(times) // 2], runs,
                                                                   ", ".join("%.3f" % t for t in times)))


if __name__ == "__main__":
    main()
