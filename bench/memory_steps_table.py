"""Each tool's launch and Keep, and the main form's steps, on the 24-megapixel
TIFF (random 16-bit RGB) under an address-space limit set on the running
program (as prlimit --as --pid does): what it holds at the step plus some
room, counted in images of 576 MB (three planes of 64-bit samples); and, for
the heaviest tools, under a limit of 3 GB set before the TIFF is opened (as
ulimit -v sets one). Every tool reachable from the main form has a session of
its own: the TIFF opened (linear data with tracking on, or a non-linear
source without tracking for the tools that want tracking off), the tool's
launch at each launch room, then the tool opened with room and its Keep at
each Keep room; at the end, with the limit lifted, the image is saved as a
TIFF, which tells that the program lived on with its image.

Printed per row: the step, the room, what came up once the program was idle
again (the tool's form, the main form, the "Not enough memory" refusal and
what is under it once it is closed), whether a tool's step changed the image
(its parameters reach the log) and whether the program lived; per session,
whether the image was still whole (the saved TIFF's size).

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    flock /tmp/velmora-bench.lock python3 bench/memory_steps_table.py [name ...]

Names: the tools below, "steps" (Mirror, Undo, Redo, Restore, Track off,
Open, Save) and "ulimit" (the 3 GB starts). VELMORA_SHOTS=<folder> keeps a
screenshot of each refusal. One session at a time: each takes up to the
limit it runs under, about 6 GB.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import write_tiff, W, H  # noqa: E402
from memory_and_pace import back  # noqa: E402
from memory_table import settle  # noqa: E402

MAIN = "Velmora_MainForm.xml"
IMAGE = 576 << 20
GB = 1 << 30
ESC = 27
LINEAR, NONLINEAR = 1, 3  # answers to the data-type question: tracking on, tracking off


def L(name):
    return "Velmora_Orb%s_MainForm.xml" % name


# name: (the data type it is opened as, the presses that open the tool (the
# last one is the launch), its form, the presses before Keep, the Keep press
# or None). A press is (layout, button id) or a key (a popup's answer).
TOOLS = {
    "Lens": (LINEAR, [(MAIN, "BSLe")], "FSLe", [], (L("Lens"), "BtKp")),
    "Develop": (LINEAR, [(MAIN, "BtSU")], "FSCu", [], (L("Curve"), "BtKp")),
    "AutoDev": (LINEAR, [(MAIN, "BtAD")], "FSAD", [], (L("Autodev"), "BtKp")),
    "Rotate": (LINEAR, [(MAIN, "BtRt")], "FSRo", [(L("Rotate"), "Bt90")], (L("Rotate"), "BtKp")),
    "Bin": (LINEAR, [(MAIN, "BSBi")], "FSBi", [(L("Bin"), "Bt50")], (L("Bin"), "BtKp")),
    "Crop": (LINEAR, [(MAIN, "BSCr")], "FSCr", [(L("Crop"), "BtP0")], (L("Crop"), "BtKp")),
    "Contrast": (LINEAR, [(MAIN, "BtSC")], "FmSC", [(L("Contrast"), "BtDo")], (L("Contrast"), "BtKp")),
    "Wipe": (LINEAR, [(MAIN, "BtSW")], "FmSW", [], (L("Wipe"), "BtKp")),
    "HDR": (LINEAR, [(MAIN, "BtSB")], "FmSB", [], (L("Bright"), "BtKp")),
    "Sharp": (LINEAR, [(MAIN, "BtSh"), ("Velmora_OrbSharp_Setup.xml", "BtGo")], "FSWS", [], (L("Sharp"), "BtKp")),
    "Decon": (LINEAR, [(MAIN, "BtDe")], "FmDe", [], (L("Decon"), "BtKp")),
    "Color": (LINEAR, [(MAIN, "BtCo")], "FSCo", [], (L("Color"), "BtKp")),
    "Entropy": (LINEAR, [(MAIN, "BtBS")], "FSB2", [(L("Boost2"), "BtDo")], (L("Boost2"), "BtKp")),
    "Life": (LINEAR, [(MAIN, "Bt3D")], "Fm3D", [], (L("Life"), "BtKp")),
    "Flux": (LINEAR, [(MAIN, "BtFF"), ("Velmora_OrbFrac_Setup.xml", "BtGo")], "FSSF", [], (L("Frac"), "BtKp")),
    "Layer": (NONLINEAR, [(MAIN, "BtLy")], "FSLy", [], (L("Layer"), "BtKp")),
    "Boost": (LINEAR, [(MAIN, "BSBo")], "FSBo", [], (L("Boost"), "BtDn")),
    "Shrink": (LINEAR, [(MAIN, "BShr")], "FShr", [], (L("Shrink"), "BtKp")),
    "LRGB": (LINEAR, [(MAIN, "BtLR")], "FSLR", [], None),
    "Heal": (NONLINEAR, [(MAIN, "BtHe")], "FmHe", [], (L("Heal"), "BtKp")),
    "Repair": (NONLINEAR, [(MAIN, "BtRn")], "FSRn", [(L("Round"), "BtDo")], (L("Round"), "BtKp")),
    "Stereo": (NONLINEAR, [(MAIN, "BtSS")], "FSSS", [], (L("Stereo"), "BtKp")),
    "PSF": (NONLINEAR, [(MAIN, "BtSy")], "FSGn", [], (L("Gen"), "BtUs")),
    "Synth": (NONLINEAR, [(MAIN, "BtSy"), (L("Gen"), "BtUs")], "FmSy", [(L("Synth"), "BtDo")], (L("Synth"), "BtKp")),
    "Wavelet": (LINEAR, [(MAIN, "BCon"), 1, ("Velmora_OrbWavelet_Setup.xml", "BtGo")], "FSWv", [],
                (L("Wavelet"), "BtKp")),
    "Denoise": (LINEAR, [(MAIN, "BCon"), 2], "FSDv", [], (L("Denoise2"), "BtKp")),
    "Mask": (LINEAR, [(MAIN, "BtMs")], "FSE2", [("Velmora_OrbExtract_TouchUp.xml", "BtIn")],
             ("Velmora_OrbExtract_TouchUp.xml", "BtDn")),
    "Extract": (LINEAR, [(MAIN, "BtMs"), ("Velmora_OrbExtract_TouchUp.xml", "BtGn")], "FSEx", [],
                (L("Extract"), "BtGo")),
}
LAUNCH_ROOMS = [1, 3]
KEEP_ROOMS = [0.25, 1]
STEP_ROOMS = [0.25, 1]
ULIMIT_TOOLS = ["Lens", "Develop", "AutoDev", "Wipe", "Decon", "Life", "Stereo", "HDR", "Denoise", "Sharp"]
STEPS = ["Mirror", "Undo", "Redo", "Restore", "Track off", "Open", "Save"]


def shot(s, name):
    folder = os.environ.get("VELMORA_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name.replace(" ", "_") + ".png")
    xwd = subprocess.run(["xwd", "-root", "-silent"], env=s.env, capture_output=True, timeout=60)
    subprocess.run(["/usr/bin/convert", "xwd:-", path], input=xwd.stdout, timeout=60)


# The refusals: "Not enough memory" and Super Structure's "Image Too Large".
REFUSALS = ("0000", "Imag")
# Questions a tool asks as it opens, and the answer given: deconvolution's
# and sharpening's star mask ("Keep mask as-is"), fractal flux's full mask
# ("Keep Mask"), Layer's screen stretch ("Ok").
QUESTIONS = {"Star": 4, "Full": 2, "Scre": 1}


def answered(s, st):
    """The settled status once the questions a tool asks as it opens are answered."""
    while st is not None and st.kind == 2 and st.form in QUESTIONS:
        s.key(QUESTIONS[st.form])
        s.wait_status(lambda now, f=st.form: now.form != f)
        st = settle(s)
    return st


def describe(s, st, name):
    """What is up: a refusal is closed and what was under it named too."""
    st = answered(s, st)
    if st is None:
        return "ENDED with status %s" % s.program.returncode
    if st.kind == 2 and st.form in REFUSALS:
        shot(s, name)
        s.key(ESC)
        under = answered(s, settle(s))
        return "refused (%s), then %s" % (st.form, under.form if under else
                                          "ENDED with status %s" % s.program.returncode)
    return st.form


def press(s, what):
    if isinstance(what, int):
        s.wait_status(lambda st: st.kind == 2 and st.ready)
        s.key(what)
    else:
        s.click_id(*what)


def opened(s, data_type):
    path = os.path.join(s.dir, "big.tiff")
    write_tiff(path)
    s.reply(path)
    s.click_id(MAIN, "BtOp")
    s.wait_form("Type", 2, timeout=300)
    s.key(data_type)
    if data_type == NONLINEAR:
        s.wait_form("Reve", 2, timeout=300)
        s.key(2)
    s.wait_status(lambda st: st.form not in ("Type", "Reve"))
    back(s)
    settle(s)


def leave(s):
    """Back to the main form; Synth, which has no Cancel, through "Back to PSF"."""
    st = s.status()
    if st and st.form == "FmSy":
        s.click_id(L("Synth"), "BtGn")
        s.wait_status(lambda now: now.form != "FmSy")
    back(s)


def report(name, stage, room, outcome, changed, s):
    print("%-9s %-8s %6s  %-34s %-9s %s" % (name, stage, room, outcome, changed,
                                           "lives" if s.program.poll() is None else "ENDED"))
    sys.stdout.flush()


def lives_with_image(s, name):
    """With the limit lifted and back on the main form, the image saved as a
    TIFF: its size tells the image is there and whole."""
    if s.program.poll() is not None:
        print("%-9s image    %6s  %s" % (name, "", "gone (the program ended)"))
        return
    s.limit_memory(None)
    leave(s)
    target = os.path.join(s.dir, "check.tiff")
    s.save_as(target, timeout=300)
    size = os.path.getsize(target)
    print("%-9s image    %6s  saved as TIFF, %d bytes (%s)" % (name, "", size,
                                                                "whole" if size >= W * H * 6 else "NOT whole"))
    sys.stdout.flush()


def changed_since(s, log, alive):
    return ("changed" if "--- " in s.log()[log:] else "unchanged") if alive else ""


def limited_press(s, name, stage, room, what, log):
    """One row: the press made with `room` images of room, its outcome
    reported; whether the program lives."""
    s.limit_memory(int(room * IMAGE))
    press(s, what)
    outcome = describe(s, settle(s), "%s-%s-%s" % (name, stage, room))
    alive = s.program.poll() is None
    report(name, stage, room, outcome, changed_since(s, log, alive), s)
    return alive


def tool_session(name):
    data_type, launch, form, before_keep, keep = TOOLS[name]
    s = Session().start()
    try:
        s.wait_form("MFrm", 1)
        opened(s, data_type)
        for room in LAUNCH_ROOMS:
            log = len(s.log())
            for step in launch[:-1]:
                press(s, step)
                answered(s, settle(s))
            if not limited_press(s, name, "launch", room, launch[-1], log):
                return
            s.limit_memory(None)
            leave(s)
        if keep is None:
            return
        for room in KEEP_ROOMS:
            if s.status().form != form:
                for step in launch:
                    press(s, step)
                    answered(s, settle(s))
                if s.status().form != form:
                    report(name, "Keep", room, "the tool did not open: " + s.status().form, "", s)
                    leave(s)
                    continue
                for step in before_keep:
                    press(s, step)
                    settle(s)
            log = len(s.log())
            if not limited_press(s, name, "Keep", room, keep, log):
                return
            s.limit_memory(None)
            st = settle(s)
            if st and st.form not in (form, "MFrm"):
                leave(s)
    finally:
        try:
            lives_with_image(s, name)
        finally:
            s.stop()


def ulimit_session(name):
    """The program under a 3 GB address-space limit from before the open: the
    TIFF opened, the tool launched and, when it opened, its Keep."""
    data_type, launch, form, before_keep, keep = TOOLS[name]
    s = Session().start()
    try:
        s.wait_form("MFrm", 1)
        import resource
        resource.prlimit(s.program.pid, resource.RLIMIT_AS, (3 * GB, resource.RLIM_INFINITY))
        opened(s, data_type)
        log = len(s.log())
        for step in launch:
            press(s, step)
            st = answered(s, settle(s))
            if st is None or st.form in REFUSALS:
                break
        outcome = describe(s, st, "%s-ulimit-launch" % name)
        alive = s.program.poll() is None
        report(name, "3GB lnch", "", outcome, changed_since(s, log, alive), s)
        if alive and outcome == form and keep:
            for step in before_keep:
                press(s, step)
                settle(s)
            log = len(s.log())
            press(s, keep)
            outcome = describe(s, settle(s), "%s-ulimit-Keep" % name)
            alive = s.program.poll() is None
            report(name, "3GB Keep", "", outcome, changed_since(s, log, alive), s)
    finally:
        try:
            lives_with_image(s, name)
        finally:
            s.stop()


def step_session(name, room):
    s = Session().start()
    try:
        s.wait_form("MFrm", 1)
        if name == "Open":
            path = os.path.join(s.dir, "big.tiff")
            write_tiff(path)
            s.limit_memory(int(room * IMAGE))
            s.reply(path)
            s.click_id(MAIN, "BtOp")
            report(name, "step", room, describe(s, settle(s), "Open-%s" % room), "", s)
            return
        opened(s, LINEAR)
        if name == "Save":
            s.limit_memory(int(room * IMAGE))
            s.reply(os.path.join(s.dir, "saved.png"))
            s.click_id(MAIN, "BtSv")
        elif name == "Restore":
            s.limit_memory(int(room * IMAGE))
            s.click_id(MAIN, "BTrU")
            press(s, 1)  # "Original"
        elif name == "Track off":
            s.limit_memory(int(room * IMAGE))
            s.click_id(MAIN, "BCon")
            press(s, 3)  # "No noise reduction"
        else:
            # Undo needs a step to undo, Redo an undone one, made with room.
            for earlier in {"Mirror": [], "Undo": ["BtMH"], "Redo": ["BtMH", "BtUn"]}[name]:
                s.click_id(MAIN, earlier)
                settle(s)
            s.limit_memory(int(room * IMAGE))
            s.click_id(MAIN, "BtMH" if name == "Mirror" else "BtUn")
        report(name, "step", room, describe(s, settle(s), "%s-%s" % (name, room)), "", s)
    finally:
        try:
            if name != "Open" or s.program.poll() is not None:
                lives_with_image(s, "%s %s" % (name, room))
        finally:
            s.stop()


def main():
    for name in ("VELMORA_BIN", "VELMORA_DATA_DIR", "VELMORA_LAYOUT_RECTS"):
        os.environ[name] = os.path.abspath(os.environ[name])
    names = sys.argv[1:] or list(TOOLS) + ["steps", "ulimit"]
    for name in names:
        started = time.monotonic()
        try:
            run(name)
        except AssertionError as e:  # a form that never came: the row says so, the run goes on
            print("%-9s FAILED   %6s  %s" % (name, "", e))
        print("# %s: %.0f s" % (name, time.monotonic() - started))
        sys.stdout.flush()


def run(name):
    if name in TOOLS:
        tool_session(name)
    elif name == "steps":
        for step in STEPS:
            for room in STEP_ROOMS:
                step_session(step, room)
    elif name in STEPS:
        for room in STEP_ROOMS:
            step_session(name, room)
    elif name == "ulimit":
        for tool in ULIMIT_TOOLS:
            ulimit_session(tool)
    elif name.startswith("ulimit:"):
        ulimit_session(name.split(":", 1)[1])
    else:
        sys.exit("unknown name %s" % name)


if __name__ == "__main__":
    main()
