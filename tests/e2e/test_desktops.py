# SPDX-License-Identifier: MIT
"""The clock's window on the desktops Linux users run: under each window
manager and compositor, every means it has to resize, maximise or
fullscreen the clock leaves it at its size and decorated, and on X11 where
it was (on Wayland the compositor alone places windows); it
moves, minimises and comes back; every way to close it ends it with status
0 and a clean stderr (the start_clock fixture checks that last).

Each desktop is tried by its own means, as its defaults have them (see
ways() in its session class): its keys and mouse gestures, and on X11 what
a pager, a panel or wmctrl asks the window manager for; on Wayland the
compositor's own interfaces (sway's IPC; KWin's global shortcuts and
scripting, through D-Bus).

Every means to resize, maximise, fullscreen, minimise or move is first
shown to act on a window that can be resized (GTK's own): one that did
nothing at all would prove nothing for the clock.

What each desktop leaves untested, and why:
- every X11 window manager: of the buttons of its title bar, only the
  close button is clicked here (their look differs with every theme); the
  others, and a double-click on the title, are tried under openbox in
  test_window.py.
- openbox: its defaults bind no key to maximise, fullscreen, resize or
  minimise; those go by mouse and by request.
- mutter (X11): it binds no key to fullscreen (and refuses a fullscreen
  request for a window of a fixed size anyway); its resizing drag (Super
  and the middle button) is left out, as under Xvfb it follows only about
  one such drag in three.
- xfwm4: nothing more.
- KWin (X11): its defaults bind no key to fullscreen or to resizing (both
  are in its window menu, Alt+F3, driven by the mouse); those go by request
  and by drag.
- sway: it has no maximised or minimised windows; the session has no
  pointer, so resizing and moving go through its IPC.
- KWin (Wayland): the session drives no pointer (its keys go in through
  KWin's fake input), so its title bar's buttons and its drags are left to
  KWin on X11. Its defaults bind no key to fullscreen, move or resize:
  those go by its shortcuts themselves, as a key bound to them would, and
  the arrow keys.
- mutter on Wayland is not among the desktops: mutter headless takes keys
  through its RemoteDesktop interface but offers no command for a window
  (to fullscreen, move, minimise or find it).
"""

from contextlib import contextmanager

import pytest

import desktop
from desktop.processes import wait_until

DESKTOPS = ["x11-openbox", "x11-mutter", "x11-xfwm4", "x11-kwin", "wayland-sway",
            "wayland-kwin"]


@pytest.fixture(scope="module", params=DESKTOPS)
def desk(request):
    """Each desktop in turn, one session for the tests of the module."""
    with desktop.session(request.param) as started:
        yield started


def ways_of(desk, kind):
    """The desktop's means to do kind; the test is skipped without any."""
    ways = desk.ways(kind)
    if not ways:
        pytest.skip(f"{desk.name} has no means to {kind} a window")
    return ways


@contextmanager
def control(desk):
    """A window that can be resized, while the block runs."""
    program, window = desk.start_control("Control")
    try:
        yield window
    finally:
        program.stop()
        desk.forget(program)


def wait_placement(desk, window, what, holds):
    """The window's placement once holds(placement) is true."""
    def probe():
        placement = desk.placement(window)
        return placement if holds(placement) else None
    return wait_until(what, 5, probe, seen=lambda: desk.placement(window))


@pytest.mark.parametrize("kind", ["resize", "maximise", "fullscreen", "minimise", "move"])
def test_means_act_on_a_window_that_can_be_resized(desk, kind):
    # A means that does nothing at all would prove nothing for the clock.
    for name, way in ways_of(desk, kind):
        with control(desk) as window:
            where = desk.placement(window)
            desk.focus(window)
            way(window)
            desk.settle(window)
            wait_placement(desk, window, f"{kind} by {name} to change a window that can "
                           f"be resized", lambda now: now != where)


def done_to(clock, way):
    """Does way to the clock's window, focused first as a person would;
    the window's placement before."""
    where = clock.session.placement(clock.window)
    clock.focus()
    way(clock.window)
    return where


def kept(desk, placement, kind):
    """What of the window's placement must hold against kind: a window
    that cannot be resized may still be moved by a keyboard resize
    (xfwm4 does); on Wayland the compositor alone places a window, and
    KWin now and then leaves one that came back from fullscreen where
    fullscreen had put it."""
    keeps_place = kind != "resize" and desk.kind != "wayland"
    return {what: value for what, value in placement.items()
            if keeps_place or what != "position"}


@pytest.mark.parametrize("kind", ["resize", "maximise", "fullscreen"])
def test_size_holds(desk, start_clock, kind):
    clock = start_clock(desk)
    for name, way in ways_of(desk, kind):
        where = kept(desk, done_to(clock, way), kind)
        desk.settle(clock.window)
        wait_placement(desk, clock.window, f"the clock as it was after {kind} by {name}: "
                       f"{where}", lambda now: kept(desk, now, kind) == where)
    clock.check_ticking()


def test_moves(desk, start_clock):
    clock = start_clock(desk)
    for name, way in ways_of(desk, "move"):
        where = done_to(clock, way)
        moved = wait_placement(desk, clock.window,
                               f"the clock moved by {name} from {where['position']}",
                               lambda now: now["position"] != where["position"])
        assert moved["size"] == where["size"], \
            f"moved by {name}, it went from {where} to {moved}"
    clock.check_time()


def test_minimise_and_restore(desk, start_clock):
    clock = start_clock(desk)
    for name, way in ways_of(desk, "minimise"):
        where = done_to(clock, way)
        wait_until(f"the clock minimised by {name}", 5, lambda: desk.minimised(clock.window),
                   seen=lambda: desk.describe(clock.pid))
        # It goes on while minimised (the tree follows it there).
        clock.wait_ticks(1)
        desk.restore(clock.window)
        wait_placement(desk, clock.window, f"the clock back as it was: {where}",
                       lambda now: now == where)
        clock.check_time()


def test_every_close_ends_with_zero(desk, start_clock):
    # The fixture checks each clock's stderr after the test.
    for name, way in ways_of(desk, "close"):
        clock = start_clock(desk)
        clock.focus()
        way(clock.window)
        status = clock.wait_exit()
        assert status == 0, f"closed by {name}, the clock ended with {status}\n{clock.report()}"


def test_sulje_ends_with_zero(desk, start_clock):
    start_clock(desk).end_with_sulje()
