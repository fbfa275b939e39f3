# SPDX-License-Identifier: MIT
"""A person's hands and eyes on an X server: keys and the mouse (xdotool),
the clipboard, pictures of windows (ImageMagick's import), and the buttons
of a window manager's title bar found in them.

XInput is a part of x11.XSession."""

import subprocess
import time

from Xlib import X, XK, display as xdisplay, error as xerror
from Xlib.ext import xinput

from . import screen
from .base import SessionError
from .processes import Timeout, poll, wait_until


# How long a window manager may take to hold its keys on a loaded machine.
KEYS_SECONDS = 30
# The modifiers of xdotool's chords, as X's masks.
MODIFIER_MASKS = {"shift": X.ShiftMask, "ctrl": X.ControlMask, "alt": X.Mod1Mask,
                  "super": X.Mod4Mask}


class XInput:
    """Keys, the mouse and pictures in the session's X server."""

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

    def keyboard_grabbed(self):
        """Another client (the window manager) holds the keyboard."""
        status = self.root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeAsync,
                                         X.CurrentTime)
        if status == X.GrabSuccess:
            self.x.ungrab_keyboard(X.CurrentTime)
            self.x.sync()
        return status == X.AlreadyGrabbed

    def key_held(self, chord, wid=None):
        """Another client (a window manager, its key daemon) has grabbed the
        key (xdotool's name, "super+Page_Up") on the whole screen or, with
        wid, on that window's frame (mutter grabs a window's keys there):
        pressed, it goes there. Tried by grabbing it, in the core protocol
        and in XInput 2: the server refuses a grab that is taken."""
        *modifiers, name = chord.split("+")
        mask = 0
        for modifier in modifiers:
            mask |= MODIFIER_MASKS[modifier.lower()]
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        refused = xerror.CatchError(xerror.BadAccess)
        self.root.grab_key(code, mask, False, X.GrabModeAsync, X.GrabModeAsync, onerror=refused)
        self.x.sync()
        if refused.get_error() is not None:
            return True
        self.root.ungrab_key(code, mask)
        places = [self.root] if wid is None else [self.root, self.frame_of(wid)]
        for place in places:
            failed = place.xinput_grab_keycode(xinput.AllMasterDevices, X.CurrentTime, code,
                                               xinput.GrabModeAsync, xinput.GrabModeAsync,
                                               False, 0, [mask]).modifiers
            if failed:
                return True
            place.xinput_ungrab_keycode(xinput.AllMasterDevices, code, [mask])
        self.x.sync()
        return False

    def frame_of(self, wid):
        """The window manager's frame around the window (the window itself
        where it has none)."""
        parent = self.window(wid).query_tree().parent
        return self.window(wid) if parent == self.root else parent

    def press_held(self, wid, *keys):
        """Presses the keys in the focused window, the window wid, once the
        window manager holds them: pressed before, they would go to the
        window. A loaded machine gets the window manager's time."""
        try:
            wait_until(f"{self.wm.name} to hold {', '.join(keys)} for window 0x{wid:x}",
                       KEYS_SECONDS, lambda: all(self.key_held(key, wid) for key in keys))
        except Timeout as timeout:
            raise SessionError(str(timeout)) from None
        return self.press(*keys)
