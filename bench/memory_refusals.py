"""Every tool's "Not enough memory" refusal closes with one press of its
button and gives back the form it came from. The sample star field (or, with
BIG=1, the 24-megapixel TIFF of measure_files.py) is opened, and each tool of
the main form is launched with the program's address space limited to what
it holds and ROOM more, for each ROOM in ROOMS (in images of the opened
image's size, default "1 3 6"). A refusal is answered with its button; the
tool's forms with Escape. Printed per tool and room: the refusals met, the
presses it took to get back to the main form (a tool's own questions get
their last answer), and FAULT where a refusal stayed up after its button was
pressed, the way back took more than 20 presses or the program ended.

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    python3 bench/memory_refusals.py [BtSS BtRt ...]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import H, W, write_tiff  # noqa: E402
from memory_and_pace import TRACKING_OFF, TRACKING_ON, back, last_answer  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27
BIG = os.environ.get("BIG") == "1"
IMAGE_BYTES = (W * H if BIG else 1200 * 800) * 3 * 8
ROOMS = [float(r) for r in os.environ.get("ROOMS", "1 3 6").split()]


def settle(s, seconds=1.0):
    """The status once it has stayed the same, and ready, for `seconds`."""
    last, since = None, time.monotonic()
    while True:
        if s.program.poll() is not None:
            return None
        st = s.wait_status(lambda st: st.ready, 600)
        key = (st.form, st.kind, st.jobs)
        if key != last:
            last, since = key, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return st
        time.sleep(0.05)


def sweep(s, button, room):
    """(refusals, presses, fault) of one launch under the room."""
    s.limit_memory(int(room * IMAGE_BYTES))
    s.click_id(MAIN, button)
    refusals = presses = 0
    fault = ""
    try:
        while presses < 20:
            st = settle(s)
            if st is None:
                return refusals, presses, "the program ended with status %d" % s.program.returncode
            if st.form == "MFrm" and st.kind == 1:
                break
            presses += 1
            if os.environ.get("TRACE"):
                print("  ", st.form, st.kind)  # the forms met on the way
            if st.form == "0000" and st.kind == 2:
                refusals += 1
                s.key(1)
                after = settle(s)
                if after is not None and after.form == "0000" and after.kind == 2:
                    fault = "a refusal stayed up after its button"
            elif st.form == "Clos":
                s.key(2)
            elif st.kind == 2:
                last_answer(s, st)  # a question of the tool's: its Cancel, where it has one
            else:
                s.key(ESC)
        else:
            fault = fault or "not back after 20 presses"
    finally:
        if s.program.poll() is None:
            s.limit_memory(None)
    return refusals, presses, fault


def main(buttons):
    """The number of faults; a program that ended is started again for the next tool."""
    faults = 0
    for tracking, tools in ((True, TRACKING_ON), (False, TRACKING_OFF)):
        tools = [b for b in tools if not buttons or b in buttons]
        if not tools:
            continue
        s = Session().start()
        try:
            source = None
            if BIG:
                source = os.path.join(s.dir, "big.tiff")
                write_tiff(source)
            s.open_sample(source, data_type=1 if tracking else 3)
            for button in tools:
                if s.program.poll() is not None:
                    s.stop()
                    s = Session().start()
                    s.open_sample(source, data_type=1 if tracking else 3)
                for room in ROOMS:
                    if s.program.poll() is not None:
                        break
                    refusals, presses, fault = sweep(s, button, room)
                    print("%-5s room %4.1f images: %d refusals, %2d presses %s" % (button, room, refusals, presses,
                                                                                  "FAULT: " + fault if fault else ""))
                    sys.stdout.flush()
                    faults += bool(fault)
                    if s.program.poll() is None:
                        back(s)
        finally:
            s.stop()
    return faults


if __name__ == "__main__":
    sys.exit(1 if main(set(sys.argv[1:])) else 0)
