"""The program on a 24-megapixel image (a random 16-bit RGB TIFF, opened as
linear data with tracking on), driven through its input replay:

  pace    for each tool on the main form: the longest gap between two ticks
          of the main applet from the press of its button until its first
          job has completed, less the loop thread's wait for a processor
          (required under 250 ms; "no job" for a tool that
          waits for a Do or Next); first the rows "open" (from the press of
          Open until the dataset question of the 24-megapixel TIFF is up with
          the image drawn) and "save" (from the press of Save, as TIFF, until
          the write has ended and the main form is back) and "mirror" (from
          the press of the left-right mirror on the image opened with tracking
          until the image, its mask, the undo image and the tracking slots
          are mirrored and the main form is back, with the time it took; the
          main applet ticks every 100 ms, so no gap is shorter);
  memory  for each tool: the same launch with the program's address space
          limited to what it holds and ROOM more (default 1 GiB, as a small
          machine would give it): the tool completes its first job, refuses
          with a popup, or the program is killed (a failure).

Run it under the machine-wide lock (it takes several GB):

    VELMORA_BIN=build/linux64/data/velmora VELMORA_DATA_DIR=build/linux64/data \\
    VELMORA_LAYOUT_RECTS=build/linux64/tests/velmora_layout_rects \\
    flock /tmp/velmora-bench.lock python3 bench/memory_and_pace.py [pace|memory|both] [open save mirror BtRt BSBi ...]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e_session import Session  # noqa: E402
from measure_files import H, W, write_tiff  # noqa: E402

MAIN = "Velmora_MainForm.xml"
ESC = 27
PACE_MS = 250
ROOM = int(float(os.environ.get("ROOM_GB", "1")) * (1 << 30))
# The tools of the main form usable with tracking on, then those that need it off.
TRACKING_ON = ["BtRt", "BSBi", "BSCr", "BSLe", "BtAD", "BtSB", "BtSC", "BtSU", "BtSW", "BtCo", "BShr", "Bt3D",
               "BtBS", "BSBo", "BtDe", "BtFF", "BtSh"]
TRACKING_OFF = ["BtHe", "BtRn", "BtSy", "BtSS"]
JOB_SECONDS = 900
for name in ("VELMORA_BIN", "VELMORA_DATA_DIR", "VELMORA_LAYOUT_RECTS"):
    os.environ[name] = os.path.abspath(os.environ[name])  # the program starts in its own data folder


def start(tracking):
    s = Session().start()
    source = os.path.join(s.dir, "big.tiff")
    write_tiff(source)
    s.open_sample(source, data_type=1 if tracking else 3)
    return s


def launch(s, button):
    """Presses the tool's button; returns (outcome, longest tick gap in ms)."""
    jobs = s.wait_status(lambda st: True).jobs
    s.click_id(MAIN, button)
    st = s.wait_status(lambda st: st.form != "MFrm" or st.jobs > jobs, JOB_SECONDS)
    if st.kind == 2 and st.jobs == jobs:
        return "popup", st.tick_gap
    idle_since = None
    deadline = time.monotonic() + JOB_SECONDS
    while time.monotonic() < deadline:
        # The status file outlives the program: a program that ended is seen here.
        if s.program.poll() is not None:
            raise AssertionError("the program ended with status %d" % s.program.returncode)
        st = s.wait_status(lambda st: True)
        if st.jobs > jobs and st.ready:
            return "job", st.tick_gap
        if st.kind == 2:
            return "popup", st.tick_gap
        if st.ready:
            idle_since = idle_since or time.monotonic()
            if time.monotonic() - idle_since > 3:
                return "no job", st.tick_gap
        else:
            idle_since = None
        time.sleep(0.05)
    return "timeout", s.wait_status(lambda st: True).tick_gap


def last_answer(s, st):
    """Gives a question its last answer: the highest answer key it takes."""
    for key in (4, 3, 2, 1):
        s.key(key)
        try:
            s.wait_status(lambda now: now.form != st.form, 5)
            return
        except AssertionError:
            continue


def back(s):
    """Back to the main form: Escape for every form and question on the way.
    Escape on a question without a Cancel (the mask questions) asks whether to
    close the program instead; that question gets its Cancel, and the one it
    came from its last answer from then on."""
    no_cancel, previous = set(), [None]

    def answer(st):
        if st.form == "Clos":
            s.key(2)
            no_cancel.add(previous[0])
        elif st.kind == 2 and st.form in no_cancel:
            last_answer(s, st)
        else:
            s.key(ESC)
        previous[0] = st.form

    s.wait_back("MFrm", answer=answer, seconds=JOB_SECONDS)


