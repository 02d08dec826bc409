"""Measures, on a 24-megapixel 16-bit RGB TIFF, the longest gap between two
ticks of the window's thread (the replay status's tick gap, as
measure_keep.py takes it for the tools) for each step of the main form and
each answer to its questions, and Escape pressed during the commit of a
Keep (Wipe, Contrast, Rotate): the open and the dataset question's answers,
the reversal of an sRGB stretch, zoom, Undo and Redo, the mirrors, every
restore point, the noise-grain choices that stay on the main form, the
support popup, a screenshot, the close question and the save. Prints one
table row per step; a step that cannot be measured says why.

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... python3 tests/e2e/measure_steps.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff  # noqa: E402
from measure_keep import JOB_SECONDS, idle, into_tool, layouts  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27


def not_measured(s, rows, name, error):
    """Records why a row has no figure, then goes back to the main form."""
    rows.append((name, "not measured: %s" % str(error)[:80]))
    for _ in range(4):
        if s.wait_status(lambda st: st.ready, 60).form == "MFrm":
            break
        s.key(ESC)


def step(s, rows, name, act, until="MFrm"):
    """The tick gap from `act` until the form `until` is up and idle."""
    try:
        act()
        s.wait_form(until, None, timeout=JOB_SECONDS)
        rows.append((name, idle(s).tick_gap))
    except AssertionError as e:
        not_measured(s, rows, name, e)


def open_as(s, rows, source, answer, label):
    """Opens the file; the load up to the dataset question, then the answer
    (and for the sRGB answer the reversal's "Attempt" answer)."""
    s.reply(source)
    step(s, rows, "Open: load until \"Type of dataset?\"", lambda: s.click_id(MAIN, "BtOp"), "Type")
    if answer == 3:
        step(s, rows, "\"Type of dataset?\": \"Non-linear sRGB source\"", lambda: s.key(3), "Reve")
        step(s, rows, "\"Reverse sRGB stretch?\": \"Attempt to reverse stretch, activate Tracking\"",
             lambda: s.key(1))
    else:
        step(s, rows, "\"Type of dataset?\": \"%s\"" % label, lambda: s.key(answer))


def escape_in_commit(s, rows, name, button):
    """The tool's first result, Keep, and Escape as soon as the commit's
    popup is up: the tick gap from the Escape on (a new key opens a new
    window of the gap) until the main form is idle."""
    row = "%s: Escape during the commit" % name
    try:
        form = into_tool(s, button)
        if "BtDo" in (s.rects(layouts()[form]) if form in layouts() else {}):
            s.key("d")
            idle(s)
        jobs = s.wait_status(lambda st: True).jobs
        s.key("k")
        st = s.wait_status(lambda st: st.form == "Prog" or (st.jobs > jobs and st.form == "MFrm"), JOB_SECONDS)
        if st.form != "Prog":
            rows.append((row, "the commit ended before its popup was seen"))
            return
        s.key(ESC)
        st = s.wait_status(lambda st: st.ready and st.form in ("MFrm", "Clos"), JOB_SECONDS)
        if st.form == "Clos":
            # The commit had ended before the key was taken.
            rows.append((row, "the commit ended before the key was taken"))
            s.key(2)
            s.wait_form("MFrm", 1)
            return
        rows.append((row, idle(s).tick_gap))
    except AssertionError as e:
        not_measured(s, rows, row, e)


def main():
    rows = []
    with Session() as s:
        s.wait_form("MFrm", 1)
        source = os.path.join(s.dir, "big.tiff")
        write_tiff(source)
        open_as(s, rows, source, 1, "Linear")
        for name, button in (("Wipe", "BtSW"), ("Contrast", "BtSC"), ("Rotate", "BtRt")):
            escape_in_commit(s, rows, name, button)
        for name, key in (("Zoom +", "+"), ("Zoom -", "-"), ("Zoom to fit (0)", "0")):
            step(s, rows, name, lambda k=key: s.key(k))
        for name, button in (("Mirror H", "BtMH"), ("Mirror V", "BtMV")):
            step(s, rows, name, lambda b=button: s.click_id(MAIN, b))
        step(s, rows, "Undo", lambda: s.key("u"))
        step(s, rows, "Redo", lambda: s.key("u"))
        for k, choice in enumerate(("Original", "Linear, Wiped", "Linear, Wiped, Deconvolved",
                                    "Globally stretched, Wiped, Deconvolved", "Cancel")):
            step(s, rows, "Restore (popup)", lambda: s.click_id(MAIN, "BTrU"), "Rest")
            step(s, rows, "Restore: \"%s\"" % choice, lambda n=k + 1: s.key(n if n <= 4 else ESC))
        step(s, rows, "Noise grain (popup)", lambda: s.click_id(MAIN, "BCon"), "Nois")
        step(s, rows, "Noise grain: \"Cancel\"", lambda: s.key(ESC))
        step(s, rows, "Noise grain (popup)", lambda: s.click_id(MAIN, "BCon"), "Nois")
        step(s, rows, "Noise grain: \"No noise reduction\"", lambda: s.key(3))
        step(s, rows, "Support (popup)", lambda: s.click_id(MAIN, "BtSP"), "Supp")
        step(s, rows, "Support: \"OK\"", lambda: s.key(ESC))
        step(s, rows, "Screenshot (x)", lambda: s.key("x"), "Scre")
        step(s, rows, "Screenshot: \"OK\"", lambda: s.key(ESC))
        step(s, rows, "Close question (Escape)", lambda: s.key(ESC), "Clos")
        step(s, rows, "Close question: \"Cancel\"", lambda: s.key(2))
        s.reply(os.path.join(s.dir, "saved.tiff"))
        step(s, rows, "Save as TIFF", lambda: s.click_id(MAIN, "BtSv"))
        # The other answers of the open: Bayer data and an sRGB source.
        open_as(s, rows, source, 2, "Linear, from OSC/DSLR with Bayer matrix and not white balanced")
        open_as(s, rows, source, 3, None)
    width = max(len(name) for name, _ in rows)
    print("%-*s  longest tick gap (ms)" % (width, "step"))
    for name, gap in rows:
        print("%-*s  %s" % (width, name, gap), flush=True)


if __name__ == "__main__":
    main()
