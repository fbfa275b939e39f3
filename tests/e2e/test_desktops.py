# SPDX-License-Identifier: MIT
"""The clock's window on the desktops Linux users run: under each window
manager and compositor, every means it has to resize, maximise or
fullscreen the clock leaves it at its size and decorated, and on X11 where
it was (on Wayland the compositor alone places windows); it moves,
minimises and comes back; every way to close it ends it with status 0 and
a clean stderr (the start_clock fixture checks that last).

Each desktop is tried by its own means, as its defaults have them: the
table of its session class or window manager (`means`, see
desktop.window_managers, desktop.wayland, desktop.kwin), read as the tests
are collected, one row a way. On X11 these are its keys and mouse gestures
and what a pager, a panel or wmctrl asks it for; on Wayland the
compositor's own interfaces (sway's IPC; KWin's global shortcuts and
scripting, through D-Bus). What a desktop's table leaves out, and why, is
said beside it.

A means to resize, maximise or fullscreen is first done to a window that
can be resized (GTK's own): one that the desktop ignored would prove
nothing for the clock, and is told apart from a clock that failed.
Moving and minimising are seen on the clock itself.

mutter on Wayland is not among the desktops: mutter headless takes keys
through its RemoteDesktop interface but offers no command for a window (to
fullscreen, move, minimise or find it).
"""

from contextlib import ExitStack, contextmanager

import pytest

import desktop
from desktop.processes import Timeout, wait_until

DESKTOPS = ["x11-openbox", "x11-mutter", "x11-xfwm4", "x11-kwin", "wayland-sway",
            "wayland-kwin"]
# How long a desktop may take to do what was asked on a loaded machine.
ANSWER_SECONDS = 15
# How often a way the desktop ignored is tried again on a window that can
# be resized.
TRIES = 3


def rows(*actions):
    """Every desktop's ways to do the actions, one row each: (desk,
    action, way)."""
    return [pytest.param(kind, action, way, id=f"{kind}-{action}-{way}".replace(" ", "-"))
            for kind in DESKTOPS for action in actions
            for way in desktop.means(kind).get(action, {})]


@pytest.fixture(scope="module")
def desktops():
    """The desktops' sessions, each started when a test first asks for it
    and ended with the module, whatever order the tests come in."""
    with ExitStack() as started:
        sessions = {}

        def get(kind):
            if kind not in sessions:
                sessions[kind] = started.enter_context(desktop.session(kind))
            return sessions[kind]
        yield get


@pytest.fixture
def desk(desktops, request):
    """The desktop the test's row names."""
    return desktops(request.param)


@contextmanager
def control(desk):
    """A window that can be resized, while the block runs."""
    program, window = desk.start_control("Control")
    try:
        yield window
    finally:
        program.stop()
        desk.forget(program)


def act(desk, action, way, window):
    if desk.act(action, way, window) is False:
        pytest.fail(f"{desk.name} could not be asked to {action} by {way}", pytrace=False)


def clock_done_to(desk, start_clock, action, way):
    """A clock started, focused as a person would, and the way done to
    it: the clock, and its placement before."""
    clock = start_clock(desk)
    where = desk.placement(clock.window)
    clock.focus()
    act(desk, action, way, clock.window)
    return clock, where


def wait_placement(desk, window, what, holds):
    """The window's placement once holds(placement) is true."""
    def probe():
        placement = desk.placement(window)
        return placement if holds(placement) else None
    return wait_until(what, ANSWER_SECONDS, probe, seen=lambda: desk.placement(window))


def kept(desk, placement, action):
    """What of the window's placement must hold against action: a window
    that cannot be resized may still be moved by a keyboard resize
    (xfwm4 does); on Wayland the compositor alone places a window, and
    KWin now and then leaves one that came back from fullscreen where
    fullscreen had put it."""
    keeps_place = action != "resize" and desk.kind != "wayland"
    return {what: value for what, value in placement.items()
            if keeps_place or what != "position"}


def shown_to_act(desk, action, way, window):
    """The way done to a window that can be resized changes it. A desktop
    that ignores it (loaded, mutter now and then lets its keyboard resize
    go nowhere) leaves the window as it was: it is done again, as a person
    would, up to three times, and then fails as ignored, not as a fault of
    the clock."""
    where = desk.placement(window)
    for _ in range(TRIES):
        desk.focus(window)
        act(desk, action, way, window)
        desk.settle(window)
        try:
            wait_placement(desk, window, f"{action} by {way} to change a window that can be "
                           "resized", lambda now: now != where)
            return
        except Timeout as ignored:
            last = ignored
    pytest.fail(f"{desk.name} ignored {way} {TRIES} times: a window that can be resized stayed "
                f"as it was, so it proves nothing for the clock\n{last}", pytrace=False)


@pytest.mark.parametrize("desk, action, way", rows("resize", "maximise", "fullscreen"),
                         indirect=["desk"])
def test_size_holds(desk, start_clock, action, way):
    with control(desk) as window:
        shown_to_act(desk, action, way, window)

    clock, where = clock_done_to(desk, start_clock, action, way)
    where = kept(desk, where, action)
    # The desktop has answered, and the clock has drawn two new seconds
    # since: a size it took late would show by then.
    desk.settle(clock.window)
    clock.wait_ticks(2)
    wait_placement(desk, clock.window, f"the clock as it was after {action} by {way}: {where}",
                   lambda now: kept(desk, now, action) == where)
    clock.check_time()


@pytest.mark.parametrize("desk, action, way", rows("move"), indirect=["desk"])
def test_moves(desk, start_clock, action, way):
    clock, where = clock_done_to(desk, start_clock, action, way)
    moved = wait_placement(desk, clock.window, f"the clock moved by {way} from {where['position']}",
                           lambda now: now["position"] != where["position"])
    assert moved["size"] == where["size"], f"moved by {way}, it went from {where} to {moved}"
    clock.check_time()


@pytest.mark.parametrize("desk, action, way", rows("minimise"), indirect=["desk"])
def test_minimise_and_restore(desk, start_clock, action, way):
    clock, where = clock_done_to(desk, start_clock, action, way)
    wait_until(f"the clock minimised by {way}", ANSWER_SECONDS,
               lambda: desk.minimised(clock.window), seen=lambda: desk.describe(clock.pid))
    # It goes on while minimised (the tree follows it there).
    clock.wait_ticks(1)
    desk.restore(clock.window)
    wait_placement(desk, clock.window, f"the clock back as it was: {where}",
                   lambda now: now == where)
    clock.check_time()


@pytest.mark.parametrize("desk, action, way", rows("close"), indirect=["desk"])
def test_close_ends_with_zero(desk, start_clock, action, way):
    # The fixture checks the clock's stderr after the test.
    clock, _ = clock_done_to(desk, start_clock, action, way)
    status = clock.wait_exit()
    assert status == 0, f"closed by {way}, the clock ended with {status}\n{clock.report()}"


@pytest.mark.parametrize("desk", DESKTOPS, indirect=True)
def test_sulje_ends_with_zero(desk, start_clock):
    start_clock(desk).end_with_sulje()
