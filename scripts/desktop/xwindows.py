# SPDX-License-Identifier: MIT
"""Windows on an X server as the window manager and a person see them, read
through python-xlib: their properties (titles, sizes, places, hints, the
EWMH and ICCCM states), which windows there are, and whose.

XWindows is a part of x11.XSession; it needs the session's connection
(`x`) and its root window (`root`)."""

from dataclasses import dataclass

from Xlib import X, Xatom, display as xdisplay, error as xerror


@dataclass
class Hints:
    """A window's size hints (WM_NORMAL_HINTS): None where none is set."""
    minimum: tuple = None
    maximum: tuple = None


class XWindows:
    """The windows of the session's X server."""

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

    def states(self, wid):
        """The window's _NET_WM_STATE, as names without the prefix."""
        return [name.removeprefix("_NET_WM_STATE_")
                for name in self.atom_names(wid, "_NET_WM_STATE")]

    def minimised(self, wid):
        """Iconic to the window manager (WM_STATE) and hidden (EWMH),
        whether it unmaps the window or not (mutter keeps it mapped for its
        compositor)."""
        return self.wm_state(wid) == 3 and "HIDDEN" in self.states(wid)

    # The ICCCM's word for it.
    iconic = minimised

    def placement(self, wid):
        """Where and how the window is: what a request that it may not
        follow must leave as it was."""
        return {"size": self.size(wid), "position": self.position(wid),
                "frame": self.frame_extents(wid),
                "states": sorted(set(self.states(wid)) - {"FOCUSED"})}

    def watch_clients(self):
        """A ClientWatch: every window the window manager takes on from now."""
        return ClientWatch(self)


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

