#!/usr/bin/python3
"""The emboss dialog through the real host: vorn runs the plug-in interactively, and the real
window is read through accessibility and driven with xdotool (typing, Return, Escape, mouse
clicks) and a window-frame close (WM_DELETE_WINDOW).

Needs an X server (xvfb-run) and a session bus (dbus-run-session) for accessibility.
Usage: e2e_dialog_test.py VORN SEND-DELETE-WINDOW
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

VORN, SEND_DELETE = sys.argv[1], sys.argv[2]
TIMEOUT = 20  # seconds, for every wait

# image 1, drawable 2, 30.0, 45.0, 20, emboss: the record the first run stores with OK.
DEFAULT_RECORD = bytes.fromhex("01000000" "02000000" "0000000000003E40" "0000000000804640"
                               "14000000" "01000000")


def record(azimuth, elevation, depth, embossp, img=1, drw=2):
    return struct.pack("<iiddii", img, drw, azimuth, elevation, depth, embossp)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout


def pixels(path):
    """The image's pixels as RGBA bytes, whatever the file's encoding."""
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True, timeout=TIMEOUT).stdout


class Widgets:
    """The accessible widgets of the open dialog, the rows sorted top to bottom."""

    def __init__(self, frame):
        self.frame = frame
        found = {}
        sliders, texts = [], []

        def walk(a):
            role, name = a.getRoleName(), a.name
            if role in ("radio button", "push button", "check box"):
                found[name] = a
            elif role == "slider":
                sliders.append(a)
            elif role == "text":
                texts.append(a)
            for child in a:
                walk(child)

        walk(frame)
        y = lambda a: a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y
        self.sliders = sorted(sliders, key=y)
        self.entries = sorted(texts, key=y)
        self.buttons = found

    def shown(self):
        """(azimuth, elevation, depth texts, slider values, the chosen function)."""
        texts = tuple(e.queryText().getText(0, -1) for e in self.entries)
        values = tuple(s.queryValue().currentValue for s in self.sliders)
        checked = [n for n in ("Emboss", "Bumpmap")
                   if self.buttons[n].getState().contains(pyatspi.STATE_CHECKED)]
        return texts, values, checked

    def click(self, name):
        """A real mouse click in the middle of the named button."""
        e = self.buttons[name].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2))
        xdotool("click", "1")

    def type_into(self, row, text):
        """Focuses the row's entry, selects its text and types over it."""
        self.entries[row].queryComponent().grabFocus()
        wait_for(lambda: self.entries[row].getState().contains(pyatspi.STATE_FOCUSED), "focus")
        xdotool("key", "--clearmodifiers", "ctrl+a")
        xdotool("type", "--delay", "20", text)
        wait_for(lambda: self.entries[row].queryText().getText(0, -1) == text, "typed " + text)


def visible_dialogs(pids=None):
    """The ids of the mapped windows titled "Emboss", of the given processes when pids is
    not None. A search fails now and then while windows come and go; that counts as none
    found."""
    found = []
    for pid in [None] if pids is None else pids:
        by_pid = [] if pid is None else ["--pid", str(pid)]
        found += subprocess.run(["xdotool", "search", "--onlyvisible", *by_pid, "--name",
                                 "^Emboss$"], capture_output=True, text=True,
                                timeout=TIMEOUT).stdout.split()
    return found


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return {int(p) for p in f.read().split()}
    except FileNotFoundError:
        return set()