def open_and_save():
    """The rows "open" and "save": (name, longest tick gap in ms) each."""
    s = Session().start()
    try:
        source = os.path.join(s.dir, "big.tiff")
        write_tiff(source)
        s.reply(source)
        s.wait_form("MFrm", 1)
        s.click_id(MAIN, "BtOp")
        open_gap = s.wait_form("Type", 2, timeout=JOB_SECONDS).tick_gap
        s.key(1)  # "Linear"
        s.wait_status(lambda st: st.form != "Type")
        back(s)
        target = os.path.join(s.dir, "saved.tiff")
        s.reply(target)
        s.click_id(MAIN, "BtSv")
        # The log line follows the write, on the window's thread or at the end of its job.
        save_gap = s.wait_status(lambda st: st.ready and st.form == "MFrm" and "File saved [%s]" % target in s.log(),
                                 JOB_SECONDS).tick_gap
    finally:
        s.stop()
    return [("open", open_gap), ("save", save_gap)]


def mirror():
    """The row "mirror": (longest tick gap in ms, seconds until done)."""
    s = start(True)
    try:
        back(s)
        before = s.wait_status(lambda st: True)
        status = s.path("vmreplay_status")
        ticks = set()

        def done(st):
            # A mirror on the window's thread ends within the tick that takes
            # the press: a few fresh ticks after it, idle, have seen it.
            # As a job it is done once that job has completed.
            if st.started > before.started:
                return st.jobs > before.jobs and st.ready and st.form == "MFrm"
            if st.ready:
                ticks.add(os.stat(status).st_mtime_ns)
            return len(ticks) > 5

        t0 = time.monotonic()
        s.click_id(MAIN, "BtMH")
        ticks.add(os.stat(status).st_mtime_ns)
        st = s.wait_status(done, JOB_SECONDS)
        return st.tick_gap, time.monotonic() - t0
    finally:
        s.stop()


def run(mode, buttons):
    failures = []
    if mode in ("pace", "both") and (not buttons or buttons & {"open", "save"}):
        for name, gap in open_and_save():
            if buttons and name not in buttons:
                continue
            ok = gap < PACE_MS
            print("pace   %-5s %-8s longest tick gap %6d ms %s" % (name, "job", gap, "" if ok else "TOO LONG"))
            sys.stdout.flush()
            if not ok:
                failures.append(name)
    if mode in ("pace", "both") and (not buttons or "mirror" in buttons):
        gap, seconds = mirror()
        ok = gap < PACE_MS
        print("pace   %-5s %-8s longest tick gap %6d ms %s(done in %.1f s)" % ("mirror", "job", gap,
                                                                              "" if ok else "TOO LONG ", seconds))
        sys.stdout.flush()
        if not ok:
            failures.append("mirror")
    for tracking, tools in ((True, TRACKING_ON), (False, TRACKING_OFF)):
        tools = [b for b in tools if not buttons or b in buttons]
        if not tools:
            continue
        s = start(tracking)
        try:
            for button in tools:
                if mode in ("pace", "both"):
                    outcome, gap = launch(s, button)
                    ok = outcome != "job" or gap < PACE_MS
                    print("pace   %-5s %-8s longest tick gap %6d ms %s" % (button, outcome, gap, "" if ok else "TOO LONG"))
                    sys.stdout.flush()
                    if not ok:
                        failures.append(button)
                    back(s)
                if mode in ("memory", "both"):
                    held = s.limit_memory(ROOM)
                    try:
                        outcome, _ = launch(s, button)
                    except AssertionError as e:
                        outcome = "KILLED (%s)" % e
                    if s.program.poll() is not None:
                        print("memory %-5s KILLED with status %d" % (button, s.program.returncode))
                        failures.append(button)
                        s.stop()
                        s = start(tracking)
                        continue
                    s.limit_memory(None)
                    print("memory %-5s %-8s (address space %.2f GiB + %.2f GiB)" % (button, outcome, held / 2**30,
                                                                                   ROOM / 2**30))
                    sys.stdout.flush()
                    back(s)
        finally:
            s.stop()
    print("%d x %d: %s" % (W, H, "all within" if not failures else "failed: " + " ".join(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    mode = args.pop(0) if args and args[0] in ("pace", "memory", "both") else "both"
    sys.exit(run(mode, set(args)))
