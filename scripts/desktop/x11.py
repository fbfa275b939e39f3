# SPDX-License-Identifier: MIT
"""A private X session: an Xvfb server on a free display, a window manager,
and a D-Bus session with its accessibility bus; and windows as the window
manager sees them, read with python-xlib.

    with XSession() as session:
        program = session.launch("noksu", ["build/noksu"])
        window = session.wait_for_window("Noksu", 30)

Run as a program, it runs a command in such a session:

    python3 -m desktop.x11 [--screen 1280x1024x24] -- COMMAND...
"""

import argparse
import os
import subprocess
import sys
import time
from dataclasses import dataclass

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent

from . import screen
from .processes import Timeout, poll, wait_until
from .base import Session, SessionError, log_of

TOOLS = ("dbus-daemon", "Xvfb", "xdotool", "import")
# What a session needs whose programs are only shown, not driven.
SHOWING_TOOLS = ("Xvfb",)
# The source of a request to the window manager that a pager or a task bar
# sends, which it follows whatever has the focus (EWMH).
FROM_PAGER = 2


# ----------------------------------------------------------------------------
# window managers
# ----------------------------------------------------------------------------

class WindowManager:
    """A window manager the session runs: how it is started and how the
    session knows that it manages windows."""

    name = ""
    tools = ()
    # Its own key to close the focused window (xdotool's name): Alt+F4 in
    # the defaults of every one here.
    close_key = "alt+F4"
    # Where its close button is among the dark marks of its title bar
    # (title_buttons), from the right.
    close_button = 1
    # The keys its defaults bind to ask for each of "maximise",
    # "fullscreen" and "minimise": sequences of xdotool's names, pressed in
    # turn.
    keys = {}
    # The key that starts resizing the focused window with the arrow keys.
    resize_key = None
    # Whether its window keys act only on a window focused by a person (a
    # click), not on one a pager activated.
    focus_by_click = False
    # Held down, it lets a window be moved by a drag with the first button
    # from anywhere in it, and resized by a drag with resize_button (None:
    # not tried).
    drag_modifier = "alt"
    resize_button = 3

    def __init__(self, session):
        self.session = session
        self.program = None

    def argv(self):
        raise NotImplementedError

    def env(self):
        return {}

    def start(self):
        self.program = self.session.launch(self.name, self.argv(), env=self.env())

    def ready(self):
        raise NotImplementedError

    def state(self):
        """One line on it, for a failure's report: its process state and
        what it said."""
        if self.program is None:
            return f"{self.name}: not started"
        try:
            with open(f"/proc/{self.program.pid}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            state = f"gone (status {self.program.status})"
        said = log_of(self.program.err_path).replace("\n", " ")
        return f"{self.name}: process state {state}; said: {said}"


class Openbox(WindowManager):
    """openbox with its system-wide defaults, whatever the user has set up.

    It names itself the window manager well before it has loaded its
    configuration and theme: a window mapped in between waits for it. Its
    start-up command runs only once it manages windows."""

    name = "openbox"
    tools = ("openbox",)

    def __init__(self, session):
        super().__init__(session)
        self.flag = session.folder / "wm-running"

    def argv(self):
        return ["openbox", "--sm-disable", "--startup", f"touch {self.flag}"]

    def env(self):
        config = self.session.folder / "config"
        config.mkdir(exist_ok=True)
        return {"XDG_CONFIG_HOME": str(config)}

    def ready(self):
        return self.flag.exists()


class FramingWindowManager(WindowManager):
    """A window manager known to manage windows once it names itself
    (_NET_SUPPORTING_WM_CHECK) and has framed a window of the session's
    own: a probe, mapped once it has named itself, that gets WM_STATE and
    _NET_FRAME_EXTENTS. Naming itself comes first, well before it takes
    windows on."""

    def __init__(self, session):
        super().__init__(session)
        self.probe = None

    def ready(self):
        if not self.program.running():
            raise SessionError(f"{self.name} ended: {self.state()}")
        session = self.session
        if self.probe is None:
            if not session.property(session.root.id, "_NET_SUPPORTING_WM_CHECK"):
                return False
            self.probe = session.root.create_window(10, 10, 50, 50, 0, X.CopyFromParent)
            self.probe.set_wm_name("probe")
            self.probe.map()
            session.sync()
            return False
        framed = session.wm_state(self.probe.id) == 1 and \
            session.property(self.probe.id, "_NET_FRAME_EXTENTS") is not None
        if framed:
            self.probe.destroy()
            session.sync()
        return framed


class Mutter(FramingWindowManager):
    """GNOME's mutter on X11, with its defaults (without GNOME's settings
    daemon): no session manager to register with."""

    name = "mutter"
    tools = ("mutter",)

    keys = {"maximise": [("super+Up",), ("alt+F10",)], "minimise": [("super+h",)]}
    resize_key = "alt+F8"
    focus_by_click = True
    # The right edge of its frame reads as one more mark.
    close_button = 2
    drag_modifier = "super"
    # It resizes with Super and the middle button, but under Xvfb it
    # follows only about one such drag in three.
    resize_button = None

    def argv(self):
        return ["mutter", "--x11", "--replace", "--sm-disable"]


class Xfwm4(FramingWindowManager):
    """Xfce's xfwm4. Its settings come from xfconfd, which the session's
    D-Bus starts when asked; without its compositor, which only costs CPU
    here."""

    name = "xfwm4"
    tools = ("xfwm4",)

    keys = {"maximise": [("alt+F10",)], "fullscreen": [("alt+F11",)],
            "minimise": [("alt+F9",)]}
    resize_key = "alt+F8"

    def argv(self):
        return ["xfwm4", "--replace", "--compositor=off"]


class KWin(FramingWindowManager):
    """KDE's KWin on X11, without its compositor (software OpenGL only costs
    CPU here); its frame is Breeze's (kwin-style-breeze). Its keys go
    through kglobalaccel, which the session's D-Bus starts when asked: the
    bus is told the display first, for it to start there."""

    name = "kwin"
    tools = ("kwin_x11", "dbus-update-activation-environment")

    keys = {"maximise": [("super+Page_Up",)], "minimise": [("super+Page_Down",)]}
    drag_modifier = "super"

    def argv(self):
        return ["kwin_x11", "--replace"]

    def env(self):
        return {"KWIN_COMPOSE": "N"}

    def start(self):
        self.session.run(["dbus-update-activation-environment",
                          f"DISPLAY={self.session.display_name}"])
        super().start()


class NoWindowManager(WindowManager):
    """No window manager at all: windows keep the size and place they ask
    for, and nothing else draws, as on a plain X server (the bench measures
    programs there)."""

    name = "none"

    def start(self):
        pass

    def ready(self):
        return True


WINDOW_MANAGERS = {wm.name: wm for wm in (Openbox, Mutter, Xfwm4, KWin,
                                             NoWindowManager)}


# ----------------------------------------------------------------------------
# windows
# ----------------------------------------------------------------------------

@dataclass
class Hints:
    """A window's size hints (WM_NORMAL_HINTS): None where none is set."""
    minimum: tuple = None
    maximum: tuple = None


class XSession(Session):
    """Xvfb (default screen 1024x768x24) on the first free display, a D-Bus
    session of its own, and a window manager (openbox unless named).

    A session whose programs are not driven (driven=False) has no D-Bus
    session and needs none of the tools that drive programs: the bench
    only shows the programs it measures, and a bus would be more to
    measure. Its GTK programs draw at the display scale `scale`, as X11
    desktops set it for them (GDK_SCALE)."""

    kind = "x11"

    def __init__(self, wm="openbox", screen="1024x768x24", driven=True, scale=1):
        super().__init__()
        self.screen = screen
        self.driven = driven
        if scale != 1:
            self.env["GDK_SCALE"] = str(scale)
        self.wm = WINDOW_MANAGERS[wm](self)
        self.display_name = None
        self.x = None

    @property
    def name(self):
        return f"x11-{self.wm.name}"

    def start(self):
        self.require((*(TOOLS if self.driven else SHOWING_TOOLS), *self.wm.tools))
        if self.driven:
            self.start_bus()
        # Other X servers may come and go on this machine as ours starts;
        # one that cannot be reached is given up for another.
        for attempt in range(3):
            try:
                self.start_x()
                break
            except SessionError as failure:
                print(f"the X session did not start (attempt {attempt + 1} of 3): {failure}",
                      file=sys.stderr)
                self.stop_x()
        else:
            raise SessionError("the X session did not start")

    def start_bus(self):
        """A D-Bus session of the session's own, as a desktop has one: the
        programs in it find their accessibility bus through it."""
        # The accessibility bus puts its socket in the user's runtime
        # folder: sessions side by side each need their own.
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)
        read, write = os.pipe()
        bus = self.launch("dbus", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                                   f"--print-address={write}"], pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as address:
            line = address.readline().strip()
        if not line:
            raise SessionError(f"the D-Bus session did not start: {log_of(bus.err_path)}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line
        self.wait_for_accessibility()

    def start_x(self):
        # Xvfb picks a free display itself and writes its number to the
        # descriptor given with -displayfd once it accepts connections.
        # Without -noreset it would reset whenever its last client left.
        read, write = os.pipe()
        xvfb = self.launch("xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                                    self.screen, "-nolisten", "tcp", "-noreset"],
                           pass_fds=(write,))
        os.close(write)
        self.xvfb = xvfb
        with os.fdopen(read) as number:
            line = number.readline().strip()
        if not line.isdigit():
            raise SessionError(f"Xvfb did not start: {log_of(xvfb.err_path)}")
        self.display_name = f":{line}"
        self.env["DISPLAY"] = self.display_name
        self.env["WAYLAND_DISPLAY"] = ""
        try:
            self.x = xdisplay.Display(self.display_name)
        except Exception as failure:  # python-xlib raises several kinds
            raise SessionError(f"Xvfb said {self.display_name} but does not answer there: "
                               f"{failure}") from None
        self.root = self.x.screen().root
        self.wm.start()
        try:
            wait_until(f"{self.wm.name} to manage windows", 15, self.wm.ready)
        except Timeout as timeout:
            raise SessionError(f"{timeout}; {self.wm.state()}") from None

    def stop_x(self):
        for program in (self.wm.program, getattr(self, "xvfb", None)):
            if program is not None:
                program.stop()
                self.forget(program)
        if self.x is not None:
            self.x.close()
            self.x = None

    def kill_server(self, number, seconds=5):
        """Ends the X server with the signal, as a crash or a shutdown
        does, and waits for it to be gone: what its clients do then is
        theirs to show. The session cannot be used after it."""
        self.xvfb.signal(number)
        if self.xvfb.wait_exit(seconds) is None:
            raise SessionError(f"Xvfb still runs {seconds}s after signal {number}")

    def close(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:  # the server may be gone already
                pass
            self.x = None
        super().close()

    # ------------------------------------------------------------------
    # properties, through python-xlib
    # ------------------------------------------------------------------

    def atom(self, name):
        return self.x.intern_atom(name)

    def window(self, wid):
        return self.x.create_resource_object("window", wid)

    def property(self, wid, name, kind=X.AnyPropertyType):
        """The value of a window's property (a list of numbers, or text),
        None if it has none or the window is gone."""
        try:
            prop = self.window(wid).get_full_property(self.atom(name), kind)
        except xerror.XError:
            return None
        if prop is None:
            return None
        value = prop.value
        if isinstance(value, bytes):
            return value.decode("utf-8", "replace")
        return list(value)

    def atom_names(self, wid, name):
        """An atom list property (e.g. _NET_WM_STATE) as names."""
        return [self.x.get_atom_name(a) for a in self.property(wid, name, Xatom.ATOM) or []]

    def sync(self):
        """Everything sent to the server so far has been handled."""
        self.x.sync()

    def title(self, wid):
        title = self.property(wid, "_NET_WM_NAME")
        if title is None:
            title = self.property(wid, "WM_NAME")
        return title

    def attributes(self, wid):
        try:
            return self.window(wid).get_attributes()
        except xerror.XError:
            return None

    def viewable(self, wid):
        attributes = self.attributes(wid)
        return attributes is not None and attributes.map_state == X.IsViewable

    def windows(self):
        """Every window on the screen, top-level and inside the window
        manager's frames, parents before children."""
        found = []

        def walk(window):
            try:
                children = window.query_tree().children
            except xerror.XError:
                return
            for child in children:
                found.append(child.id)
                walk(child)
        walk(self.root)
        return found

    def find_windows(self, title=None, pid=None):
        """The visible windows of their own to a person (not menus or
        tooltips, which bypass the window manager) with exactly that title,
        or of that process."""
        found = []
        for wid in self.windows():
            attributes = self.attributes(wid)
            if attributes is None or attributes.map_state != X.IsViewable \
                    or attributes.override_redirect:
                continue
            if title is not None and self.title(wid) != title:
                continue
            if pid is not None and self.pid_of(wid) != pid:
                continue
            found.append(wid)
        return found

    def find_window(self, title):
        found = self.find_windows(title)
        return found[0] if found else None

    def titles(self):
        """The titles of the visible windows, for messages."""
        return ", ".join(f"'{self.title(w)}'" for w in self.find_windows()) or "no window"

    def pid_of(self, wid):
        pid = self.property(wid, "_NET_WM_PID", Xatom.CARDINAL)
        return pid[0] if pid else None

    def popup_of(self, pid):
        """A visible window of the process that bypasses the window manager:
        an open menu."""
        for wid in self.windows():
            attributes = self.attributes(wid)
            if attributes is not None and attributes.override_redirect \
                    and attributes.map_state == X.IsViewable and self.pid_of(wid) == pid:
                return wid
        return None

    def managed(self):
        """The windows on the window manager's list."""
        return self.property(self.root.id, "_NET_CLIENT_LIST", Xatom.WINDOW) or []

    def size(self, wid):
        """(width, height) of the window, without its frame."""
        geometry = self.window(wid).get_geometry()
        return geometry.width, geometry.height

    def position(self, wid):
        """(x, y) of the window's upper-left corner on the screen, without
        its frame."""
        origin = self.root.translate_coords(self.window(wid), 0, 0)
        return origin.x, origin.y

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the window manager's frame."""
        extents = self.property(wid, "_NET_FRAME_EXTENTS", Xatom.CARDINAL)
        return tuple(extents) if extents else (0, 0, 0, 0)

    def size_hints(self, wid):
        hints = self.window(wid).get_wm_normal_hints()
        found = Hints()
        if hints is None:
            return found
        if hints.flags & 16:  # PMinSize
            found.minimum = (hints.min_width, hints.min_height)
        if hints.flags & 32:  # PMaxSize
            found.maximum = (hints.max_width, hints.max_height)
        return found

    def transient_for(self, wid):
        owner = self.property(wid, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return owner[0] if owner else None

    def dialog_of(self, wid):
        """A window of the window's own program standing over it as its
        dialog (transient for it); None if there is none."""
        pid = self.pid_of(wid)
        return next((other for other in self.find_windows(pid=pid)
                     if other != wid and self.transient_for(other) == wid), None)

    def wm_class(self, wid):
        """WM_CLASS as (instance, class)."""
        value = self.window(wid).get_wm_class()
        return tuple(value) if value else (None, None)

    def wm_state(self, wid):
        """The window manager's WM_STATE: 1 normal, 3 iconic, None without."""
        state = self.property(wid, "WM_STATE")
        return state[0] if state else None

    def describe(self, pid):
        lines = []
        for wid in self.windows():
            if self.pid_of(wid) != pid:
                continue
            attributes = self.attributes(wid)
            mapped = {X.IsViewable: "viewable", X.IsUnmapped: "unmapped"}.get(
                getattr(attributes, "map_state", None), "unviewable")
            lines.append(f"window 0x{wid:x} '{self.title(wid)}': {mapped}, "
                         f"WM_STATE {self.wm_state(wid)}")
        lines.append(self.wm.state())
        return "\n".join(lines)

    # ------------------------------------------------------------------
    # keyboard, mouse and pictures
    # ------------------------------------------------------------------

    def xdotool(self, *args, timeout=10):
        return self.run(["xdotool", *map(str, args)], timeout=timeout)

    def press(self, *keys):
        """Presses the keys (xdotool's names) in the focused window."""
        return self.xdotool("key", *keys).returncode == 0

    def type_text(self, text, delay_ms=12):
        """Types text into the focused window, a key each delay_ms
        (xdotool's own pace unless given)."""
        return self.xdotool("type", "--delay", delay_ms, "--", text).returncode == 0

    def focus(self, wid):
        """Raises and focuses the window: keys pressed now go to it, and
        those of the window manager act on it."""
        # A window manager may refuse to activate it (a window under its
        # modal dialog): xdotool then waits for ever.
        try:
            if not self.xdotool("windowactivate", "--sync", wid, timeout=5).returncode == 0:
                return False
        except subprocess.TimeoutExpired:
            return False
        if self.wm.focus_by_click:
            # Near the bottom: below a menu bar.
            x, y = self.position(wid)
            width, height = self.size(wid)
            return self.click(x + width // 2, y + height - 3)
        return True

    def click(self, x, y, button=1, window=None):
        """Clicks at (x, y), on the screen or within the window."""
        where = ["--window", window] if window is not None else []
        # No --sync: it can wait many seconds for a move when the pointer is
        # there already. The server handles the move before the click anyway.
        return self.xdotool("mousemove", *where, x, y, "click", button).returncode == 0

    def drag(self, start, offset, button=1, modifier=None):
        """Drags with the button (the first unless named) from start by
        offset, holding the modifier key (xdotool's name) if given, with
        pauses the window manager needs to see a drag."""
        x, y = start
        dx, dy = offset
        self.xdotool("mousemove", x, y)
        if modifier:
            self.xdotool("keydown", modifier)
        self.xdotool("mousedown", button)
        time.sleep(0.1)
        self.xdotool("mousemove_relative", "--", 10, 10)
        time.sleep(0.1)
        self.xdotool("mousemove_relative", "--", dx - 10, dy - 10)
        time.sleep(0.1)
        self.xdotool("mouseup", button)
        if modifier:
            self.xdotool("keyup", modifier)

    def double_click(self, x, y):
        """Two clicks at (x, y) on the screen, as quick as a person's."""
        return self.xdotool("mousemove", x, y, "click", "--repeat", 2, "--delay", 80,
                            1).returncode == 0

    def clipboard(self, seconds=2):
        """The text on the clipboard, as a program pasting it gets it (the
        CLIPBOARD selection as UTF-8); None if no one holds text there."""
        # A connection of its own: the answer comes as an event, which the
        # session's connection leaves to others.
        connection = xdisplay.Display(self.display_name)
        try:
            window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            into = connection.intern_atom("NOKSU_PASTE")
            window.convert_selection(connection.intern_atom("CLIPBOARD"),
                                     connection.intern_atom("UTF8_STRING"), into, X.CurrentTime)
            connection.flush()

            def answered():
                while connection.pending_events():
                    event = connection.next_event()
                    if event.type == X.SelectionNotify:
                        return event
                return None

            answer = poll(seconds, answered)
            if not answer or answer.property == X.NONE:
                return None
            text = window.get_full_property(into, X.AnyPropertyType)
            return text.value.decode() if text else None
        finally:
            connection.close()

    def capture(self, wid, path, frame=False):
        """Saves the window's pixels as path; with frame, the window
        manager's frame around it too. True if it could."""
        args = ["import", "-window", hex(wid)] + (["-frame"] if frame else []) + [str(path)]
        return self.run(args).returncode == 0

    def title_buttons(self, wid):
        """The buttons in the title bar of the window's frame, left to right,
        as a person sees them: the middle (x, y) on the screen of each group
        of dark columns in the title bar. With openbox's default layout
        (icon, title, iconify, maximise, close) the last three are the
        iconify, maximise and close buttons."""
        left, _, top, _ = self.frame_extents(wid)
        if top <= 2:
            return []
        x, y = self.position(wid)
        width, _ = self.size(wid)
        path = self.folder / "title-bar.png"
        if not self.capture(wid, path, frame=True):
            return []
        bar = screen.load(path).crop((left, 1, left + width, top - 1))
        return [(x + (first + last) // 2, y - top // 2)
                for first, last in screen.dark_column_runs(bar)]

    def seen_title_buttons(self, wid, count):
        """The title bar's buttons of the active window, once at least count
        of them can be seen (a window manager draws an inactive title bar
        pale, and paints a new frame a moment after mapping it); an empty
        list if they cannot."""
        self.focus(wid)
        return poll(3, lambda: (lambda found: found if len(found) >= count else None)(
            self.title_buttons(wid))) or []

    def click_title_button(self, wid, from_right):
        """Clicks the button of the window's title bar that is from_right-th
        from the right: 1 closes, 2 maximises, 3 iconifies (openbox; see
        WindowManager.close_button for the others)."""
        buttons = self.seen_title_buttons(wid, from_right)
        if not buttons:
            return False
        return self.click(*buttons[-from_right])

    def title_spot(self, wid):
        """(x, y) on the screen of the window's title, between its icon and
        the iconify button; None if its title bar cannot be seen."""
        buttons = self.seen_title_buttons(wid, 4)
        if not buttons:
            return None
        (icon, y), (iconify, _) = buttons[0], buttons[-3]
        return (icon + iconify) // 2, y

    def drag_title(self, wid, offset):
        """Drags the window by its title."""
        spot = self.title_spot(wid)
        if spot is None:
            return False
        self.drag(spot, offset)
        return True

    # ------------------------------------------------------------------
    # each window manager's own means
    # ------------------------------------------------------------------

    def ways(self, kind):
        """The means this window manager has to do kind ("maximise",
        "fullscreen", "resize", "minimise", "move", "close") to a window, as
        (name, do(wid)): its keys and mouse gestures, and what a pager, a
        panel or wmctrl asks it for."""
        ways = [(f"key {' '.join(keys)}", lambda wid, keys=keys: self.press(*keys))
                for keys in self.wm.keys.get(kind, [])]
        if kind == "maximise":
            ways += [("request", lambda wid: self.request_states(
                         wid, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")),
                     ("wmctrl", lambda wid: self.wmctrl(
                         "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz"))]
        elif kind == "fullscreen":
            ways += [("request", lambda wid: self.request_states(wid, True, "FULLSCREEN")),
                     ("wmctrl", lambda wid: self.wmctrl("-i", "-r", wid, "-b",
                                                        "add,fullscreen"))]
        elif kind == "resize":
            if self.wm.resize_key:
                ways += [(f"key {self.wm.resize_key} and arrows", self.resize_by_keys)]
            if self.wm.resize_button:
                ways += [(f"{self.wm.drag_modifier}-drag", self.resize_by_drag)]
            ways += [("wmctrl", lambda wid: self.wmctrl("-i", "-r", wid, "-e",
                                                        "0,-1,-1,400,300"))]
        elif kind == "minimise":
            ways += [("request", self.request_iconify)]
        elif kind == "close":
            ways += [(f"key {self.wm.close_key}", lambda wid: self.press(self.wm.close_key)),
                     ("title button", lambda wid: self.click_title_button(
                         wid, self.wm.close_button)),
                     ("wmctrl", self.close_window)]
        elif kind == "move":
            ways += [(f"{self.wm.drag_modifier}-drag", lambda wid: self.move_by_drag(wid, 60, 40)),
                     ("wmctrl", lambda wid: self.move_by_request(wid, 60, 40))]
        return ways

    def resize_by_keys(self, wid):
        """The window manager's key to resize, then the arrows to widen the
        window and Return, once it has the keyboard for them: keys that
        came before would go to the window. One that will not resize the
        window takes no keyboard. Done, it lets the keyboard go. mutter
        now and then lets the key of a window it has just mapped pass, and
        on a loaded machine now and then lets the keys pressed as it takes
        the keyboard go nowhere (the window unchanged, the keyboard still
        held): each is pressed again, as a person would."""
        def let_go():
            return not self.keyboard_grabbed()
        resize = ("Right", "Right", "Down", "Down", "Return")
        for _ in range(2):
            self.press(self.wm.resize_key)
            if poll(2, self.keyboard_grabbed):
                self.press(*resize)
                if not poll(5, let_go):
                    self.press(*resize)
                wait_until(f"{self.wm.name} to let the keyboard go", 15, let_go,
                           seen=lambda: f"the window at {self.placement(wid)}")
                return

    def keyboard_grabbed(self):
        """Another client (the window manager) holds the keyboard."""
        status = self.root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync,
                                         X.CurrentTime)
        if status == X.GrabSuccess:
            self.x.ungrab_keyboard(X.CurrentTime)
            self.x.sync()
        return status == X.AlreadyGrabbed

    def resize_by_drag(self, wid):
        """Drags the window's lower right corner outwards, holding the window
        manager's modifier, as a person resizes a window from anywhere in
        it."""
        x, y = self.position(wid)
        width, height = self.size(wid)
        self.drag((x + width - 5, y + height - 5), (170, 120),
                  button=self.wm.resize_button, modifier=self.wm.drag_modifier)

    def move_by_drag(self, wid, dx, dy):
        x, y = self.position(wid)
        width, height = self.size(wid)
        self.drag((x + width // 2, y + height // 2), (dx, dy),
                  modifier=self.wm.drag_modifier)

    def move_by_request(self, wid, dx, dy):
        """Asks for the window's frame to be moved by (dx, dy), as wmctrl
        -e does (_NET_MOVERESIZE_WINDOW)."""
        x, y = self.position(wid)
        left, _, top, _ = self.frame_extents(wid)
        self.wmctrl("-i", "-r", wid, "-e", f"0,{x - left + dx},{y - top + dy},-1,-1")

    def minimised(self, wid):
        """Iconic to the window manager and hidden, whether it unmaps the
        window (mutter keeps it mapped for its compositor)."""
        return self.wm_state(wid) == 3 and "HIDDEN" in self.states(wid)

    def restore(self, wid):
        """Brings a minimised window back, as a click on it in a task bar
        does."""
        self.request_activate(wid)

    def placement(self, wid):
        """Where and how the window is: what a request that it may not
        follow must leave as it was."""
        return {"size": self.size(wid), "position": self.position(wid),
                "frame": self.frame_extents(wid),
                "states": sorted(set(self.states(wid)) - {"FOCUSED"})}

    def watch_clients(self):
        """A ClientWatch: every window the window manager takes on from now."""
        return ClientWatch(self)

    def close_window(self, wid):
        """What the window manager's close command does (wmctrl -c)."""
        return self.wmctrl("-i", "-c", hex(wid)).returncode == 0

    def wmctrl(self, *args):
        return self.run(["wmctrl", *map(str, args)])

    # ------------------------------------------------------------------
    # what a pager or a task bar asks the window manager for
    # ------------------------------------------------------------------

    def ask_window_manager(self, wid, message, data):
        """Sends the window manager the client message (an atom's name) about
        the window, with up to five numbers, as the EWMH and ICCCM say a
        pager or a task bar does."""
        request = xevent.ClientMessage(window=self.window(wid), client_type=self.atom(message),
                                       data=(32, (list(data) + [0] * 5)[:5]))
        self.root.send_event(request, event_mask=X.SubstructureRedirectMask
                             | X.SubstructureNotifyMask)
        self.x.flush()

    def request_states(self, wid, add, *states):
        """Asks for the states (_NET_WM_STATE_ names without the prefix, as
        FULLSCREEN) to be added to the window, or removed from it. One
        message carries two at the most."""
        for first in range(0, len(states), 2):
            pair = [self.atom(f"_NET_WM_STATE_{s}") for s in states[first:first + 2]]
            pair += [0] * (2 - len(pair))
            self.ask_window_manager(wid, "_NET_WM_STATE", [int(add), *pair, FROM_PAGER])

    def request_iconify(self, wid):
        """Asks for the window to be minimised (ICCCM's WM_CHANGE_STATE)."""
        self.ask_window_manager(wid, "WM_CHANGE_STATE", [3])

    def request_activate(self, wid):
        """Asks for the window to be the active one, as a click on it in a
        task bar does: a minimised one comes back."""
        self.ask_window_manager(wid, "_NET_ACTIVE_WINDOW", [FROM_PAGER, X.CurrentTime])

    def states(self, wid):
        """The window's _NET_WM_STATE, as names without the prefix."""
        return [name.removeprefix("_NET_WM_STATE_")
                for name in self.atom_names(wid, "_NET_WM_STATE")]

    def iconic(self, wid):
        """Minimised: unmapped, and iconic to the window manager."""
        return not self.viewable(wid) and self.wm_state(wid) == 3

    def settle(self, wid):
        """Returns once the window manager has dealt with all asked of it for
        the window so far. It deals with requests in turn: once it has left
        the window out of pagers, as asked last, and taken it back, the rest
        is done. Every one here shows that state in _NET_WM_STATE, whatever
        else the window is (a fullscreen one is never put above others)."""
        for add in (True, False):
            self.request_states(wid, add, "SKIP_PAGER")
            wait_until(f"{self.wm.name} to answer a request for window 0x{wid:x}", 5,
                       lambda: ("SKIP_PAGER" in self.states(wid)) == add,
                       seen=lambda: self.states(wid))


class ClientWatch:
    """Watches the window manager's list of the windows it manages
    (_NET_CLIENT_LIST) through a connection of its own: `seen` holds every
    window that was ever on it since the watch began. finish() makes sure
    every change made before it was seen."""

    def __init__(self, session):
        self.x = xdisplay.Display(session.display_name)
        self.root = self.x.screen().root
        self.clients = self.x.intern_atom("_NET_CLIENT_LIST")
        self.marker = self.x.intern_atom("_NOKSU_SYNC")
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.x.sync()
        self.before = set(self.current())
        self.seen = set()

    def current(self):
        prop = self.root.get_full_property(self.clients, Xatom.WINDOW)
        return list(prop.value) if prop else []

    def update(self):
        while self.x.pending_events():
            self.handle(self.x.next_event())

    def handle(self, event):
        if event.type == X.PropertyNotify and event.atom == self.clients:
            self.seen.update(set(self.current()) - self.before)
        return event.type == X.PropertyNotify and event.atom == self.marker

    def finish(self):
        """A change of a property of its own comes back after every event
        before it: then everything has been seen."""
        self.root.change_property(self.marker, Xatom.CARDINAL, 32, [1])
        self.x.flush()
        while not self.handle(self.x.next_event()):
            pass
        self.x.close()
        return self.seen


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m desktop.x11",
        description="Runs COMMAND in a private X session (Xvfb, a window manager, "
                    "a D-Bus session) and exits with its status.")
    parser.add_argument("--screen", default="1024x768x24", help="WIDTHxHEIGHTxDEPTH")
    parser.add_argument("--wm", default="openbox", choices=sorted(WINDOW_MANAGERS))
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    with XSession(wm=args.wm, screen=args.screen) as session:
        return subprocess.run(args.command, env=session.environment()).returncode


if __name__ == "__main__":
    sys.exit(main())
