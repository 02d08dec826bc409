"""Each tool's launch and Keep, and the main form's steps, on the 24-megapixel
TIFF (random 16-bit RGB, opened as linear data with tracking on) under an
address-space limit set on the running program (as prlimit --as --pid does):
what it holds at the step plus some room, counted in images of 576 MB (three
planes of 64-bit samples). Printed per row: the step, the room, what came up
once the program was idle again (the tool's form, the main form, the "Not
enough memory" refusal and what is under it once it is closed), whether a
tool's step changed the image (its parameters reach the log), and whether
the program lived.

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    flock /tmp/velmora-bench.lock python3 bench/memory_steps_table.py [tool ...]

One row at a time (each takes up to the limit it runs under, about 6 GB).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff  # noqa: E402
from memory_and_pace import back  # noqa: E402
from memory_table import settle  # noqa: E402

MAIN = "Velmora_MainForm.xml"
IMAGE = 576 << 20
ESC = 27
# name: (main form button, layout, form id, a button pressed in the tool before Keep or None)
TOOLS = {
    "Lens": ("BSLe", "Velmora_OrbLens_MainForm.xml", "FSLe", None),
    "Develop": ("BtSU", "Velmora_OrbCurve_MainForm.xml", "FSCu", None),
    "AutoDev": ("BtAD", "Velmora_OrbAutodev_MainForm.xml", "FSAD", None),
    "Rotate": ("BtRt", "Velmora_OrbRotate_MainForm.xml", "FSRo", "Bt90"),
    "Contrast": ("BtSC", "Velmora_OrbContrast_MainForm.xml", "FmSC", None),
    "Bin": ("BSBi", "Velmora_OrbBin_MainForm.xml", "FSBi", "Bt50"),
}
LAUNCH_ROOMS = [1, 3, 4]
KEEP_ROOMS = [0.25, 0.5, 1, 1.5]
STEP_ROOMS = [0.25, 1]  # Mirror, Undo, Open (of the TIFF), Save (as PNG)


def describe(s, st):
    """What is up: a refusal is closed and what was under it named too."""
    if st is None:
        return "ENDED with status %s" % s.program.returncode
    if st.kind == 2 and st.form == "0000":
        s.key(ESC)
        under = settle(s)
        return "refused, then " + (under.form if under else "ENDED")
    return st.form


def opened(s):
    path = os.path.join(s.dir, "big.tiff")
    write_tiff(path)
    s.reply(path)
    s.click_id(MAIN, "BtOp")
    s.wait_form("Type", 2, timeout=300)
    s.key(1)  # linear data
    s.wait_status(lambda st: st.form != "Type")
    back(s)
    settle(s)


def row(name, stage, room):
    s = Session().start()
    try:
        s.wait_form("MFrm", 1)
        if name == "Open":
            path = os.path.join(s.dir, "big.tiff")
            write_tiff(path)
            s.limit_memory(int(room * IMAGE))
            s.reply(path)
            s.click_id(MAIN, "BtOp")
            outcome = describe(s, settle(s))
            print("%-9s %-7s %5s images  %-28s %-9s %s" % (name, stage, room, outcome, "",
                                                           "lives" if s.program.poll() is None else "ENDED"))
            sys.stdout.flush()
            return
        opened(s)
        log = len(s.log())
        if name in TOOLS:
            button, layout, form, setting = TOOLS[name]
            if stage == "launch":
                s.limit_memory(int(room * IMAGE))
                s.click_id(MAIN, button)
            else:
                s.click_id(MAIN, button)
                s.wait_form(form, 1, timeout=300)
                if setting:
                    s.click_id(layout, setting)
                settle(s)
                s.limit_memory(int(room * IMAGE))
                s.click_id(layout, "BtKp")
        elif name == "Save":
            s.limit_memory(int(room * IMAGE))
            target = os.path.join(s.dir, "saved.png")
            s.reply(target)
            s.click_id(MAIN, "BtSv")
        else:
            if name == "Undo":
                s.click_id(MAIN, "BtMH")  # a step to undo, with room
                settle(s)
                log = len(s.log())
            s.limit_memory(int(room * IMAGE))
            s.click_id(MAIN, {"Mirror": "BtMH", "Undo": "BtUn"}[name])
        outcome = describe(s, settle(s))
        alive = s.program.poll() is None
        # A tool's Keep logs its parameters; the main form's steps are told by their outcome.
        changed = ("changed" if "--- " in s.log()[log:] else "unchanged") if alive and name in TOOLS else ""
        print("%-9s %-7s %5s images  %-28s %-9s %s" % (name, stage, room, outcome, changed,
                                                       "lives" if alive else "ENDED"))
        sys.stdout.flush()
    finally:
        s.stop()


def main():
    names = sys.argv[1:] or list(TOOLS) + ["Mirror", "Undo", "Open", "Save"]
    for name in names:
        if name in TOOLS:
            for room in LAUNCH_ROOMS:
                row(name, "launch", room)
            for room in KEEP_ROOMS:
                row(name, "Keep", room)
        else:
            for room in STEP_ROOMS:
                row(name, "step", room)


if __name__ == "__main__":
    main()
