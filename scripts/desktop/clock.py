# SPDX-License-Identifier: MIT
"""The clock's driver, the same in every session: Noksu started, its menu
chosen by name, its dialogs, the time it shows, pictures of it, and its
end. Its menu, dialogs and time are reached through the accessibility tree
and the keyboard; its window and pixels through the session. Whether the
time it shows is right is the judge's (judge.TimeJudge)."""

import re
import subprocess
import time
from pathlib import Path

from . import screen
from .judge import Reading, TimeJudge
from .processes import Timeout, now_us, poll, wait_until

TITLE = "Noksu"
MENU = "Toiminnot"
SEPARATOR = "-"
# Its items, top to bottom.
MENU_ITEMS = ("Fontti", "Tausta", "Info", SEPARATOR, "Sulje")
# Those that can be chosen, as the arrow keys reach them.
MENU_CHOICES = tuple(item for item in MENU_ITEMS if item != SEPARATOR)
FONT_DIALOG = "Choose font"
BACKGROUND_DIALOG = "Taustaväri"
TEXT_COLOUR_DIALOG = "Tekstin väri"
INFO_TEXT = "Noksu 1.1 by Ukko Viisari"
# What on stderr means the program or the toolkit went wrong underneath,
# even when the window looks fine.
ALARMING = re.compile(r"critical|assert|error|segmentation|warning", re.IGNORECASE)
# What GTK's accessibility bridge says when an accessibility client (the
# tests' own) asks while the program destroys a dialog: its accessibles
# outlive their widgets for a moment. It comes as a burst of these whole
# lines, an Atk line among them, all within 50 ms of it; any of
# them apart from such a burst means something else.
BRIDGE_LINE = r"^\([^:()]+:\d+\): {domain}-CRITICAL \*\*: (\d\d):(\d\d):(\d\d\.\d+): {text}$"
BRIDGE_ATK = re.compile(BRIDGE_LINE.format(
    domain="Atk", text=re.escape("atk_state_set_contains_state: assertion "
                                 "'ATK_IS_STATE_SET (set)' failed")))
BRIDGE_LINES = [BRIDGE_ATK] + [re.compile(BRIDGE_LINE.format(domain=domain, text=re.escape(text)))
                               for domain, text in [
    ("Gtk", "gtk_container_forall: assertion 'GTK_IS_CONTAINER (container)' failed"),
    ("GLib-GObject", "g_object_unref: assertion 'G_IS_OBJECT (object)' failed"),
]]
# How far apart in time the lines of one burst come at the most.
BURST_SECONDS = 0.05


def bridge_burst(lines):
    """The lines that belong to a burst of the accessibility bridge (see
    BRIDGE_LINES): each one of its whole lines within BURST_SECONDS of an
    Atk line of it."""
    def moment(found):
        hours, minutes, seconds = found.groups()
        return int(hours) * 3600 + int(minutes) * 60 + float(seconds)
    known = {}
    for index, line in enumerate(lines):
        found = next(filter(None, (pattern.match(line) for pattern in BRIDGE_LINES)), None)
        if found:
            known[index] = (moment(found), found.re is BRIDGE_ATK)
    atk = [at for at, is_atk in known.values() if is_atk]
    return {index for index, (at, _) in known.items()
            if any(abs(at - other) <= BURST_SECONDS for other in atk)}


class ClockFailure(AssertionError):
    """A step of driving the clock that did not happen, and what was seen."""


