"""Measures, on a 24-megapixel 16-bit RGB TIFF opened as linear data, the
longest gap between two ticks of the window's thread (the replay status's
tick gap) while each tool's Keep, the main form's Undo and Redo after it,
and Mirror H and Mirror V run. Each tool is launched from the main form,
any question on the way answered with its first button, its first result
(Do where the tool has one) awaited, then Keep pressed once. Prints one
table row per operation; a tool that does not reach Keep within the time
allowed is listed as such.

--stars opens a field of a few hundred stars instead (without tracking)
and makes its star mask with the mask editor's generator first, for the
tools that work on masked stars (Heal, Round, Synth).

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_LAYOUT_RECTS=... python3 tests/e2e/measure_keep.py [--untracked|--stars] [button ...]
"""
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402
from measure_files import W, H, write_tiff  # noqa: E402

MAIN = "Velmora_MainForm.xml"
JOB_SECONDS = 240
# The main form's tool buttons by name, in the order they are measured.
TOOLS = [("Wipe", "BtSW"), ("AutoDev", "BtAD"), ("Develop", "BtSU"), ("Contrast", "BtSC"), ("HDR", "BtSB"),
         ("Color", "BtCo"), ("Rotate", "BtRt"), ("Crop", "BSCr"), ("Bin", "BSBi"), ("Lens", "BSLe"),
         ("Entropy", "BtBS"), ("Boost", "BSBo"), ("Life", "Bt3D"), ("Flux", "BtFF"),
         ("Sharp", "BtSh"), ("Decon", "BtDe"), ("Layer", "BtLy"), ("Shrink", "BShr"),
         ("Heal", "BtHe"), ("Round", "BtRn"), ("Stereo", "BtSS"), ("Synth", "BtSy"), ("Mask", "BtMs"),
         ("Grain removal", "BCon"), ("Grain equalization", "BCon")]
# The tools launched through a question of the main form: the button pressed
# there, by the question's form id.
LAUNCH_ANSWERS = {"Grain removal": {"Nois": 1}, "Grain equalization": {"Nois": 2}}


# The button pressed in a question, by its form id, where it is not the first:
# the ones that keep the mask as it is (the star-mask question's last, fractal
# flux's empty- and full-mask questions' second; the first ones lead into the
# mask editor).
ANSWERS = {"Star": 4, "Mask": 2, "Full": 2}
PSF = "Velmora_OrbGen_MainForm.xml"
STARS = 300


def write_star_field(path):
    """The TIFF of write_tiff with a dim noisy background (about 5 % of full
    scale) and STARS Gaussian stars at places fixed by a seed."""
    write_tiff(path)
    with open(path, "r+b") as f:
        f.seek(0, os.SEEK_END)
        data_at = f.tell() - W * H * 6
        f.seek(data_at)
        data = bytearray(f.read())
        data[1::2] = bytes([12]) * (len(data) // 2)
        seed = 11
        for _ in range(STARS):
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            cx = 20 + seed % (W - 40)
            seed = (seed * 1103515245 + 12345) & 0x7fffffff
            cy = 20 + seed % (H - 40)
            peak = 20000 + seed % 40000
            for dy in range(-7, 8):
                for dx in range(-7, 8):
                    v = int(peak * math.exp(-(dx * dx + dy * dy) / (2 * 1.8 * 1.8)))
                    if v < 64:
                        continue
                    at = ((cy + dy) * W + cx + dx) * 6
                    for c in range(3):
                        old = data[at + 2 * c] | data[at + 2 * c + 1] << 8
                        new = min(65535, old + v)
                        data[at + 2 * c], data[at + 2 * c + 1] = new & 255, new >> 8
        f.seek(data_at)
        f.write(data)


def make_star_mask(s):
    """The main form's Mask, the generator's Stars, back to the main form."""
    s.click_id(MAIN, "BtMs")
    s.stars_into_mask("MFrm", timeout=JOB_SECONDS)
    idle(s)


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


def answer_questions(s, answers=None):
    """Answers questions until a form is up, each with the button `answers`
    or ANSWERS names for its form id, or else its first; the form's id, or
    None for the main form."""
    for _ in range(12):
        st = idle(s)
        if st.form == "Prog":
            # A job's progress popup: its end is awaited, not answered.
            s.wait_status(lambda now: now.form != "Prog", JOB_SECONDS)
            continue
        if st.kind == 2:
            s.key(dict(ANSWERS, **(answers or {})).get(st.form, 1))
            s.wait_status(lambda now, f=st.form: now.form != f or not now.ready, 30)
            continue
        return None if st.form == "MFrm" else st.form
    return None


def into_tool(s, button, answers=None):
    """Launches the tool and answers questions as answer_questions does; the
    tool's form id, or None when it came back to the main form. A set-up
    form (one with Go) is passed with Go; Boost gets a colour picked in the
    middle of its view."""
    s.click_id(MAIN, button)
    s.wait_status(lambda st: st.form != "MFrm" or not st.ready, 30)
    form = answer_questions(s, answers)
    rects = s.rects(layouts()[form]) if form in layouts() else {}
    if "BtGo" in rects:
        s.click_id(layouts()[form], "BtGo")
        s.wait_status(lambda st: st.form != form or not st.ready, 60)
        form = answer_questions(s)
        rects = s.rects(layouts()[form]) if form in layouts() else {}
    if "BtUs" in rects and form == "FSGn":
        # Synth's PSF generator: Use renders the PSF and opens the synthesis.
        s.click_id(PSF, "BtUs")
        s.wait_status(lambda st: st.form != form or not st.ready, 60)
        form = answer_questions(s)
    if button == "BSBo" and "VwSW" in rects:
        x, y, w, h, _ = rects["VwSW"]
        s.click(x + w // 2, y + h // 2)
        idle(s)
    return form


def main():
    # Heal, Round, Stereo and Synth take an image without tracking:
    # --untracked opens the field as a non-linear source.
    stars = "--stars" in sys.argv[1:]
    untracked = stars or "--untracked" in sys.argv[1:]
    wanted = set(sys.argv[1:]) - {"--untracked", "--stars"}
    rows = []
    with Session() as s:
        s.wait_form("MFrm", 1)
        source = os.path.join(s.dir, "big.tiff")
        (write_star_field if stars else write_tiff)(source)
        s.open_sample(source, data_type=3 if untracked else 1)
        idle(s)
        if stars:
            t0 = time.monotonic()
            make_star_mask(s)
            print("star mask: %.1f s" % (time.monotonic() - t0), flush=True)
        for name, button in (("Mirror H", "BtMH"), ("Mirror V", "BtMV")):
            rows.append((name, "", gap_of(s, lambda b=button: s.click_id(MAIN, b))))
        for name, button in TOOLS:
            if wanted and button not in wanted and name not in wanted:
                continue
            try:
                form = into_tool(s, button, LAUNCH_ANSWERS.get(name))
                if not form:
                    rows.append((name, "Keep", "not launched"))
                    continue
                buttons = s.rects(layouts()[form]) if form in layouts() else {}
                if "BtDo" in buttons:
                    s.key("d")
                    idle(s)
                # The "k" key presses a form's "Keep"; a form whose button
                # reads "Done" (Boost, the mask editor that fractal flux
                # extraction hands its mask to) gets a click on it.
                if "BtKp" not in buttons and "BtDn" in buttons:
                    keep = gap_of(s, lambda: s.click_id(layouts()[form], "BtDn"))
                else:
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
