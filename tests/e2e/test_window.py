# SPDX-License-Identifier: MIT
"""The clock's window in a person's hands, in a private X session (Xvfb,
openbox): minimised, it goes on and comes back with the time right at once,
whichever way it comes back; and typing into the time changes nothing.
Every means openbox offers to resize, maximise, fullscreen, minimise or
move the clock is a row of test_desktops.py. And against a shell that keeps
it in fullscreen or maximised, it asks to leave once each time."""

import pytest
from Xlib import X, Xatom, display as xdisplay
from Xlib.protocol import event as xevent

import desktop
from desktop.clock import step
from desktop.processes import wait_until

# ----------------------------------------------------------------------------
# minimising and restoring
# ----------------------------------------------------------------------------

def restore_with_alt_tab(x11, wid):
    x11.press("alt+Tab")


def restore_from_task_bar(x11, wid):
    # A click on the window in a task bar asks for it to be the active one.
    x11.restore(wid)


@pytest.mark.parametrize("minimise, restore", [
    ("title button", restore_with_alt_tab),
    ("request", restore_from_task_bar),
], ids=["iconify-button-then-alt-tab", "request-then-task-bar-request"])
def test_minimised_clock_runs_on_and_comes_back(x11, x11_clock, minimise, restore):
    clock = x11_clock
    size = clock.size()
    clock.focus()
    x11.act("minimise", minimise, clock.window)
    wait_until("the window minimised", 3, lambda: x11.minimised(clock.window),
               seen=lambda: x11.describe(clock.pid))
    # It goes on while minimised (the tree follows it there).
    clock.wait_ticks(2)

    restore(x11, clock.window)
    wait_until("the window back", 3, lambda: x11.viewable(clock.window),
               seen=lambda: x11.describe(clock.pid))
    assert clock.size() == size
    # At once: within the second the clock's tick may take.
    with step("the time shown right within a second of coming back"):
        wait_until("the time shown to be the system's", 1,
                   lambda: clock.judge.right(clock.read_time()),
                   seen=lambda: clock.judge.wrong(clock.read_time()))
    clock.check_ticking()
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# typing into the time
# ----------------------------------------------------------------------------

