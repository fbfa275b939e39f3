# SPDX-License-Identifier: MIT
"""The X window managers a session can run, and each one's means to act on
a window: how it is started, when it manages windows, and the table of what
its defaults offer a person to maximise, fullscreen, resize, minimise, move
or close a window with (its keys and mouse gestures), beside what a pager,
a panel or wmctrl asks any of them for.

The tables are the classes' own (`means`), known before any session runs:
{action: {way's name: do(session, wid)}}. A session does a way with
WindowManagerMeans.act(), a part of x11.XSession."""

from Xlib import X

from .base import SessionError, log_of
from .processes import poll, stat_fields, wait_until

ACTIONS = ("maximise", "fullscreen", "resize", "minimise", "move", "close")


# ----------------------------------------------------------------------------
# ways, as do(session, wid)
# ----------------------------------------------------------------------------

def press(*keys):
    """The keys (xdotool's names), pressed in turn in the focused window
    once the window manager holds them."""
    return lambda session, wid: session.press_held(wid, *keys)


def resize_by_keys(key):
    """The window manager's key to resize, then the arrows."""
    return lambda session, wid: session.resize_by_keys(wid, key)


def resize_by_drag(modifier, button):
    return lambda session, wid: session.resize_by_drag(wid, modifier, button)


def move_by_drag(modifier):
    return lambda session, wid: session.move_by_drag(wid, modifier, 60, 40)


def click_title_button(from_right):
    """The button of the title bar from_right-th from the right."""
    return lambda session, wid: session.click_title_button(wid, from_right)


def double_click_title(session, wid):
    spot = session.title_spot(wid)
    return spot is not None and session.double_click(*spot)


