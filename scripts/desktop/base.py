# SPDX-License-Identifier: MIT
"""What every kind of session shares: its folder, its programs, the
accessibility tree of the programs in it, and its end."""

import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

from . import screen
from .processes import Background, Timeout, end_processes, pids_with_env, poll, require, \
    wait_until

HERE = Path(__file__).resolve().parent
# The library's helpers that run in a session (the tree client) need
# Debian's Python, whose modules pyatspi and gi are.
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
    # The desktop's means to act on a window, as its defaults have them:
    # {action ("maximise", "fullscreen", "resize", "minimise", "move",
    # "close"): {way's name: do(session, window)}}. The kinds of session
    # keep theirs at class level, known before any of them runs.
    means = {}

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix=f"noksu-{self.kind}-"))
        self.fonts_conf = self.folder / "fonts.conf"
        self.fonts_conf.write_text(FONTS_CONF)
        # The accessibility bus puts its socket in the runtime folder:
        # sessions side by side each need their own. Every process of the
        # session has it in its environment, those its buses start too.
        self.runtime = self.folder / "runtime"
        self.env = {"FONTCONFIG_FILE": str(self.fonts_conf),
                    "XDG_RUNTIME_DIR": str(self.runtime)}
        self._programs = []
        self._closers = []
        # The session's processes that outlived it, ended by close().
        self.left_running = []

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

    def require(self, tools):
        """Fails the start at once when a tool the session needs ({command:
        Debian package}) is missing, naming its package."""
        require(tools)

    def on_close(self, closer):
        """closer() runs as the session ends, the last one given first."""
        self._closers.append(closer)

    def close(self):
        for program in reversed(self._programs):
            program.stop()
        self._programs.clear()
        while self._closers:
            self._closers.pop()()
        self.left_running = self.end_leftovers()
        shutil.rmtree(self.folder, ignore_errors=True)

    def session_pids(self):
        """The processes of the session: those started here and those its
        buses started for them (the accessibility bus, a window manager's
        helpers), which are no children of ours."""
        return pids_with_env(f"XDG_RUNTIME_DIR={self.runtime}")

    def end_leftovers(self):
        """What the buses started ends once they have gone; what does not
        would live on into later sessions, and is ended. Returns what was
        ("PID NAME" each)."""
        if poll(3, lambda: not self.session_pids()):
            return []
        left = self.session_pids()
        names = [f"{pid} {process_name(pid)}" for pid in left]
        end_processes(left)
        if not poll(2, lambda: not self.session_pids()):
            end_processes(self.session_pids(), signal.SIGKILL)
        return names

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

    def launch_reporting(self, name, argv, **popen):
        """Starts a program that writes one line to a pipe once it is ready
        (a D-Bus daemon its address, Xvfb its display's number): argv(fd)
        gives its command with the pipe's descriptor. The program and its
        line ('' if it ended without one)."""
        read, write = os.pipe()
        try:
            program = self.launch(name, argv(write), pass_fds=(write,), **popen)
        finally:
            os.close(write)
        with os.fdopen(read) as pipe:
            return program, pipe.readline().strip()

    def start_bus(self):
        """A D-Bus session of the session's own in its runtime folder, as a
        desktop has one: the programs in it find their accessibility bus
        through it. Ready once the accessibility bus answers."""
        bus, address = self.launch_reporting("dbus", lambda fd: [
            "dbus-daemon", "--session", "--nofork", "--nosyslog",
            f"--address=unix:path={self.runtime}/bus", f"--print-address={fd}"])
        if not address:
            bus.stop()
            raise SessionError(f"the D-Bus session did not start: {log_of(bus.err_path)}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.wait_for_accessibility()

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

    def act(self, action, way, window):
        """Does the desktop's way (a name in its means) to do action to the
        window."""
        return self.means[action][way](self, window)

    def ways(self, action):
        """The desktop's means to do action, as (name, do(window))."""
        return [(name, lambda window, name=name: self.act(action, name, window))
                for name in self.means.get(action, {})]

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

    def library(self):
        """The folder the session's programs find this library in."""
        return HERE.parent

    def run_helper(self, module, *args, env=None, timeout=30):
        """Runs a module of this library (desktop.tree) as a program in the
        session; its CompletedProcess."""
        return self.run([SYSTEM_PYTHON, "-m", module, *map(str, args)], timeout=timeout,
                        env={"PYTHONPATH": str(self.library()), **(env or {})})

    def tree(self, *args, timeout=60, act_seconds=None):
        """Runs desktop.tree with args in the session; its CompletedProcess."""
        env = {} if act_seconds is None else {"TREE_ACT_SECONDS": str(act_seconds)}
        return self.run_helper("desktop.tree", *args, env=env, timeout=timeout)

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


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "(gone)"


def log_of(path):
    """A program's log for a message: its text, or that it had none."""
    try:
        text = Path(path).read_text(errors="replace").strip()
    except OSError:
        return "(no log)"
    return text or "(nothing)"