def plug_ins_of(pid):
    """The processes below vorn's children: its plug-in, a child of its warden."""
    return {g for c in children(pid) for g in children(c)}


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class DialogRun:
    """One `vorn run --interactive`, its dialog found both on the accessibility bus and as an
    X window."""

    def __init__(self, test, image, output):
        # The dialog opens under the pointer: a pointer parked in the corner gives the same
        # place every time, and no widget sits under it by chance.
        xdotool("mousemove", "0", "0")
        # The X server can take the last run's window down only after vorn has ended: wait
        # until it is gone, so that the window found below is this run's.
        wait_for(lambda: not visible_dialogs(), "the last dialog's window to go")
        self.proc = subprocess.Popen(
            [VORN, "run", "plug_in_emboss", image, "-o", output, "--interactive",
             "--data-dir", test.data, "--quiet"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.kill)
        self.wid = None

        # This run's plug-in only (below vorn's child, its warden): the server and the accessibility bus can
        # list another process's window for a moment after it has ended.
        def mapped():
            found = visible_dialogs(plug_ins_of(self.proc.pid))
            self.wid = found[0] if found else None
            return self.wid is not None or self.proc.poll() is not None

        wait_for(mapped, "the dialog's window")
        test.assertIsNotNone(self.wid, "vorn ended without a dialog")
        self.focus()
        self.frame = None

        def find():
            plug_ins = plug_ins_of(self.proc.pid)
            for app in pyatspi.Registry.getDesktop(0):
                if app is None or app.get_process_id() not in plug_ins:
                    continue
                for w in app:
                    if w is not None and w.name == "Emboss" and w.getRoleName() == "dialog":
                        self.frame = w
                        return True
            return False

        wait_for(find, "the dialog on the accessibility bus")
        self.widgets = Widgets(self.frame)

    def focus(self):
        # Just after it is mapped the window can refuse the focus (BadMatch): ask again.
        def focused():
            return subprocess.run(["xdotool", "windowfocus", "--sync", self.wid],
                                  capture_output=True, timeout=TIMEOUT).returncode == 0

        wait_for(focused, "the dialog taking the focus")

    def key(self, name):
        """A key pressed on the keyboard while the dialog has the focus."""
        self.focus()
        xdotool("key", "--clearmodifiers", name)

    def finish(self):
        """Waits for vorn; returns its exit status and standard error."""
        try:
            _, err = self.proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        return self.proc.returncode, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class InteractiveRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="emboss-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.data = os.path.join(self.dir, "data")
        self.image = self.path("in.png")
        self.other = self.path("other.png")
        subprocess.run(["convert", "-size", "96x64", "gradient:#d04010-#1060e0", "-fill", "white",
                        "-draw", "circle 48,32 48,12", "-fill", "black", "-draw",
                        "rectangle 10,40 30,58", self.image], check=True, timeout=TIMEOUT)
        subprocess.run(["convert", "-size", "70x90", "plasma:fractal", "-seed", "3", self.other],
                       check=True, timeout=TIMEOUT)

    def path(self, name):
        return os.path.join(self.dir, name)

    def stored(self):
        """The bytes the host keeps under "plug_in_emboss" (after its 16-byte header)."""
        try:
            with open(os.path.join(self.data, "plug_in_emboss.dat"), "rb") as f:
                blob = f.read()
        except FileNotFoundError:
            return None
        self.assertEqual(blob[:8], b"VORNDAT1")
        (length,) = struct.unpack("<I", blob[8:12])
        self.assertEqual(length, len(blob) - 16)
        return blob[16:]

    def noninteractive(self, image, azimuth, elevation, depth, embossp):
        out = self.path("reference-%s-%s-%s-%s.png" % (azimuth, elevation, depth, embossp))
        subprocess.run([VORN, "run", "plug_in_emboss", image, "-o", out, "--quiet",
                        "--data-dir", self.path("unused"), "--azimuth", str(azimuth),
                        "--elevation", str(elevation), "--depth", str(depth),
                        "--embossp", str(embossp)], check=True, timeout=TIMEOUT)
        return pixels(out)

    def open_dialog(self, image, output):
        return DialogRun(self, image, output)

    def test_first_run_opens_with_the_defaults_and_ok_stores_them(self):
        out = self.path("out.png")
        run = self.open_dialog(self.image, out)
        self.assertEqual(run.widgets.shown(),
                         (("30.000", "45.000", "20"), (30.0, 45.0, 20.0), ["Emboss"]))
        run.key("Return")
        status, err = run.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(self.stored(), DEFAULT_RECORD)
        self.assertEqual(pixels(out), self.noninteractive(self.image, 30, 45, 20, 1))

    def test_edited_values_are_stored_reopened_and_used_by_last_values(self):
        out = self.path("out.png")
        run = self.open_dialog(self.image, out)
        w = run.widgets
        w.type_into(0, "135")
        w.type_into(1, "20")
        w.type_into(2, "5")
        w.click("Bumpmap")
        wait_for(lambda: w.shown()[2] == ["Bumpmap"], "Bumpmap chosen")
        self.assertEqual(w.shown(), (("135", "20", "5"), (135.0, 20.0, 5.0), ["Bumpmap"]))
        run.key("Return")
        status, err = run.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(self.stored(), record(135.0, 20.0, 5, 0))
        self.assertEqual(pixels(out), self.noninteractive(self.image, 135, 20, 5, 0))

        # The next interactive run opens with them; Escape leaves everything as it was.
        again = self.path("again.png")
        run = self.open_dialog(self.image, again)
        self.assertEqual(run.widgets.shown(),
                         (("135.000", "20.000", "5"), (135.0, 20.0, 5.0), ["Bumpmap"]))
        run.key("Escape")
        status, err = run.finish()
        self.assertEqual(status, 1, err)
        self.assertFalse(os.path.exists(again))
        self.assertEqual(self.stored(), record(135.0, 20.0, 5, 0))

        # A last-values run on another image uses them.
        last = self.path("last.png")
        subprocess.run([VORN, "run", "plug_in_emboss", self.other, "-o", last, "--last-values",
                        "--data-dir", self.data, "--quiet"], check=True, timeout=TIMEOUT)
        self.assertEqual(pixels(last), self.noninteractive(self.other, 135, 20, 5, 0))

    def test_a_display_that_cannot_be_opened_is_an_error(self):
        out = self.path("out.png")
        env = dict(os.environ, DISPLAY=":64999")  # no server there
        done = subprocess.run([VORN, "run", "plug_in_emboss", self.image, "-o", out,
                               "--interactive", "--data-dir", self.data, "--quiet"],
                              env=env, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("cannot open the display", done.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertIsNone(self.stored())

    def check_closing(self, close, stored_before):
        with open(self.image, "rb") as f:
            image_before = f.read()
        out = self.path("out.png")
        run = self.open_dialog(self.image, out)
        run.widgets.type_into(0, "200")  # an edit that must not survive the close
        close(run)
        status, err = run.finish()
        self.assertEqual(status, 1, err)
        self.assertIn("the dialog was cancelled (or the filter failed); nothing written", err)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(self.stored(), stored_before)
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(), image_before)

    def closings(self):
        return {
            "Cancel": lambda run: run.widgets.click("Cancel"),
            "Escape": lambda run: run.key("Escape"),
            "frame": lambda run: subprocess.run([SEND_DELETE, run.wid], check=True,
                                                timeout=TIMEOUT),
        }

    def test_closing_without_ok_with_nothing_stored(self):
        for name, close in self.closings().items():
            with self.subTest(close=name):
                self.check_closing(close, None)

    def test_closing_without_ok_keeps_the_stored_record(self):
        os.makedirs(self.data)
        subprocess.run([VORN, "run", "plug_in_emboss", self.image, "-o", self.path("x.png"),
                        "--quiet", "--data-dir", self.data, "--azimuth", "1", "--elevation", "2",
                        "--depth", "3", "--embossp", "0"], check=True, timeout=TIMEOUT)
        self.assertIsNone(self.stored(), "a non-interactive run stores nothing")
        # One OK to have a record, then every other way out must leave it alone.
        run = self.open_dialog(self.image, self.path("ok.png"))
        run.widgets.type_into(2, "7")
        run.widgets.click("OK")  # Return would stay in the entry, which has the focus
        self.assertEqual(run.finish()[0], 0)
        want = record(30.0, 45.0, 7, 1)
        self.assertEqual(self.stored(), want)
        for name, close in self.closings().items():
            with self.subTest(close=name):
                self.check_closing(close, want)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