class Clock:
    """A Noksu program in a session.

    program is the binary (or the Windows exe, which the Wine session
    runs); wrapper a command it runs under (env, valgrind); env what its
    environment adds (a value None takes a variable away). offset
    (seconds) and tz (a zone's name, or a datetime.tzinfo) say where the
    time it should show stands from the real time here: its `judge` judges
    the time it shows by them. dialog_seconds is
    how long a dialog gets to come and go (much longer under valgrind);
    exit_seconds how long it gets to end once closed: a clock that will not
    end goes on for ever, and a loaded machine (a window manager that acts
    late, LeakSanitizer looking through the heap) can take seconds."""

    def __init__(self, session, program, name="clock", env=None, wrapper=(),
                 ui_seconds=5, window_seconds=30, exit_seconds=10, offset=0, tz=None,
                 dialog_seconds=10):
        self.session = session
        self.program = program
        self.name = name
        self.extra_env = env or {}
        self.wrapper = list(wrapper)
        self.ui_seconds = ui_seconds
        self.window_seconds = window_seconds
        self.exit_seconds = exit_seconds
        self.dialog_seconds = dialog_seconds
        self.judge = TimeJudge(offset, tz)
        self.process = None
        self.window = None
        # Whether its end is to be checked at all once its use is over
        # (end_checked).
        self.checked_at_end = True
        self.shots = 0

    # The zone and the time in it it should show, as its judge has them.
    @property
    def tz(self):
        return self.judge.tz

    @tz.setter
    def tz(self, tz):
        self.judge.tz = tz

    def time_at(self, second):
        return self.judge.time_at(second)

    # ------------------------------------------------------------------
    # start and end
    # ------------------------------------------------------------------

    def start(self):
        """Starts the program and waits for its window (a first start builds
        the font cache) and, where there is one, its accessibility tree."""
        self.process = self.session.launch_clock(self)
        poll(self.window_seconds,
             lambda: not self.running() or self.session.find_window(TITLE) is not None)
        self.window = self.session.find_window(TITLE)
        if self.window is None:
            report = self.report()
            self.process.stop()
            self.checked_at_end = False
            raise ClockFailure(f"no window titled '{TITLE}' within "
                               f"{self.window_seconds}s\n{report}")
        # Asked first while a dialog is open, GTK's bridge is left with stale
        # objects and complains on stderr at every later question: it is
        # asked as soon as the window is there.
        if self.session.has_tree:
            self.tree("wait-app", self.window_seconds)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.running()

    def report(self):
        """What a failure's message says of the clock: whether it runs, its
        CPU so far, its windows and its stderr."""
        lines = []
        if self.running():
            lines.append(f"it runs, {self.process.cpu_ticks()} ticks of CPU so far")
            lines.append(self.session.describe(self.pid))
        else:
            lines.append(f"it ended with status {self.process.status}")
        lines.append(f"stderr: {self.stderr.strip() or '(nothing)'}")
        return "\n".join(lines)

    @property
    def stderr(self):
        return self.process.stderr

    def alarming_stderr(self):
        """The lines of stderr that mean something went wrong (the
        accessibility bridge's burst aside)."""
        lines = self.stderr.splitlines()
        burst = bridge_burst(lines)
        return [line for index, line in enumerate(lines)
                if ALARMING.search(line) and index not in burst]

    def wait_exit(self, seconds=None):
        """The exit status once the clock has ended, or None if it still
        runs `seconds` (exit_seconds) later."""
        status = self.process.wait_exit(self.exit_seconds if seconds is None else seconds)
        if status is not None:
            self.session.forget(self.process)
        return status

    def end(self):
        """Ends the clock as its use ends: closed by the window manager if it
        still runs. Its exit status, or None if it still ran exit_seconds
        later (it is stopped then)."""
        if self.running():
            self.session.close_window(self.window)
        status = self.wait_exit()
        if status is None:
            self.stop()
        return status

    def stop(self):
        return self.process.stop()

    def end_checked(self):
        """The end every clock must have once its use is over, however it
        came: closed by the window manager if it still runs, it ends with
        status 0 and, where its stderr is its own, says nothing alarming. A
        clock whose end is not to be checked (checked_at_end False) is only
        stopped."""
        if not self.checked_at_end:
            self.stop()
            return
        status = self.end()
        if status is None:
            raise ClockFailure(f"the clock still ran {self.exit_seconds}s after the "
                               "window manager closed it")
        if status != 0:
            raise ClockFailure(f"the clock ended with status {status}; "
                               f"stderr: {self.stderr}")
        if self.session.stderr_is_the_programs and self.alarming_stderr():
            raise ClockFailure(f"the clock said on stderr: {self.stderr}")

    # ------------------------------------------------------------------
    # the accessibility tree and the keyboard
    # ------------------------------------------------------------------

    def tree(self, command, *args):
        """desktop.tree COMMAND for the clock's process; its output. Raises
        ClockFailure with what it said when it fails."""
        result = self.session.tree(command, self.pid, *args, act_seconds=self.ui_seconds)
        if result.returncode != 0:
            raise ClockFailure(result.stderr.strip() or f"desktop.tree {command} failed")
        return result.stdout

    def keys(self, *keys):
        """Presses the keys (in xdotool's names) in the focused window."""
        if not self.session.press(*keys):
            raise ClockFailure(f"could not press {' '.join(keys)}")

    def focus(self):
        if not self.session.focus(self.window):
            raise ClockFailure(f"the window '{TITLE}' did not get the keyboard")

    def choose(self, item, how="key"):
        """Chooses item of the menu Toiminnot: with the keyboard, as a person
        does once the menu is open (F10, the item selected as the session
        finds it, and Return), with the mouse, or as a screen reader does
        (F10, and the item's own action in the tree)."""
        if how == "key":
            self.focus()
            self.keys("F10")
            self.session.select_menu_item(self, MENU, item)
            self.keys("Return")
        elif how == "mouse":
            self.menu_click(item)
        elif how == "tree":
            self.focus()
            self.keys("F10")
            self.tree("click-item", MENU, item)
        else:
            raise ValueError(how)

    def menu_open(self):
        """A menu of the clock is open."""
        return self.session.popup_of(self.pid) is not None

    def menu_items(self):
        """The items of the open menu, top to bottom; a separator is '-'."""
        return self.tree("items", MENU).splitlines()

    def wait_dialog(self, title, seconds=None):
        self.tree("wait-window", title, seconds or self.dialog_seconds)

    def wait_no_dialog(self, title, seconds=None):
        """The dialog has gone, as the display server sees it. (Asked while
        a dialog goes, GTK's accessibility bridge complains on stderr of the
        dialog's objects it has let go.)"""
        self.session.wait_for_no_window(title, seconds or self.dialog_seconds)

    def texts(self, title):
        """The lines of text a screen reader reads in the window title."""
        return self.tree("texts", title).splitlines()

    def choose_colour(self, title, colour):
        """In GTK's colour dialog titled title: the colour given by its name,
        taken in, and Select pressed."""
        self.tree("set-text", title, "Color name:", colour)
        self.tree("activate", title, "Color name:")
        self.tree("press", title, "Select")

    def choose_font(self, name, size):
        """Exactly the font name (family and style) in size points in GTK's
        font dialog, taken with Return as a person does. (Its button Select
        pressed through the tree leaves GTK's bridge with stale objects.)"""
        self.tree("pick-row", FONT_DIALOG, name)
        self.tree("set-number", FONT_DIALOG, "", size)
        self.keys("Return")

    def set_background(self, colour, how="key"):
        """Tausta chosen, the colour taken in its dialog, the dialog closed.
        A failure names the step that did not happen."""
        with step("Tausta opens its dialog Taustaväri"):
            self.choose("Tausta", how)
            self.wait_dialog(BACKGROUND_DIALOG)
        with step(f"the background colour dialog takes {colour} and closes"):
            self.choose_colour(BACKGROUND_DIALOG, colour)
            self.wait_no_dialog(BACKGROUND_DIALOG)

    def set_font(self, name, size, colour, how="key"):
        """Fontti chosen, the font taken in its dialog, then the text colour
        in the dialog Tekstin väri that follows."""
        with step("Fontti opens the font dialog"):
            self.choose("Fontti", how)
            self.wait_dialog(FONT_DIALOG)
        with step(f"the font dialog takes {name} {size} and asks for the text "
                  f"colour in '{TEXT_COLOUR_DIALOG}'"):
            self.choose_font(name, size)
            self.wait_no_dialog(FONT_DIALOG)
            self.wait_dialog(TEXT_COLOUR_DIALOG)
        with step(f"the text colour dialog takes {colour} and closes"):
            self.choose_colour(TEXT_COLOUR_DIALOG, colour)
            self.wait_no_dialog(TEXT_COLOUR_DIALOG)

    def confirm_as_opened(self, item, how="key"):
        """Fontti or Tausta chosen, and its dialogs taken as they opened:
        the font dialog with Return, as a person does with the keyboard in
        it, a colour dialog with its button Select."""
        self.choose(item, how)
        if item == "Fontti":
            with step("the font dialog, confirmed as it opened, gives way to the text colour's"):
                self.wait_dialog(FONT_DIALOG)
                self.focus_window(FONT_DIALOG)
                self.keys("Return")
                self.wait_no_dialog(FONT_DIALOG)
        title = TEXT_COLOUR_DIALOG if item == "Fontti" else BACKGROUND_DIALOG
        with step(f"'{title}' is confirmed as it opened"):
            self.wait_dialog(title)
            self.tree("press", title, "Select")
            self.wait_no_dialog(title)

    def focus_window(self, title):
        """Gives the clock's window titled title the keyboard."""
        window = self.session.wait_for_window(title, self.dialog_seconds)
        if not self.session.focus(window):
            raise ClockFailure(f"the window '{title}' did not get the keyboard")

    # ------------------------------------------------------------------
    # the time
    # ------------------------------------------------------------------

    def read_time(self):
        """The time shown, from the accessibility tree, as a Reading."""
        before, after, text = self.tree("time").split(maxsplit=2)
        return Reading(int(before), int(after), text.strip())

    def shown(self):
        return self.read_time().text

    def select(self, anchor, caret):
        """Selects the time's characters between anchor and caret (offsets),
        as a screen reader does."""
        self.tree("select", anchor, caret)

    def move_caret(self, offset):
        self.tree("move-caret", offset)

    def selection(self):
        """The time's selections and caret, as the tree reads them:
        ([(start, end), ...], caret)."""
        *spans, _, caret = self.tree("selection").split()
        pairs = [(int(start), int(end)) for start, end in zip(spans[::2], spans[1::2])]
        return pairs, int(caret)

    def record(self, seconds):
        """Readings of the time from the tree, one after another, for
        `seconds` of the real time: what the clock showed over that time."""
        end = now_us() + int(seconds * 1_000_000)
        readings = []
        while now_us() < end:
            readings.append(self.read_time())
        return readings

    def check_time(self, colour=None):
        """The clock shows the time within a second, read from the tree, and
        drawn in colour on the screen where one is given; raises
        ClockFailure saying what was seen."""
        wrong = self.judge.wrong(self.read_time())
        if wrong:
            raise ClockFailure(wrong)
        if colour is not None and not poll(3, lambda: self.shows_colour(colour)):
            raise ClockFailure(f"the time is not drawn in {colour}")

    def check_ticking(self, colour=None):
        """The clock shows the time, then a new one, again the time (see
        check_time)."""
        self.check_time(colour)
        self.wait_ticks(1)
        self.check_time(colour)

    def end_with_sulje(self, how="key"):
        """Sulje chosen: the clock must end with status 0 and its window go.
        Raises ClockFailure otherwise."""
        self.choose("Sulje", how)
        status = self.wait_exit()
        if status is None:
            raise ClockFailure(f"the clock still ran {self.exit_seconds}s after Sulje")
        if status != 0:
            raise ClockFailure(f"Sulje ended the clock with status {status}; "
                               f"stderr: {self.stderr}")
        # The display server takes the window away once it sees the program
        # gone, in its own time.
        if not poll(2, lambda: self.session.find_window(TITLE) is None):
            raise ClockFailure(f"the window '{TITLE}' stayed after Sulje")

    def wait_ticks(self, count, seconds=3):
        """Waits until the clock has shown count new times."""
        for _ in range(count):
            shown = self.shown()
            wait_until(f"a time other than {shown}", seconds,
                       lambda: (self.shown() != shown) or None)

    # ------------------------------------------------------------------
    # pictures
    # ------------------------------------------------------------------

    def shot(self, frame=False):
        """A new picture of the clock: its path and the picture."""
        self.shots += 1
        path = self.session.folder / f"{self.name}-shot-{self.shots}.png"
        if not self.session.capture(self.window, path, frame=frame):
            raise ClockFailure(f"no picture of the window '{TITLE}'")
        return path, screen.load(path)

    def keep(self, path, directory):
        """Copies a picture into directory (a test's own), for its message."""
        target = Path(directory) / Path(path).name
        target.write_bytes(Path(path).read_bytes())
        return target

    def size(self):
        return self.session.size(self.window)

    def display_box(self, image, half=None):
        """Where the time is in a picture of the clock (left, top, right,
        bottom), or that half of it ('left', 'right')."""
        left, top, right, bottom = self.session.display_box(image)
        middle = (left + right) // 2
        if half == "left":
            return left, top, middle, bottom
        if half == "right":
            return middle, top, right, bottom
        return left, top, right, bottom

    def display_picture(self):
        """A new picture of the clock: its path, and the time display cut
        out of it."""
        path, image = self.shot()
        return path, image.crop(self.display_box(image))

    def colour_pixels(self, colour, half=None):
        _, image = self.shot()
        return screen.colour_pixels(image, colour, self.display_box(image, half))

    def shows_colour(self, colour):
        """The colour is all along the time, the hours as well as the
        seconds: well over a few stray pixels in either half."""
        _, image = self.shot()
        return all(screen.colour_pixels(image, colour, self.display_box(image, half)) >= 50
                   for half in ("left", "right"))

    def display_hash(self):
        _, image = self.shot()
        return screen.pixels_hash(image, self.display_box(image))

    def display_changes(self, seconds=3):
        """What the display shows changes within a few seconds."""
        before = self.display_hash()
        return poll(seconds, lambda: self.display_hash() != before)

    def read_screen(self, colour="#000000"):
        """The time read from a new picture of the clock, drawn in that
        colour: a Reading, and the picture's path. For what only the screen
        shows: a clock held up keeps its last picture, and a time clipped
        out of sight is still whole in the tree."""
        before = now_us()
        path, image = self.shot()
        after = now_us()
        text = self.session.read_line(image, self.display_box(image), colour, "0123456789:")
        return Reading(before, after, text or "?"), path

    def time_on_screen(self, colour="#000000", attempts=3, keep=None, seconds=0):
        """The time read from the screen, taken again from a new picture up
        to three times (attempts), and for `seconds` at least, when it does
        not match (text recognition now and then misreads a digit, a change
        the clock follows takes it a moment to show; a clock that shows a
        wrong time fails every one). Returns the matching Reading and its
        picture, or raises ClockFailure with every reading and its picture,
        kept in the folder keep where given (the session's own goes with
        it)."""
        misread = []
        deadline = time.monotonic() + seconds
        while len(misread) < attempts or time.monotonic() < deadline:
            reading, path = self.read_screen(colour)
            if self.judge.right(reading):
                return reading, path
            if keep is not None:
                path = self.keep(path, keep)
            misread.append(f"'{reading.text}' for {'/'.join(self.judge.expected(reading))} "
                           f"in {path}")
        raise ClockFailure("read " + "; ".join(misread))

    # ------------------------------------------------------------------
    # the mouse (X11)
    # ------------------------------------------------------------------

    def open_menu_with_mouse(self):
        """Clicks the title Toiminnot in the menu bar, found by reading the
        window, and waits for the menu; its window."""
        self.focus()
        _, image = self.shot()
        where = screen.find_word(image, MENU)
        if where is None:
            raise ClockFailure(f"no '{MENU}' read in the window")
        self.session.click(*where, window=self.window)
        return wait_until(f"the menu '{MENU}' open", self.ui_seconds,
                          lambda: self.session.popup_of(self.pid))

    def menu_click(self, item):
        """Opens the menu with the mouse and clicks the item that reads item."""
        menu = self.open_menu_with_mouse()
        path = self.session.folder / f"{self.name}-menu.png"

        def item_shows():
            # The menu is mapped before it is painted.
            if not self.session.capture(menu, path):
                return None
            return screen.find_word(screen.load(path), item)
        x, y = wait_until(f"'{item}' shown in the open menu", self.ui_seconds, item_shows)
        self.session.click(x, y, window=menu)


class step:
    """Names the step a block is taking: a ClockFailure or Timeout inside it
    fails with that name first."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and issubclass(kind, (ClockFailure, Timeout,
                                                  subprocess.TimeoutExpired)):
            raise ClockFailure(f"{self.name}: {value}") from value
        return False
