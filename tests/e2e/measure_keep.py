"""Measures, on a 24-megapixel 16-bit RGB TIFF opened as linear data, the
longest gap between two ticks of the window's thread (the replay status's
tick gap) while each tool's Keep, the main form's Undo and Redo after it,
and Mirror H and Mirror V run. Each tool is launched from the main form,
any question on the way answered with its first button, its first result
(Do where the tool has one) awaited, then Keep pressed once. Prints one
table row per operation; a tool that does not reach Keep within the time
allowed is listed as such.

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... python3 tests/e2e/measure_keep.py [--untracked] [button ...]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff  # noqa: E402

MAIN = "Velmora_MainForm.xml"
JOB_SECONDS = 240
# The main form's tool buttons by name, in the order they are measured.
TOOLS = [("Wipe", "BtSW"), ("AutoDev", "BtAD"), ("Develop", "BtSU"), ("Contrast", "BtSC"), ("HDR", "BtSB"),
         ("Color", "BtCo"), ("Rotate", "BtRt"), ("Crop", "BSCr"), ("Bin", "BSBi"), ("Lens", "BSLe"),
         ("Entropy", "BtBS"), ("Boost", "BSBo"), ("Life", "Bt3D"), ("Flux", "BtFF"),
         ("Sharp", "BtSh"), ("Decon", "BtDe"), ("Layer", "BtLy"), ("Shrink", "BShr"),
         ("Heal", "BtHe"), ("Round", "BtRn"), ("Stereo", "BtSS"), ("Synth", "BtSy"), ("Mask", "BtMs")]


# The button pressed in a question, by its form id, where it is not the first.
ANSWERS = {"Star": 4}


def idle(s, seconds=JOB_SECONDS, quiet=1.0):
    """The status once the program is ready and stays so, with no job
    completed or started, for `quiet` seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        st = s.wait_status(lambda st: st.ready, seconds)
        time.sleep(quiet)
        now = s.wait_status(lambda st: True)
        if now.ready and now.form == st.form and now.jobs == st.jobs and now.started == st.started:
            return now
    raise AssertionError("never idle: %r" % s.status())


def gap_of(s, act, form="MFrm"):
    """The longest tick gap (ms) from `act` until `form` is up and idle."""
    act()
    s.wait_form(form, 1, timeout=JOB_SECONDS)
    return idle(s).tick_gap


def answer_questions(s):
    """Answers questions with their first button until a form is up; its id,
    or None for the main form."""
    for _ in range(12):
        st = idle(s)
        if st.form == "Prog":
            # A job's progress popup: its end is awaited, not answered.
            s.wait_status(lambda now: now.form != "Prog", JOB_SECONDS)
            continue
        if st.kind == 2:
            # The star-mask question's last button keeps the mask as it is
            # (its first ones lead into the mask editor).
            s.key(ANSWERS.get(st.form, 1))
            s.wait_status(lambda now, f=st.form: now.form != f or not now.ready, 30)
            continue
        return None if st.form == "MFrm" else st.form
    return None


def into_tool(s, button):
    """Launches the tool and answers questions with their first button; the
    tool's form id, or None when it came back to the main form. A set-up
    form (one with Go) is passed with Go; Boost gets a colour picked in the
    middle of its view."""
    s.click_id(MAIN, button)
    s.wait_status(lambda st: st.form != "MFrm" or not st.ready, 30)
    form = answer_questions(s)
    rects = s.rects(layouts()[form]) if form in layouts() else {}
    if "BtGo" in rects:
        s.click_id(layouts()[form], "BtGo")
        s.wait_status(lambda st: st.form != form or not st.ready, 60)
        form = answer_questions(s)
        rects = s.rects(layouts()[form]) if form in layouts() else {}
    if button == "BSBo" and "VwSW" in rects:
        x, y, w, h, _ = rects["VwSW"]
        s.click(x + w // 2, y + h // 2)
        idle(s)
    return form


def main():
    # Heal, Round, Stereo and Synth take an image without tracking:
    # --untracked opens the field as a non-linear source.
    untracked = "--untracked" in sys.argv[1:]
    wanted = set(sys.argv[1:]) - {"--untracked"}
    rows = []
    with Session() as s:
        s.wait_form("MFrm", 1)
        source = os.path.join(s.dir, "big.tiff")
        write_tiff(source)
        s.open_sample(source, data_type=3 if untracked else 1)
        idle(s)
        for name, button in (("Mirror H", "BtMH"), ("Mirror V", "BtMV")):
            rows.append((name, "", gap_of(s, lambda b=button: s.click_id(MAIN, b))))
        for name, button in TOOLS:
            if wanted and button not in wanted and name not in wanted:
                continue
            try:
                form = into_tool(s, button)
                if not form:
                    rows.append((name, "Keep", "not launched"))
                    continue
                layout_has_do = "BtDo" in s.rects(layouts()[form]) if form in layouts() else False
                if layout_has_do:
                    s.key("d")
                    idle(s)
                keep = gap_of(s, lambda: s.key("k"))
                undo = gap_of(s, lambda: s.key("u"))
                redo = gap_of(s, lambda: s.key("u"))
                rows.append((name, "Keep", keep))
                rows.append((name, "Undo", undo))
                rows.append((name, "Redo", redo))
            except AssertionError as e:
                rows.append((name, "Keep", "not measured: %s" % str(e)[:80]))
                # Back to the main form for the next tool: Escape, and the
                # first answer of any question on the way.
                for _ in range(4):
                    if s.wait_status(lambda st: st.ready, 60).form == "MFrm":
                        break
                    s.key(27)
                    try:
                        s.wait_back("MFrm", answer=1, seconds=30)
                        break
                    except AssertionError:
                        continue
                else:
                    break
            print(rows[-3:], flush=True)
    print("| operation | tick gap (ms) |")
    print("|---|---|")
    for name, op, gap in rows:
        print("| %s %s | %s |" % (name, op, gap))


def layouts():
    from test_random_walk import layouts as found
    return found()


if __name__ == "__main__":
    main()
