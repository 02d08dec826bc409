"""Drives the built program end to end: its own Xvfb (with jwm), a temporary
data folder holding "resources" and the "vmreplay" marker, stub helper
programs first on PATH, and input through the replay files.

Configuration comes from the environment (CTest sets it):
  VELMORA_BIN            the program
  VELMORA_DATA_DIR       the build's data folder (its "resources" is copied)
  VELMORA_LAYOUT_RECTS   the helper that prints a layout's object rectangles
  VELMORA_EMULATOR       what runs a cross-built program and helper (may be empty)
"""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

TIMEOUT = float(os.environ.get("VELMORA_E2E_TIMEOUT", "90"))
MAIN = "Velmora_MainForm.xml"
# The layout helper's output by its arguments (see Session.rects).
_rects_printed = {}

STUB = """#!/bin/sh
printf '%s\\n' "$*" >> "{dir}/{name}.log"
{extra}
exit 0
"""


def emulated(argv):
    """The command line, behind the emulator of a cross build when there is one."""
    return os.environ.get("VELMORA_EMULATOR", "").split() + argv


def installed(program):
    return shutil.which(program) is not None


def log_blocks(log, title):
    """How many parameter blocks titled `title` the log holds."""
    return log.count("--- %s\n" % title)


def keep_when_ready(s, seconds):
    """Presses Keep until the tool has gone back to the main form (Keep does
    nothing until the tool's first result is there)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s.key("k")
        time.sleep(0.3)
        if s.wait_status(lambda st: st.ready).form == "MFrm":
            break
    s.wait_form("MFrm", 1)


def fresh_status(s, ticks=2):
    """The status once it has been written `ticks` times more: the replay
    writes it before it takes a key on the same tick, so the second one
    tells what the key did."""
    def written():
        try:
            st = os.stat(s.path("vmreplay_status"))
            return st.st_ino, st.st_mtime_ns
        except OSError:
            return None
    for _ in range(ticks):
        last = written()
        deadline = time.monotonic() + 30
        while written() == last and time.monotonic() < deadline:
            time.sleep(0.01)
    return s.wait_status(lambda st: True)


def logged_parameters(test, block, title, count):
    """The "Parameter [" lines from the log block titled `title` on, checked:
    `count` of them, none of them UNKNOWN."""
    test.assertIn("--- %s\n" % title, block)
    part = block[block.index("--- %s\n" % title):]
    params = [l for l in part.splitlines() if l.startswith("Parameter [")]
    test.assertEqual(len(params), count, part)
    test.assertTrue(all("UNKNOWN" not in l for l in params), params)
    return params


def undo_changes_view(test, s, kept=None, grab=None):
    """Presses undo on the main form and waits until the log says so and, with
    a kept view, until the screen (grabbed with `grab`) is no longer it."""
    mark = s.log()
    s.key("u")
    s.wait_form("MFrm", 1)
    deadline = time.monotonic() + 30
    while "Undo" not in s.log()[len(mark):] and time.monotonic() < deadline:
        time.sleep(0.05)
    test.assertIn("Undo", s.log()[len(mark):])
    if kept is None:
        return
    # The undone image reaches the screen with the next redraw.
    deadline = time.monotonic() + 30
    while grab(s)[2] == kept[2] and time.monotonic() < deadline:
        time.sleep(0.2)
    test.assertTrue(grab(s)[2] != kept[2], "undo left the screen as kept")


class Status:
    def __init__(self, text):
        parts = text.split(",")
        if len(parts) != 10:
            raise ValueError(text)
        self.text = text
        self.form, self.kind, self.ready = parts[0], int(parts[1]), parts[2] == "1"
        self.width, self.height = int(parts[3]), int(parts[4])
        self.button_size, self.slider_height = int(parts[5]), int(parts[6])
        # The longest gap between two ticks (ms) since the last key or click
        # was taken, the jobs completed so far and the jobs started so far (a
        # job cancelled and restarted counts once as completed, twice as
        # started).
        self.tick_gap, self.jobs, self.started = int(parts[7]), int(parts[8]), int(parts[9])

    def __repr__(self):
        return self.text


class Session:
    def __init__(self, markers=(), screen="1280x1024x24", window_manager=True, resources=True, user=None,
                 data_name="data"):
        """user: a numeric id the program runs as (uid and gid; needs root),
        owning the session's folder. data_name: the data folder's own name."""
        self.markers = markers
        self.user = user
        self.with_resources = resources
        self.screen = screen
        self.window_manager = window_manager and installed("jwm")
        self.dir = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.data = os.path.join(self.dir, data_name)
        self.stubs = os.path.join(self.dir, "stubs")
        self.server = self.wm = self.program = None
        self.env = None
        # Where the layout helper finds "resources", when not in the data folder.
        self.layout_data = None

    # --- set-up and tear-down ---------------------------------------------
    def start(self):
        os.makedirs(self.data)
        os.makedirs(self.stubs)
        if self.with_resources:
            shutil.copy(os.path.join(os.environ["VELMORA_DATA_DIR"], "resources"), self.data)
        for marker in ("vmreplay",) + tuple(self.markers):
            open(os.path.join(self.data, marker), "w").close()
        for name in ("xmessage", "xdg-open", "wmctrl", "zenity"):
            extra = ""
            if name == "zenity":
                extra = '[ -f "{d}/zenity.reply" ] && cat "{d}/zenity.reply"\n' \
                        '[ -f "{d}/zenity.status" ] && exit $(cat "{d}/zenity.status")'.format(d=self.stubs)
            path = os.path.join(self.stubs, name)
            with open(path, "w") as f:
                f.write(STUB.format(dir=self.stubs, name=name, extra=extra))
            os.chmod(path, 0o755)
        self.env = dict(os.environ)
        self.env["PATH"] = self.stubs + os.pathsep + self.env.get("PATH", "")
        self.env["HOME"] = self.dir
        self.env["TMPDIR"] = self.dir  # the program's private tracking folder goes here
        self.env.pop("VMREPLAY", None)
        self._start_x()
        self.t_exec = time.monotonic()
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        command = emulated([os.environ["VELMORA_BIN"]])
        if self.user is not None:
            for root, dirs, files in os.walk(self.dir):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.lchown(name, self.user, self.user)
            command = ["setpriv", "--reuid", str(self.user), "--regid", str(self.user), "--clear-groups"] + command
        if os.environ.get("VELMORA_WINE"):
            # A Windows program under wine: its data folder is its own folder.
            command = os.environ["VELMORA_WINE"].split() + [shutil.copy(os.environ["VELMORA_BIN"], self.data)]
        self.program = subprocess.Popen(command, cwd=self.data, env=self.env,
                                        stdout=self.stdout, stderr=self.stderr)
        return self

    def _start_x(self):
        r, w = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp"],
                                       pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        if self.window_manager:
            self.wm = subprocess.Popen(["jwm"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)

    def stop(self):
        for proc in (self.program, self.wm, self.server):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for f in ("stdout", "stderr"):
            if hasattr(self, f):
                getattr(self, f).close()
        if os.environ.get("VELMORA_E2E_KEEP"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- the replay files ---------------------------------------------------
    def path(self, name):
        return os.path.join(self.data, name)

    def status(self):
        try:
            with open(self.path("vmreplay_status")) as f:
                return Status(f.read())
        except (OSError, ValueError):
            return None

    def wait_status(self, predicate, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.status()
            if s and predicate(s):
                return s
            if self.program.poll() is not None:
                raise AssertionError("the program ended with status %d" % self.program.returncode)
            time.sleep(0.05)
        raise AssertionError("status never matched; last %r" % (self.status(),))

    def wait_form(self, form, kind=None, ready=True, timeout=TIMEOUT):
        return self.wait_status(lambda s: s.form == form and (kind is None or s.kind == kind) and
                                (not ready or s.ready), timeout)

    def _drop(self, name, data):
        tmp = self.path(name + ".part")
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, self.path(name))
        deadline = time.monotonic() + TIMEOUT
        while os.path.exists(self.path(name)) and time.monotonic() < deadline:
            if self.program.poll() is not None:
                return
            time.sleep(0.02)

    def key(self, key):
        self._drop("vmreplay_key", bytes([key]) if isinstance(key, int) else key.encode())

    def click(self, x, y, n=1):
        self._drop("vmreplay_mouse", ("%d,%d,%d" % (x, y, n)).encode())

    def rects(self, layout, highdpi=False):
        s = self.wait_status(lambda s: True)
        first_w, first_h = self.screen.split("x")[:2]
        args = [os.environ["VELMORA_LAYOUT_RECTS"], self.layout_data or self.data, layout, str(s.width), str(s.height),
                "highdpi" if highdpi else "normal", first_w, first_h]
        # The helper prints the same rectangles for the same layout and
        # window size (every session's resources are the build's own): it
        # runs once for each in a test process (a run under the sanitizers
        # costs about a CPU-second).
        key = (os.environ["VELMORA_DATA_DIR"],) + tuple(args[2:])
        out = _rects_printed.get(key)
        if out is None:
            out = subprocess.run(emulated(args), check=True, capture_output=True, text=True).stdout
            _rects_printed[key] = out
        rects = {}
        for line in out.splitlines():
            ident, x, y, w, h, kind = line.split(" ")
            rects.setdefault(ident, (int(x), int(y), int(w), int(h), int(kind)))
        return rects

    def click_id(self, layout, ident, highdpi=False):
        x, y, w, h, _ = self.rects(layout, highdpi)[ident]
        self.click(x + w // 2, y + h // 2)

    # --- what a user does ---------------------------------------------------
    def reply(self, path, status=0):
        """The next file question (zenity) answers with `path` and exit status
        `status` (1: the user cancelled)."""
        with open(os.path.join(self.stubs, "zenity.reply"), "w") as f:
            f.write(path + "\n")
        with open(os.path.join(self.stubs, "zenity.status"), "w") as f:
            f.write(str(status))

    def save_as(self, path, timeout=TIMEOUT):
        """Saves the image as `path` (a new name) through the main form's Save
        button and the stub dialog. Returns once the write has ended, which
        its "File saved" log line tells (the file appears as the write
        starts), and the main form is back."""
        saved = "File saved [%s].\n" % path
        count = self.log().count(saved)
        self.reply(path)
        self.click_id("Velmora_MainForm.xml", "BtSv")
        deadline = time.monotonic() + timeout
        while self.log().count(saved) == count:
            if self.program.poll() is not None:
                raise AssertionError("the program ended with status %d" % self.program.returncode)
            if time.monotonic() > deadline:
                raise AssertionError("never saved %s; log: %r" % (path, self.log()[-500:]))
            time.sleep(0.05)
        self.wait_form("MFrm", 1, timeout=timeout)

    def wait_back(self, form, answer=27, seconds=60, quiet=0.5):
        """Waits until `form` is up and still up and idle `quiet` seconds later.
        Any other form met on the way gets `answer`: a key, or a function of the
        status that answers it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            st = self.wait_status(lambda st: st.ready)
            if st.form == form:
                time.sleep(quiet)
                if self.wait_status(lambda st: st.ready).form == form:
                    return
                continue
            if callable(answer):
                answer(st)
            else:
                self.key(answer)
            self.wait_status(lambda st, f=st.form: st.form != f)
        raise AssertionError("the %s form never came back" % form)

    def open_sample(self, source=None, data_type=1):
        """Opens the sample star field (or the given image file) through the
        Open button; data_type is the answer to the data-type question: 1 linear
        data (tracking on), 2 linear Bayer data not white balanced, 3 a
        non-linear source, kept as it is without tracking."""
        sample = os.path.join(self.dir, "starfield.png")
        shutil.copy(source or os.path.join(os.environ["VELMORA_DATA_DIR"], "sample-starfield.png"), sample)
        self.reply(sample)
        self.wait_form("MFrm", 1)
        self.click_id(MAIN, "BtOp")
        self.wait_form("Type", 2)
        self.key(data_type)
        if data_type == 3:
            self.wait_form("Reve", 2)
            self.key(2)
            self.wait_status(lambda st: st.form != "Reve")
        else:
            self.wait_status(lambda st: st.form != "Type")
        self.wait_back("MFrm")

    def stars_into_mask(self, back, timeout=120):
        """From the mask editor's touch-up form: its generator's Stars and Go,
        then Done with the star mask; waits for the form `back` (the main
        form or the tool that handed its mask over)."""
        self.wait_form("FSE2", 1, timeout=timeout)
        self.click_id("Velmora_OrbExtract_TouchUp.xml", "BtGn")
        self.wait_form("FSEx", 1)
        self.click_id("Velmora_OrbExtract_MainForm.xml", "BtSt")
        self.click_id("Velmora_OrbExtract_MainForm.xml", "BtGo")
        self.wait_form("FSE2", 1, timeout=timeout)
        self.click_id("Velmora_OrbExtract_TouchUp.xml", "BtDn")
        self.wait_form(back, 1, timeout=timeout)

    def window(self):
        """The X id of the program's window (for xdotool), None when none is found."""
        out = subprocess.run(["xdotool", "search", "--name", "^Velmora$"], env=self.env, capture_output=True,
                             text=True).stdout.split()
        return out[0] if out else None

    def drag(self, x0, y0, x1, y1):
        """A drag with the real X pointer inside the program's window; False without xdotool."""
        if not installed("xdotool"):
            return False
        w = self.window()
        if not w:
            return False
        steps = [["mousemove", "--window", w, str(x0), str(y0)], ["mousedown", "1"]]
        for k in range(1, 6):
            steps.append(["mousemove", "--window", w, str(x0 + (x1 - x0) * k // 5), str(y0 + (y1 - y0) * k // 5)])
        steps.append(["mouseup", "1"])
        for step in steps:
            subprocess.run(["xdotool"] + step, env=self.env, check=True)
            time.sleep(0.15)
        return True

    def first_job_gap(self, act, timeout=TIMEOUT):
        """The longest gap between two ticks (ms) from `act` (a key or click
        that starts a tool) until the first job it starts has completed."""
        jobs = self.wait_status(lambda st: True).jobs
        act()
        return self.wait_status(lambda st: st.jobs > jobs and st.ready, timeout).tick_gap

    def limit_memory(self, room):
        """Limits the program's address space to what it holds now and `room`
        bytes more (None lifts the limit); returns the room it had."""
        import resource
        if room is None:
            resource.prlimit(self.program.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            return None
        with open("/proc/%d/status" % self.program.pid) as f:
            held = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
        resource.prlimit(self.program.pid, resource.RLIMIT_AS, (held + room, resource.RLIM_INFINITY))
        return held

    def pin(self, cpus):
        """Every thread of the program to the processors `cpus` (a thread it
        starts later inherits the set of the one that starts it)."""
        for task in os.listdir("/proc/%d/task" % self.program.pid):
            with contextlib.suppress(OSError):  # a thread that has just ended
                os.sched_setaffinity(int(task), cpus)

    @contextlib.contextmanager
    def held_to_one_processor(self):
        """The program on one of the test's processors while the block runs: a
        job that takes a fifth of a second on fifteen cores takes seconds, long
        enough to act in while it runs however many cores the machine has."""
        cpus = os.sched_getaffinity(0)
        self.pin({max(cpus)})
        try:
            yield
        finally:
            self.pin(cpus)

    def wait_exit(self, timeout=TIMEOUT):
        return self.program.wait(timeout)

    def output(self):
        """What the program has written to standard output so far."""
        self.stdout.flush()
        with open(os.path.join(self.dir, "stdout.txt"), errors="replace") as f:
            return f.read()

    def log(self):
        try:
            with open(self.path("Velmora.log")) as f:
                return f.read()
        except OSError:
            return ""

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.program.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