# What a pager, a panel or wmctrl asks any window manager for (EWMH, ICCCM).
ASKED = {
    "maximise": {
        "request": lambda session, wid: session.request_states(
            wid, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ"),
        "wmctrl": lambda session, wid: session.wmctrl(
            "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz"),
    },
    "fullscreen": {
        "request": lambda session, wid: session.request_states(wid, True, "FULLSCREEN"),
        "wmctrl": lambda session, wid: session.wmctrl("-i", "-r", wid, "-b", "add,fullscreen"),
    },
    "resize": {
        "wmctrl": lambda session, wid: session.wmctrl("-i", "-r", wid, "-e", "0,-1,-1,400,300"),
    },
    "minimise": {
        "request": lambda session, wid: session.request_iconify(wid),
    },
    "move": {
        "wmctrl": lambda session, wid: session.move_by_request(wid, 60, 40),
    },
    "close": {
        "wmctrl": lambda session, wid: session.close_window(wid),
    },
}


# ----------------------------------------------------------------------------
# window managers
# ----------------------------------------------------------------------------

class WindowManager:
    """A window manager the session runs: how it is started, how the
    session knows that it manages windows, and its means (see the module's
    description): its own, `own_means`, and those asked of every one."""

    name = ""
    # {command: Debian package}
    tools = {}
    own_means = {}
    # Whether its window keys act only on a window focused by a person (a
    # click), not on one a pager activated.
    focus_by_click = False
    # The keys of its means that it holds on the whole screen once it is
    # ready for them (xdotool's names).
    held_keys = ()

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.means = {action: {**cls.own_means.get(action, {}), **ASKED[action]}
                     for action in ACTIONS}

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
            state = stat_fields(self.program.pid)[0]
        except OSError:
            state = f"gone (status {self.program.status})"
        said = log_of(self.program.err_path).replace("\n", " ")
        return f"{self.name}: process state {state}; said: {said}"


class Openbox(WindowManager):
    """openbox with its system-wide defaults, whatever the user has set up.
    They bind no key to maximise, fullscreen, resize or minimise.

    It names itself the window manager well before it has loaded its
    configuration and theme: a window mapped in between waits for it. Its
    start-up command runs only once it manages windows."""

    name = "openbox"
    tools = {"openbox": "openbox"}
    # Its title bar's buttons, left to right: icon, title, iconify,
    # maximise, close.
    own_means = {
        "maximise": {"title button": click_title_button(2),
                     "double-click on title": double_click_title},
        "resize": {"alt-drag": resize_by_drag("alt", 3)},
        "minimise": {"title button": click_title_button(3)},
        "move": {"alt-drag": move_by_drag("alt")},
        "close": {"key alt+F4": press("alt+F4"), "title button": click_title_button(1)},
    }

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
    daemon): no session manager to register with. It binds no key to
    fullscreen, and refuses a fullscreen request for a window of a fixed
    size anyway. It resizes with Super and the middle button, but under
    Xvfb it follows only about one such drag in three: that drag is left
    out."""

    name = "mutter"
    tools = {"mutter": "mutter"}
    own_means = {
        "maximise": {"key super+Up": press("super+Up"), "key alt+F10": press("alt+F10")},
        "resize": {"key alt+F8 and arrows": resize_by_keys("alt+F8")},
        "minimise": {"key super+h": press("super+h")},
        "move": {"super-drag": move_by_drag("super")},
        # The right edge of its frame reads as one more mark.
        "close": {"key alt+F4": press("alt+F4"), "title button": click_title_button(2)},
    }
    focus_by_click = True

    def argv(self):
        return ["mutter", "--x11", "--replace", "--sm-disable"]


class Xfwm4(FramingWindowManager):
    """Xfce's xfwm4. Its settings come from xfconfd, which the session's
    D-Bus starts when asked; without its compositor, which only costs CPU
    here."""

    name = "xfwm4"
    tools = {"xfwm4": "xfwm4"}
    own_means = {
        "maximise": {"key alt+F10": press("alt+F10")},
        "fullscreen": {"key alt+F11": press("alt+F11")},
        "resize": {"key alt+F8 and arrows": resize_by_keys("alt+F8"),
                   "alt-drag": resize_by_drag("alt", 3)},
        "minimise": {"key alt+F9": press("alt+F9")},
        "move": {"alt-drag": move_by_drag("alt")},
        "close": {"key alt+F4": press("alt+F4"), "title button": click_title_button(1)},
    }

    def argv(self):
        return ["xfwm4", "--replace", "--compositor=off"]


class KWin(FramingWindowManager):
    """KDE's KWin on X11, without its compositor (software OpenGL only costs
    CPU here); its frame is Breeze's (kwin-style-breeze). Its defaults bind
    no key to fullscreen or to resizing (both are in its window menu,
    Alt+F3). Its keys go through kglobalaccel, which the session's D-Bus
    starts when asked: the bus is told the display first, for it to start
    there."""

    name = "kwin"
    tools = {"kwin_x11": "kwin-x11", "dbus-update-activation-environment": "dbus"}
    # kglobalaccel takes them a while after KWin manages windows; a key
    # pressed before goes to the window.
    held_keys = ("super+Page_Up", "super+Page_Down")
    own_means = {
        "maximise": {"key super+Page_Up": press("super+Page_Up")},
        "resize": {"super-drag": resize_by_drag("super", 3)},
        "minimise": {"key super+Page_Down": press("super+Page_Down")},
        "move": {"super-drag": move_by_drag("super")},
        "close": {"key alt+F4": press("alt+F4"), "title button": click_title_button(1)},
    }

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


WINDOW_MANAGERS = {wm.name: wm for wm in (Openbox, Mutter, Xfwm4, KWin, NoWindowManager)}


# ----------------------------------------------------------------------------
# the means, done in a session
# ----------------------------------------------------------------------------

class WindowManagerMeans:
    """The session's window manager's means, done to a window."""

    @property
    def means(self):
        return self.wm.means

    def resize_by_keys(self, wid, key):
        """The window manager's key to resize, then the arrows to widen the
        window and Return, once it has the keyboard for them: keys that
        came before would go to the window. Done, it lets the keyboard go.
        One that will not resize the window (it offers no resizing in
        _NET_WM_ALLOWED_ACTIONS) takes no keyboard, and is given a moment
        to show it. Loaded, mutter takes the keyboard seconds late, now and
        then lets the key of a window it has just mapped pass, and now and
        then lets the keys pressed as it takes the keyboard go nowhere (the
        window unchanged, the keyboard still held): each is pressed again,
        as a person would."""
        def let_go():
            return not self.keyboard_grabbed()
        offered = "_NET_WM_ACTION_RESIZE" in self.atom_names(wid, "_NET_WM_ALLOWED_ACTIONS")
        resize = ("Right", "Right", "Down", "Down", "Return")
        for _ in range(2 if offered else 1):
            self.press_held(wid, key)
            if poll(10 if offered else 2, self.keyboard_grabbed):
                self.press(*resize)
                if not poll(5, let_go):
                    self.press(*resize)
                wait_until(f"{self.wm.name} to let the keyboard go", 15, let_go,
                           seen=lambda: f"the window at {self.placement(wid)}")
                return

    def resize_by_drag(self, wid, modifier, button):
        """Drags the window's lower right corner outwards with the button,
        holding the modifier, as a person resizes a window from anywhere in
        it."""
        x, y = self.position(wid)
        width, height = self.size(wid)
        self.drag((x + width - 5, y + height - 5), (170, 120), button=button, modifier=modifier)

    def move_by_drag(self, wid, modifier, dx, dy):
        x, y = self.position(wid)
        width, height = self.size(wid)
        self.drag((x + width // 2, y + height // 2), (dx, dy), modifier=modifier)

    def move_by_request(self, wid, dx, dy):
        """Asks for the window's frame to be moved by (dx, dy), as wmctrl
        -e does (_NET_MOVERESIZE_WINDOW)."""
        x, y = self.position(wid)
        left, _, top, _ = self.frame_extents(wid)
        self.wmctrl("-i", "-r", wid, "-e", f"0,{x - left + dx},{y - top + dy},-1,-1")
