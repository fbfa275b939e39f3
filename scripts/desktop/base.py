# SPDX-License-Identifier: MIT
"""What every kind of session shares: its folder, its programs, the
accessibility tree of the programs in it, and its end."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import screen
from .processes import Background, Timeout, missing_tools, wait_until

HERE = Path(__file__).resolve().parent
TREE_PY = HERE / "tree.py"
# The tree client needs Debian's Python, whose modules pyatspi and gi are.
SYSTEM_PYTHON = "/usr/bin/python3"


# A window that can be resized, titled argv[1]: GTK's own, in Debian's Python.
CONTROL_PY = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title=sys.argv[1])
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


# The sessions draw sans-serif text in DejaVu Sans (fonts-dejavu-core),
# whatever else the machine has: Debian prefers Noto Sans once it is
# installed, and the clock in it is narrow enough for openbox to leave the
# iconify button out of its title bar. The screen readings are made for it.
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family"><string>sans-serif</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
"""


class SessionError(RuntimeError):
    """A session that could not be started, with what its programs said."""


class Session:
    """A private desktop session: a folder of its own, the programs started
    in it, and the environment they run in (`env`). A context manager:
    leaving it ends every program and removes the folder.

    The kinds of session (x11.XSession, wayland.WaylandSession,
    wine.WineSession) add the display and how windows are found, seen and
    given keys there."""

    kind = "session"

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix=f"noksu-{self.kind}-"))
        self.fonts_conf = self.folder / "fonts.conf"
        self.fonts_conf.write_text(FONTS_CONF)
        self.env = {"FONTCONFIG_FILE": str(self.fonts_conf)}
        self._programs = []
        self._closers = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        raise NotImplementedError

    def require(self, tools, installer="scripts/run-tests"):
        """Fails the start at once when a tool the session needs is missing."""
        missing = missing_tools(*tools)
        if missing:
            raise SessionError(f"missing tools: {' '.join(missing)} ({installer} installs them)")

    def on_close(self, closer):
        """closer() runs as the session ends, the last one given first."""
        self._closers.append(closer)

    def close(self):
        for program in reversed(self._programs):
            program.stop()
        self._programs.clear()
        while self._closers:
            self._closers.pop()()
        shutil.rmtree(self.folder, ignore_errors=True)

    # ------------------------------------------------------------------
    # programs in the session
    # ------------------------------------------------------------------

    def command(self, argv, env=None):
        """argv as it is run in the session (as its user, where it has one).
        env is what its environment adds; where the session gives its
        programs an environment of their own, it goes into the command."""
        return [str(a) for a in argv]

    def environment(self, extra=None):
        env = dict(os.environ)
        env.update(self.env)
        env.update(extra or {})
        # A value None takes the variable away.
        return {name: value for name, value in env.items() if value is not None}

    def launch(self, name, argv, env=None, **popen):
        """Starts argv in the background in the session, its output in the
        session's NAME.out and NAME.err; it is ended with the session."""
        program = Background(name, self.command(argv, env), self.folder,
                             env=self.environment(env), **popen)
        self._programs.append(program)
        return program

    def forget(self, program):
        """A program the caller has ended and waited for itself."""
        if program in self._programs:
            self._programs.remove(program)

    def run(self, argv, timeout=30, env=None, **kwargs):
        """Runs a tool in the session and returns its CompletedProcess, its
        output as text."""
        return subprocess.run(self.command(argv, env), env=self.environment(env),
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout, **kwargs)

    def start_control(self, title, seconds=30):
        """A window titled title that can be resized, for a test to show
        that a means to resize, move or minimise a window acts on one: its
        program and its window."""
        program = self.launch("control", [SYSTEM_PYTHON, "-c", CONTROL_PY, title])
        window = wait_until(f"a window titled '{title}'", seconds,
                            lambda: self.find_window(title), seen=self.titles)
        return program, window

    # ------------------------------------------------------------------
    # the accessibility tree
    # ------------------------------------------------------------------

    def tree_script(self):
        return TREE_PY

    def tree(self, *args, timeout=60, act_seconds=None):
        """Runs tree.py with args in the session; its CompletedProcess."""
        env = {} if act_seconds is None else {"TREE_ACT_SECONDS": str(act_seconds)}
        return self.run([SYSTEM_PYTHON, self.tree_script(), *map(str, args)],
                        timeout=timeout, env=env)

    def wait_for_accessibility(self, seconds=30):
        """The session's accessibility bus and registry answer. They start
        when first asked for: asked by a program as it starts, on a busy
        machine, they came too late for it, so they are up before any
        program starts."""
        said = []

        def answers():
            result = self.tree("ready")
            said.append(result.stderr.strip())
            return result.returncode == 0
        try:
            wait_until("the accessibility bus", seconds, answers)
        except Timeout as timeout:
            raise SessionError(f"{timeout}; it said: {said[-1] if said else ''}") from None

    # ------------------------------------------------------------------
    # the clock in the session
    # ------------------------------------------------------------------

    # Whether its programs can be read through the accessibility tree, and
    # whether what a program says on stderr is the program's own.
    has_tree = True
    stderr_is_the_programs = True

    def launch_clock(self, clock):
        """Starts the clock's program (a desktop.clock.Clock) in the session.
        GTK's dialogs are driven by their English labels."""
        env = {"LC_ALL": "C.UTF-8", "LANGUAGE": ""}
        env.update(clock.extra_env)
        return self.launch(clock.name, [*clock.wrapper, self.program_path(clock.program)],
                           env=env)

    def program_path(self, path):
        """Where the session's programs run the program at path from."""
        return path

    def select_menu_item(self, clock, menu, item):
        """With the menu bar selected (F10), selects the item of the menu:
        found by its name in the tree."""
        clock.tree("select-item", menu, item)

    def read_line(self, image, box, colour, characters):
        """The line of text drawn in colour within box of a picture, read
        with only those characters (see screen.read_text)."""
        return screen.read_text(image, box, colour, characters)

    def display_box(self, image):
        """Where the time is in a picture of the clock's window, as (left,
        top, right, bottom): below the menu bar, whose title is the first
        dark line from the top."""
        runs = screen.dark_row_runs(image)
        top = runs[0][1] + 1 if runs else 0
        if top >= image.height:
            raise RuntimeError("no time display below the menu bar")
        return 0, top, image.width, image.height

    def find_window(self, title):
        """A visible window with exactly that title (its handle in the
        session), or None."""
        raise NotImplementedError

    def titles(self):
        """The visible windows' titles, for messages."""
        raise NotImplementedError

    def wait_for_window(self, title, seconds):
        return wait_until(f"a window titled '{title}'", seconds,
                          lambda: self.find_window(title), seen=self.titles)

    def wait_for_no_window(self, title, seconds):
        wait_until(f"no window titled '{title}'", seconds,
                   lambda: self.find_window(title) is None, seen=self.titles)

    def describe(self, pid):
        """The windows of process pid and the state of the session's
        window manager, for a failure's report."""
        return ""


def log_of(path):
    """A program's log for a message: its text, or that it had none."""
    try:
        text = Path(path).read_text(errors="replace").strip()
    except OSError:
        return "(no log)"
    return text or "(nothing)"

