# SPDX-License-Identifier: MIT
"""Private desktop sessions for running Noksu and driving it from outside.

One library for the outside tests, bench/run and scripts/run-clock:

- processes: programs in the background, their state in /proc, the tools
  they need, and waits with deadlines;
- base: what every kind of session shares;
- x11: an Xvfb server with a window manager and a D-Bus session;
- window_managers: the X window managers and each one's means to act on a
  window;
- xwindows: windows as an X window manager and a person see them;
- xinput: keys, the mouse and pictures on an X server;
- ewmh: what a pager or a task bar asks an X window manager for;
- wayland: a headless compositor (sway), run as an unprivileged user;
- kwin: KWin on Wayland in such a session, driven through its D-Bus;
- fakekeys: keys sent into KWin on Wayland, as xdotool sends them on X11;
- wine: the Windows program under Wine, in an X session;
- tree: the accessibility tree (AT-SPI), read as a screen reader reads it;
- orca: a real screen reader (Orca) in a session, and what it said;
- screen: pictures of windows, their pixels and the text in them;
- faketime: the time a program sees, moved from outside with libfaketime;
- zones: the system's time zone of a program's own;
- clock: the clock's driver, the same in every session;
- judge: whether the time a clock shows is right.
"""


def session(kind, **options):
    """A new session of the kind named: 'x11-WM' (a window manager of
    window_managers.WINDOW_MANAGERS), 'wayland-sway', 'wayland-kwin' or 'wine'. Start
    it by entering it: `with session("x11-openbox") as s: ...`."""
    family, _, flavour = kind.partition("-")
    if family == "x11":
        from .x11 import XSession
        return XSession(wm=flavour or "openbox", **options)
    if kind in ("wayland", "wayland-sway"):
        from .wayland import WaylandSession
        return WaylandSession(**options)
    if kind == "wayland-kwin":
        from .kwin import KWinSession
        return KWinSession(**options)
    if family == "wine":
        from .wine import WineSession
        return WineSession(**options)
    raise ValueError(f"no session of the kind {kind!r}")


def means(kind):
    """The means the desktop of that kind offers to act on a window (see
    base.Session.means), known before any session of it runs."""
    family, _, flavour = kind.partition("-")
    if family == "x11":
        from .window_managers import WINDOW_MANAGERS
        return WINDOW_MANAGERS[flavour or "openbox"].means
    if kind in ("wayland", "wayland-sway"):
        from .wayland import WaylandSession
        return WaylandSession.means
    if kind == "wayland-kwin":
        from .kwin import KWinSession
        return KWinSession.means
    raise ValueError(f"no desktop of the kind {kind!r}")
