# SPDX-License-Identifier: MIT
"""What a pager, a task bar or wmctrl asks an X window manager for, as the
EWMH and the ICCCM say: states added and removed, a window minimised,
activated, moved, resized or closed (or closed straight, as the window
manager closes it); and knowing when the window manager has dealt with all
that was asked.

EwmhRequests is a part of x11.XSession."""

from Xlib import X
from Xlib.protocol import event as xevent

from .processes import wait_until

# The source of a request to the window manager that a pager or a task bar
# sends, which it follows whatever has the focus (EWMH).
FROM_PAGER = 2


class EwmhRequests:
    """Requests to the session's window manager."""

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


    def restore(self, wid):
        """Brings a minimised window back, as a click on it in a task bar
        does."""
        self.request_activate(wid)

    def close_window(self, wid):
        """What the window manager's close command does (wmctrl -c)."""
        return self.wmctrl("-i", "-c", hex(wid)).returncode == 0

    def send_delete_window(self, wid):
        """Asks the window's program to close it, as a window manager does
        (ICCCM's WM_DELETE_WINDOW), at once: no window manager in between."""
        protocols = self.atom("WM_PROTOCOLS")
        message = xevent.ClientMessage(window=self.window(wid), client_type=protocols,
                                       data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime,
                                                  0, 0, 0]))
        self.window(wid).send_event(message, event_mask=0)
        self.x.flush()

    def wmctrl(self, *args):
        return self.run(["wmctrl", *map(str, args)])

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