def test_typing_into_the_time_changes_nothing(x11, x11_clock):
    # The time can be selected, but not changed: whatever a person types or
    # pastes into it, it goes on showing the time.
    clock = x11_clock
    x, y = x11.position(clock.window)
    width, height = clock.size()
    clock.focus()
    # Into the time, near its bottom edge: below the menu bar whatever the
    # font.
    inside = (x + width // 2, y + height - 6)
    x11.click(*inside)
    clock.keys("ctrl+a")
    x11.type_text("12:00")
    clock.keys("Delete", "BackSpace", "Return", "ctrl+x", "ctrl+v")
    # The middle button pastes what is selected: the time itself.
    x11.click(*inside, button=2)
    # A click leaves nothing selected, for the time to read as it is.
    x11.click(*inside)
    clock.check_ticking()
    assert clock.size() == (width, height)
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# a shell that keeps the window in a state
# ----------------------------------------------------------------------------

# The states the shell says it supports, besides _NET_WM_STATE itself.
SHELL_STATES = ("FULLSCREEN", "MAXIMIZED_VERT", "MAXIMIZED_HORZ", "FOCUSED")
MAXIMISED = ("MAXIMIZED_VERT", "MAXIMIZED_HORZ")


class InsistingShell:
    """The shell of a kiosk or a phone, in an X session with no window
    manager: it names itself the window manager, says that it supports the
    window states of the EWMH, and puts a window into the states it chooses
    by setting the window's _NET_WM_STATE, as a window manager does. It
    keeps them there, whatever the window's program asks; what it asks of
    fullscreen and the maximised state is noted in `asked`, as (add or
    remove, [states]). (GTK asks of others too as it maps a window.)"""

    def __init__(self, session):
        self.x = xdisplay.Display(session.display_name)
        self.root = self.x.screen().root
        atom = self.x.intern_atom
        self.state = atom("_NET_WM_STATE")
        self.protocols = atom("WM_PROTOCOLS")
        self.ping_atom = atom("_NET_WM_PING")
        self.check = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent,
                                             override_redirect=True)
        for window in (self.check, self.root):
            window.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32,
                                   [self.check.id])
        self.check.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, b"kiosk")
        self.root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                                  [self.state] + [self.state_atom(s) for s in SHELL_STATES])
        # The programs send their requests to the root window, to every
        # client that listens there.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self.asked = []
        self.pings = 0
        self.answered = 0

    def state_atom(self, name):
        return self.x.intern_atom(f"_NET_WM_STATE_{name}")

    def close(self):
        self.x.close()

    def put(self, wid, *states):
        """Gives the window exactly these states, then waits until its
        program has read them: it answers a ping sent after them once it
        has read every event before it."""
        window = self.x.create_resource_object("window", wid)
        window.change_property(self.state, Xatom.ATOM, 32, [self.state_atom(s) for s in states])
        self.pings += 1
        ping = xevent.ClientMessage(window=window, client_type=self.protocols,
                                    data=(32, [self.ping_atom, self.pings, wid, 0, 0]))
        window.send_event(ping, event_mask=0)
        self.x.flush()
        wait_until(f"the window's program to see the states {states}", 5,
                   lambda: self.read() or self.answered == self.pings)

    def wait_for(self, count):
        """Waits until the program has asked for `count` changes in all."""
        wait_until(f"{count} requests", 5, lambda: self.read() or len(self.asked) >= count,
                   seen=lambda: self.asked)

    def read(self):
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type != X.ClientMessage:
                continue
            _, data = event.data
            if event.client_type == self.protocols and data[0] == self.ping_atom:
                self.answered = max(self.answered, data[1])
            elif event.client_type == self.state:
                names = [self.x.get_atom_name(a).removeprefix("_NET_WM_STATE_")
                         for a in data[1:3] if a]
                if set(names) & {"FULLSCREEN", *MAXIMISED}:
                    self.asked.append(("add" if data[0] else "remove", names))


@pytest.fixture(scope="module")
def bare_x11():
    """An X session with no window manager, for the test's own shell."""
    with desktop.session("x11-none") as session:
        yield session


def test_fullscreen_and_maximised_are_left_once_per_change(bare_x11, start_clock):
    # A shell that keeps the window in fullscreen, or maximised, and moves
    # the focus meanwhile: the clock asks to leave each state once each time
    # it is put there, and asks nothing when only the focus comes and goes.
    # Asked again at every change of state, the clock and such a shell
    # would never stop.
    shell = InsistingShell(bare_x11)
    clock = start_clock(bare_x11)
    try:
        wid = clock.window
        leave_fullscreen = ("remove", ["FULLSCREEN"])
        leave_maximised = ("remove", list(MAXIMISED))

        shell.put(wid, "FULLSCREEN")
        shell.wait_for(1)
        for _ in range(3):
            shell.put(wid, "FULLSCREEN", "FOCUSED")
            shell.put(wid, "FULLSCREEN")
        # Once it has answered this, it has answered all before it.
        shell.put(wid, "FULLSCREEN", *MAXIMISED)
        shell.wait_for(2)
        assert shell.asked == [leave_fullscreen, leave_maximised], \
            f"put into fullscreen, its focus moved three times, then maximised: {shell.asked}"

        for _ in range(3):
            shell.put(wid)
            shell.put(wid, "FULLSCREEN")
        shell.put(wid, "FULLSCREEN", *MAXIMISED)
        shell.wait_for(6)
        assert shell.asked == [leave_fullscreen, leave_maximised] \
            + [leave_fullscreen] * 3 + [leave_maximised], \
            f"then put back into fullscreen three times, and maximised: {shell.asked}"
    finally:
        shell.close()
        # No window manager here to close it: its close command, straight.
        bare_x11.send_delete_window(clock.window)
        status = clock.wait_exit()
    assert status == 0, f"closed, it ended with status {status}\n{clock.report()}"
