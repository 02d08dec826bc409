"""What the program shows: its window's or the whole screen's pixels read with
xwd, the program's own screenshots (its "x" key), and keeping pictures for a
person to look at where VELMORA_E2E_SHOTS names a folder."""
import glob
import os
import shutil
import struct
import subprocess
import time


def shots_folder():
    """The folder named by VELMORA_E2E_SHOTS (made if missing), or None."""
    folder = os.environ.get("VELMORA_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
    return folder


def keep_file(path, name):
    """Copies a file into the shots folder as `name`, if there is one."""
    folder = shots_folder()
    if folder:
        shutil.copy(path, os.path.join(folder, name))


def keep_xwd(raw, name):
    """Keeps an xwd dump as `name`.png in the shots folder, if there is one."""
    folder = shots_folder()
    if folder:
        subprocess.run(["/usr/bin/convert", "xwd:-", os.path.join(folder, name + ".png")], input=raw, check=True)


def keep_xwd_rows(shot, name):
    """Keeps a window grab (as grab() gives it) as `name`.png in the shots
    folder, if there is one."""
    folder = shots_folder()
    if folder:
        w, h, rows = shot
        ppm = b"P6\n%d %d\n255\n" % (w, h) + b"".join(
            bytes(v for p in range(w) for v in (r[4 * p + 2], r[4 * p + 1], r[4 * p])) for r in rows)
        subprocess.run(["/usr/bin/convert", "ppm:-", os.path.join(folder, name + ".png")], input=ppm, check=True)


def _xwd(s, *target):
    return subprocess.run(["xwd", "-silent", *target], env=s.env, capture_output=True, check=True).stdout


def grab(s, name=None):
    """The program window's pixels as (width, height, rows of 4-byte pixels);
    kept as `name`.png when a name is given."""
    raw = _xwd(s, "-name", "Velmora")
    header_size, _, _, _, width, height = struct.unpack(">6I", raw[:24])
    bytes_per_line = struct.unpack(">I", raw[48:52])[0]
    ncolors = struct.unpack(">I", raw[76:80])[0]
    start = header_size + ncolors * 12
    rows = [raw[start + y * bytes_per_line:start + y * bytes_per_line + width * 4] for y in range(height)]
    if name:
        keep_xwd(raw, name)
    return width, height, rows


def region(shot, rect):
    """The bytes of a layout rectangle (x, y, w, h, kind) in a window grab."""
    x, y, w, h, _ = rect
    return b"".join(shot[2][yy][x * 4:(x + w) * 4] for yy in range(y, y + h))


def settled_view(s, form, rect, quiet=1.5, seconds=60):
    """Waits until `form` is ready and its view in `rect` has not changed for
    `quiet` seconds (a mask overlay blinks for a while after a form opens);
    returns that part of the window."""
    s.wait_form(form, 1)
    seen = region(grab(s), rect)
    since = time.monotonic()
    deadline = since + seconds
    while time.monotonic() < deadline:
        time.sleep(0.25)
        s.wait_form(form, 1)
        now = region(grab(s), rect)
        if now != seen:
            seen, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return seen


def grab_screen(s, name=None):
    """The whole screen as (width, height, RGB bytes); kept as `name`.png when
    a name is given."""
    raw = _xwd(s, "-root")
    if name:
        keep_xwd(raw, name)
    ppm = subprocess.run(["/usr/bin/convert", "xwd:-", "ppm:-"], input=raw, capture_output=True, check=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum; comments skipped
        end = ppm.index(b"\n", pos)
        line = ppm[pos:end].split(b"#", 1)[0]
        fields += line.split()
        pos = end + 1
    return int(fields[1]), int(fields[2]), ppm[pos:]


def keep_screen(s, name):
    """Keeps the whole screen as `name`.png in the shots folder, if there is one."""
    if shots_folder():
        keep_xwd(_xwd(s, "-root"), name)


def region_differs(a, b, rect):
    """How many samples of the middle of `rect` differ by more than 2 between
    two screen grabs (every fourth row)."""
    w = a[0]
    x, y, rw, rh, _ = rect
    changed = 0
    for row in range(y + rh // 4, y + 3 * rh // 4, 4):
        o = (row * w + x + rw // 4) * 3
        n = (rw // 2) * 3
        changed += sum(1 for p, q in zip(a[2][o:o + n], b[2][o:o + n]) if abs(p - q) > 2)
    return changed


def program_screenshot(s, name=None, timeout=30):
    """Saves the window through the program's own key ("x"), closes the note
    that reports the file and waits for the form that was up; returns the
    file, also kept as `name` in the shots folder when a name is given."""
    form = s.wait_status(lambda st: st.ready).form
    before = set(glob.glob(s.path("Screenshot-*.jpg")))
    s.key("x")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        new = sorted(set(glob.glob(s.path("Screenshot-*.jpg"))) - before)
        if new:
            s.wait_form("Scre", 2)
            s.key(1)
            s.wait_form(form, 1)
            if name:
                keep_file(new[0], name)
            return new[0]
        time.sleep(0.05)
    raise AssertionError("the program saved no screenshot")


def settled_window(s, quiet=0.6, seconds=8):
    """The window once it is ready and has not changed for `quiet` seconds
    (a grab, as grab() gives it), or None when it kept changing (a preview
    still running, a blinking overlay, a ticker) for `seconds`."""
    deadline = time.monotonic() + seconds
    form = s.wait_status(lambda st: st.ready).form
    seen, since = grab(s), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        st = s.wait_status(lambda st: True)
        if not st.ready or st.form != form:
            return None
        now = grab(s)
        if now[2] != seen[2]:
            seen, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return seen
    return None


def redraw_by_resize(s):
    """Makes the program lay out and redraw its whole window: the window is
    made smaller and then given its size back. Returns False when it could
    not be done (no xdotool, no window manager, the window not found)."""
    if not shutil.which("xdotool"):
        return False
    out = subprocess.run(["xdotool", "search", "--name", "^Velmora$"], env=s.env, capture_output=True,
                         text=True).stdout.split()
    if not out:
        return False
    st = s.wait_status(lambda st: st.ready)
    size = (st.width, st.height)
    subprocess.run(["xdotool", "windowsize", out[0], str(st.width * 3 // 4), str(st.height * 3 // 4)], env=s.env,
                   check=True)
    try:
        s.wait_status(lambda now: (now.width, now.height) != size, 10)
    except AssertionError:
        return False  # the window manager kept the size
    subprocess.run(["xdotool", "windowsize", out[0], str(size[0]), str(size[1])], env=s.env, check=True)
    s.wait_status(lambda now: now.ready and (now.width, now.height) == size)
    return True


def ink_lines(shot, rect, left=0.0, right=1.0):
    """The runs of rows (start, end, from the top of `rect`) that hold light
    ink (any sample above 128) between the fractions `left` and `right` of
    the rectangle's width in a window grab: one run per line of text drawn
    light on a dark ground."""
    x, y, w, h, _ = rect
    x0, x1 = x + int(w * left), x + int(w * right)
    runs, start = [], None
    for i in range(h + 1):
        ink = i < h and any(v > 128 for v in shot[2][y + i][x0 * 4:x1 * 4])
        if ink and start is None:
            start = i
        elif not ink and start is not None:
            runs.append((start, i))
            start = None
    return runs
