#!/usr/bin/env python3
"""Real-window tests of the update prompt under an X server, driven with xdotool.

Usage: PromptWindowTest.py WINE_RUN PROMPT_FIXTURE_EXE SCRATCH_DIR [unittest arguments]

Each case starts the fixture program (tests/PromptFixture.cpp) under Wine, finds its window,
acts on it with the mouse and the keyboard, and reads what happened from the fixture's events
file and from screenshots. A solid-coloured window lies behind the prompt, so the transparent
band at the top of the prompt must show that colour. Uses $DISPLAY, or a private Xvfb when
DISPLAY is unset. Every wait is a poll with a deadline.

At the build prefix's 96 DPI the prompt must look exactly as it did before the toolkit learnt
to scale (fixtures/prompt_96dpi.png, taken from that build). The scaled cases run in a copy of
that prefix whose LogPixels is set to 120, 144 and 192 in turn; their screenshots are
left in SCRATCH_DIR as prompt_<dpi>dpi.png.
"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import morrow_testsupport  # noqa: E402
import private_wine  # noqa: E402

WINE_RUN = FIXTURE = SCRATCH = None
HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE_96_DPI = os.path.join(HERE, "fixtures", "prompt_96dpi.png")
BACKDROP = (24, 192, 64)
SKIN = morrow_testsupport.PromptSkin()
W, H = SKIN.width, SKIN.height

# Points in window coordinates and the colours the skin gives them; the buttons are where the
# skin's markup puts them.
BAND = [(300, 10), (10, 5), (175, 20)]
BANNER = (200, 40)
BODY = (175, 200)
CLOSE = SKIN.centre("close_btn")
NO = SKIN.centre("no_install_btn")
NO_PROBE = SKIN.inside("no_install_btn", 5)
YES = SKIN.centre("yes_install_btn")
YES_PROBE = SKIN.inside("yes_install_btn", 20)
PURPLE = (129, 73, 232)
WHITE = (255, 255, 255)
NO_LOOKS = {"normal": (255, 255, 255), "hot": (234, 224, 255), "pushed": (206, 186, 250)}
YES_LOOKS = {"normal": (94, 46, 190), "hot": (146, 96, 244), "pushed": (70, 30, 150)}


def wait_for(what, condition, timeout=20.0, interval=0.05):
    return morrow_testsupport.wait_for(condition, timeout, what, interval)


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()


def xdo(*args):
    return run("xdotool", *[str(a) for a in args])


def screen_pixels(x, y, w, h):
    """Pixels of a screen rectangle as rows of (r, g, b)."""
    data = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                           "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    # binary PPM: "P6", width, height, maximum, each followed by one whitespace byte, then the pixels
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pw, ph, body = int(fields[1]), int(fields[2]), data[pos + 1:]
    return [[tuple(body[(r * pw + c) * 3:(r * pw + c) * 3 + 3]) for c in range(pw)] for r in range(ph)]


def near(a, b, tolerance=10):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def scaled(value, dpi):
    """A length of the markup (in 96-DPI units) in pixels at `dpi`, rounded as MulDiv does."""
    return (value * dpi + 48) // 96


def scaled_point(point, dpi):
    return scaled(point[0], dpi), scaled(point[1], dpi)


def differing_pixels(a, b):
    """How many pixels of two pictures of one size differ at all (ImageMagick's AE metric)."""
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    text = r.stderr.decode().strip()
    if r.returncode > 1 or not text:
        raise AssertionError(f"compare {a} {b} failed: {text}")
    return int(float(text.split()[0]))


class Prompt:
    """One run of the fixture: its process, its events file and its window."""

    def __init__(self, name, *args, dpi=96, env=None):
        self.events_path = os.path.join(SCRATCH, name.replace(" ", "_") + ".events")
        if os.path.exists(self.events_path):
            os.remove(self.events_path)
        self.dpi = dpi
        xdo("mousemove", 0, 0)
        self.proc = subprocess.Popen([WINE_RUN, FIXTURE, self.events_path, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        self.window = None

    def wait_ready(self):
        wait_for("the prompt to open", lambda: any(e.startswith("shown") for e in self.events()) or
                 self.proc.poll() is not None, timeout=60)
        self.window = wait_for("the prompt's X window", self.find_window)
        wait_for("the prompt to be drawn", lambda: near(self.pixel(*scaled_point(BODY, self.dpi)), WHITE, 2))

    def screenshot(self, path):
        """The window's rectangle of the screen, as a PNG file."""
        x, y, w, h = self.geometry()
        subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def close(self):
        subprocess.run(["xdotool", "mouseup", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Wine may run the program in a process of its own beside the one started here; that
        # one is found by the events path, which only this run has on its command line.
        for pid in self.program_pids():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def program_pids(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if self.events_path.encode() in args:
                pids.append(int(entry))
        return pids

    def events(self):
        try:
            with open(self.events_path, encoding="ascii") as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def visible_windows(self):
        """The visible X windows named "Update" that belong to this run's program."""
        found = []
        for pid in self.program_pids():
            for _ in range(morrow_testsupport.X_ERROR_RETRIES):
                # An X error (a window of the display destroyed during the search) is no answer.
                r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Update$"],
                                   capture_output=True)
                if b"X Error" not in r.stderr:
                    break
            found += r.stdout.decode().split()
        return found

    def find_window(self):
        found = self.visible_windows()
        return found[0] if found else None

    def geometry(self):
        g = dict(line.split("=", 1) for line in xdo("getwindowgeometry", "--shell", self.window).split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def to_screen(self, x, y):
        gx, gy, _, _ = self.geometry()
        return gx + x, gy + y

    def pixel(self, x, y):
        sx, sy = self.to_screen(x, y)
        return screen_pixels(sx, sy, 1, 1)[0][0]

    def wait_look(self, what, point, colour):
        wait_for(f"{what} (colour {colour} at {point})", lambda: near(self.pixel(*point), colour))

    def move(self, x, y):
        sx, sy = self.to_screen(x, y)
        xdo("mousemove", sx, sy)

    def click(self, x, y):
        self.move(x, y)
        xdo("click", 1)

    def focus_and_keys(self, *keys):
        xdo("windowfocus", "--sync", self.window)
        for k in keys:
            xdo("key", k)

    def wait_end(self):
        try:
            wait_for("the fixture to end", lambda: self.proc.poll() is not None)
        except AssertionError as e:
            raise AssertionError(f"{e}; events so far: {self.events()}") from None
        return self.proc.returncode, self.events()


class Backdrop:
    """A screen-filling window of one colour behind everything the tests open."""

    def __init__(self):
        img = os.path.join(SCRATCH, "backdrop.ppm")
        with open(img, "wb") as f:
            f.write(b"P6\n4 4\n255\n" + bytes(BACKDROP) * 16)
        colour = "#%02x%02x%02x" % BACKDROP
        xdo("mousemove", 0, 0)
        self.proc = subprocess.Popen(["display", "-backdrop", "-background", colour, "-borderwidth", "0", img],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_for("the backdrop", lambda: near(screen_pixels(5, 5, 1, 1)[0][0], BACKDROP))

    def close(self):
        subprocess.run(["xdotool", "mouseup", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.kill()
        self.proc.wait()


BACKDROP_WINDOW = None


def setUpModule():
    global BACKDROP_WINDOW
    BACKDROP_WINDOW = Backdrop()


def tearDownModule():
    BACKDROP_WINDOW.close()


class PromptWindowTest(unittest.TestCase):
    def open(self, name, *args):
        prompt = Prompt(name, *args)
        self.addCleanup(prompt.close)
        prompt.wait_ready()
        return prompt

    def assert_order(self, events, *expected):
        positions = []
        for e in expected:
            matches = [i for i, got in enumerate(events) if got.startswith(e)]
            self.assertTrue(matches, f"no event {e!r} in {events}")
            positions.append(matches[0])
        self.assertEqual(positions, sorted(positions), f"events out of order, wanted {expected} in {events}")

    def test_size_position_and_pictures(self):
        screen_w, screen_h = (int(v) for v in xdo("getdisplaygeometry").split())
        for name, args in (("created by the owner", ()), ("created at 800 x 600", ("--size=800,600",))):
            with self.subTest(name):
                prompt = self.open("geometry " + name, *args)
                x, y, w, h = prompt.geometry()
                self.assertEqual((w, h), (W, H))
                self.assertLessEqual(abs(x - (screen_w - W) // 2), 1, f"not centred horizontally: x={x}")
                self.assertLessEqual(abs(y - (screen_h - H) // 2), 1, f"not centred vertically: y={y}")
                for label, point, colour in [("band", p, BACKDROP) for p in BAND] + [
                        ("banner", BANNER, PURPLE), ("body", BODY, WHITE),
                        ("no button", NO_PROBE, NO_LOOKS["normal"]), ("yes button", YES_PROBE, YES_LOOKS["normal"])]:
                    got = prompt.pixel(*point)
                    self.assertTrue(near(got, colour), f"{label} at {point}: got {got}, expected {colour}")
                prompt.click(*CLOSE)
                code, _ = prompt.wait_end()
                self.assertEqual(code, 0)

    def test_pixels_at_96_dpi_as_before_scaling(self):
        prompt = self.open("pixels at 96 dpi")
        shot = prompt.screenshot(os.path.join(SCRATCH, "prompt_96dpi.png"))
        self.assertEqual(differing_pixels(shot, REFERENCE_96_DPI), 0,
                         f"{shot} differs from {REFERENCE_96_DPI}")

    def test_choices(self):
        # (name, action, launch expected)
        cases = [
            ("close button", lambda p: p.click(*CLOSE), False),
            ("no button", lambda p: p.click(*NO), False),
            ("yes button", lambda p: p.click(*YES), True),
            ("alt+f4", lambda p: p.focus_and_keys("alt+F4"), False),
            ("enter and escape, then alt+f4", lambda p: p.focus_and_keys("Return", "Escape", "alt+F4"), False),
        ]
        for name, act, launch in cases:
            with self.subTest(name):
                prompt = self.open("choice " + name)
                act(prompt)
                code, events = prompt.wait_end()
                self.assertEqual(code, 0, f"exit code, events {events}")
                self.assertEqual(events[-1], "loop_end frame=null window=gone")
                self.assertEqual([e for e in events if e.startswith("launch")], ["launch 1"] if launch else [])
                self.assertEqual(events.count("destroy"), 1, f"events {events}")
                if launch:
                    self.assert_order(events, "launch 1", "destroy", "loop_end")
                if "alt+f4" in name:
                    # The system close command destroys the window while it is being handled, so
                    # nothing (no Escape) destroyed it before.
                    self.assert_order(events, "sc_close begin", "destroy", "sc_close end", "loop_end")
                    self.assertEqual(events[events.index("sc_close begin") + 1], "destroy", f"events {events}")

    def test_dragging_hover_and_pressed_looks(self):
        prompt = self.open("drag")
        x0, y0, _, _ = prompt.geometry()

        # Press on the background and move: the window follows.
        prompt.move(*BODY)
        xdo("mousedown", 1)
        sx, sy = prompt.to_screen(*BODY)
        for step in range(1, 7):
            xdo("mousemove", sx + 10 * step, sy + 5 * step)
        xdo("mouseup", 1)
        wait_for("the window to be dragged by (60, 30)", lambda: prompt.geometry()[:2] == (x0 + 60, y0 + 30))

        # Hover and pressed pictures of the no button; moving off while pressed drags nothing and
        # releasing outside clicks nothing.
        x1, y1, _, _ = prompt.geometry()
        prompt.move(*NO)
        prompt.wait_look("no button hot", NO_PROBE, NO_LOOKS["hot"])
        xdo("mousedown", 1)
        prompt.wait_look("no button pushed", NO_PROBE, NO_LOOKS["pushed"])
        prompt.move(NO[0], NO[1] - 70)
        # While it holds the mouse the button stays hot, but is no longer pushed.
        prompt.wait_look("no button not pushed with the pointer outside", NO_PROBE, NO_LOOKS["hot"])
        self.assertEqual(prompt.geometry()[:2], (x1, y1), "pressing on a button dragged the window")
        xdo("mouseup", 1)

        # The yes button's looks; the window is still there, so the release above sent no click.
        prompt.move(*YES)
        prompt.wait_look("yes button hot", YES_PROBE, YES_LOOKS["hot"])
        self.assertIsNone(prompt.proc.poll(), "releasing outside the no button ended the prompt")
        xdo("mousedown", 1)
        prompt.wait_look("yes button pushed", YES_PROBE, YES_LOOKS["pushed"])
        xdo("mouseup", 1)
        code, events = prompt.wait_end()
        self.assertEqual(code, 0)
        self.assertEqual([e for e in events if e.startswith("launch")], ["launch 1"])

    def test_second_call_reuses_the_window(self):
        prompt = self.open("twice", "--twice")
        shown = wait_for("the second call", lambda: [e for e in prompt.events() if e.startswith("shown")][1:])
        self.assertTrue(shown[0].endswith("windows=1"), f"events {prompt.events()}")
        self.assertEqual(len(prompt.visible_windows()), 1, f"prompt windows: {prompt.visible_windows()}")
        prompt.click(*YES)
        code, events = prompt.wait_end()
        self.assertEqual(code, 0)
        self.assertEqual([e for e in events if e.startswith("launch")], ["launch 2"])


class PromptScaleTest(unittest.TestCase):
    """The prompt at 120, 144 and 192 DPI, in a Wine prefix of this test's own whose LogPixels
    (HKCU\\Control Panel\\Desktop) is set before each case."""

    @classmethod
    def setUpClass(cls):
        prefix = os.path.join(SCRATCH, "scaled-prefix")
        if os.path.exists(os.path.join(prefix, "system.reg")):
            private_wine.stop_wineserver(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
        # A copy of the prefix the other cases run in (made in a second, where a new one takes a
        # minute); wine-run starts its wineserver on this display.
        private_wine.copy_prefix(base_prefix(), prefix)
        cls.env = dict(os.environ, WINEPREFIX=prefix)
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], env=cls.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    @classmethod
    def tearDownClass(cls):
        private_wine.stop_wineserver(cls.env["WINEPREFIX"])
        shutil.rmtree(cls.env["WINEPREFIX"], ignore_errors=True)

    def set_dpi(self, dpi):
        subprocess.run([WINE_RUN, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(dpi), "/f"], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def test_size_pictures_clicks_and_dragging(self):
        screen_w, screen_h = (int(v) for v in xdo("getdisplaygeometry").split())
        # (dpi, the button clicked at its scaled place, whether that starts the installer)
        cases = [(120, "no_install_btn", False), (144, "yes_install_btn", True), (192, "close_btn", False)]
        for dpi, button, launch in cases:
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                prompt = Prompt(f"scaled {dpi}", dpi=dpi, env=self.env)
                self.addCleanup(prompt.close)
                prompt.wait_ready()
                at = lambda point: scaled_point(point, dpi)  # noqa: E731
                x, y, w, h = prompt.geometry()
                self.assertEqual((w, h), (scaled(W, dpi), scaled(H, dpi)))
                self.assertLessEqual(abs(x - (screen_w - w) // 2), 1, f"not centred horizontally: x={x}")
                self.assertLessEqual(abs(y - (screen_h - h) // 2), 1, f"not centred vertically: y={y}")
                prompt.screenshot(os.path.join(SCRATCH, f"prompt_{dpi}dpi.png"))
                for label, point, colour in [("band", p, BACKDROP) for p in BAND] + [
                        ("banner", BANNER, PURPLE), ("body", BODY, WHITE),
                        ("no button", NO_PROBE, NO_LOOKS["normal"]), ("yes button", YES_PROBE, YES_LOOKS["normal"])]:
                    got = prompt.pixel(*at(point))
                    self.assertTrue(near(got, colour), f"{label} at {at(point)}: got {got}, expected {colour}")

                # Dragging by the background.
                prompt.move(*at(BODY))
                xdo("mousedown", 1)
                sx, sy = prompt.to_screen(*at(BODY))
                for step in range(1, 7):
                    xdo("mousemove", sx + 10 * step, sy + 5 * step)
                xdo("mouseup", 1)
                wait_for("the window to be dragged by (60, 30)", lambda: prompt.geometry()[:2] == (x + 60, y + 30))

                # The buttons' looks follow the pointer at their scaled places.
                prompt.move(*at(YES))
                prompt.wait_look("yes button hot", at(YES_PROBE), YES_LOOKS["hot"])
                prompt.move(*at(NO))
                prompt.wait_look("no button hot", at(NO_PROBE), NO_LOOKS["hot"])
                prompt.wait_look("yes button normal again", at(YES_PROBE), YES_LOOKS["normal"])

                prompt.click(*at(SKIN.centre(button)))
                code, events = prompt.wait_end()
                self.assertEqual(code, 0, f"events {events}")
                self.assertEqual([e for e in events if e.startswith("launch")], ["launch 1"] if launch else [])


def base_prefix():
    """The prefix the fixture runs in: $WINEPREFIX, else the build's."""
    return os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(os.path.abspath(WINE_RUN)), "wineprefix")


def main():
    global WINE_RUN, FIXTURE, SCRATCH
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    WINE_RUN, FIXTURE, SCRATCH = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(SCRATCH, exist_ok=True)
    # Without a display, the shared set-up starts a private one (and restarts the build's
    # wineserver on it: this test runs alone) and runs this script again.
    morrow_testsupport.ensure_display(base_prefix())
    result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[4:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
