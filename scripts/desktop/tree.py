# SPDX-License-Identifier: MIT
"""Reads and drives a running clock through the accessibility tree (AT-SPI).

The end-to-end scripts call it once per query, in the clock's D-Bus session,
under X11 or Wayland alike: it never uses screen coordinates or synthetic
key presses; the scripts press the keys themselves. It runs in Debian's
Python, which has pyatspi, as a module of the session library:

    python3 -m desktop.tree COMMAND ARGUMENT...

with these commands:

    ready
    wait-app PID SECONDS
    wait-window PID TITLE SECONDS
    wait-no-window PID TITLE SECONDS
    time PID
    select PID START END
    selection PID
    move-caret PID OFFSET
    texts PID TITLE
    press PID TITLE BUTTON
    items PID MENU
    select-item PID MENU ITEM
    click-item PID MENU ITEM
    click-item-held PID MENU ITEM
    set-text PID TITLE FIELD TEXT
    activate PID TITLE FIELD
    set-number PID TITLE FIELD NUMBER
    pick-row PID TITLE ROW

PID is the program's process id, TITLE a window's exact title. A button or
field is found by its name or by the text of the label that labels it; ''
finds one with neither. Every wait polls ten times a second until its
deadline; a failure exits 1 with one line on stderr saying what was waited
for and what was seen instead.

The accessibility bus that GTK starts puts its socket in XDG_RUNTIME_DIR (or
~/.cache without one): sessions that run side by side each need their own,
in the environment of the D-Bus session before the program starts.
"""

import os
import signal
import sys

import pyatspi
from gi.repository import Gio, GLib

from desktop.processes import Timeout, now_us, wait_until
# How long a command that acts waits for the thing it acts on (a program
# under valgrind needs longer).
ACT_SECONDS = float(os.environ.get("TREE_ACT_SECONDS", "10"))

# What a person sees as a window of its own.
WINDOW_ROLES = {
    pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT,
    pyatspi.ROLE_FILE_CHOOSER, pyatspi.ROLE_COLOR_CHOOSER,
    pyatspi.ROLE_FONT_CHOOSER, pyatspi.ROLE_WINDOW,
}
# The text a person reads.
TEXT_ROLES = {pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}
# Reached through their own interfaces: walking every cell is slow and makes
# the program create an object for each.
TABLE_ROLES = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE}

BUTTON = ("button", {pyatspi.ROLE_PUSH_BUTTON})
FIELD = ("field", {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON})


class Failure(Exception):
    """What the command waited for and what it saw instead."""


def wait_for(what, seconds, probe):
    """Calls probe until it returns (found, seen) with found not None, or
    the deadline passes; returns found. The tree is read afresh each time:
    without an event loop here, what was read before does not follow the
    program."""
    seen = [None]

    def attempt():
        pyatspi.Registry.getDesktop(0).clear_cache()
        try:
            found, seen[0] = probe()
        except GLib.Error as error:
            found, seen[0] = None, error.message
        # An accessible without children is false: it is wrapped.
        return None if found is None else (found,)
    try:
        return wait_until(what, float(seconds), attempt, seen=lambda: seen[0])[0]
    except Timeout as timeout:
        raise Failure(str(timeout)) from None


def is_showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def is_selected(accessible):
    return accessible.getState().contains(pyatspi.STATE_SELECTED)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue  # one that has just ended
    return None


def top_levels(app):
    """APP's windows and dialogs, showing or not."""
    return [w for w in app if w is not None and w.getRole() in WINDOW_ROLES]


def windows(pid):
    """PID's application (None if it is not in the tree) and its showing
    windows."""
    app = application(pid)
    if app is None:
        return None, []
    return app, [w for w in top_levels(app) if is_showing(w)]


def window(pid, title):
    """The showing window TITLE, and the windows there are, for messages.
    Only a window with the title is asked for its state: asked of a dialog
    going away, GTK's accessibility bridge complains on the program's
    stderr."""
    app = application(pid)
    if app is None:
        return None, f"no application of process {pid}"
    tops = top_levels(app)
    seen = ", ".join(f"{w.getRoleName()} '{w.name}'" for w in tops) or "no window"
    return next((w for w in tops if w.name == title and is_showing(w)), None), seen


def descendants(accessible):
    """The showing accessibles under accessible, in tree order."""
    for child in accessible:
        if child is None or not is_showing(child):
            continue
        yield child
        if child.getRole() not in TABLE_ROLES:
            yield from descendants(child)


def names(accessible):
    """What a person calls it: its name, or the text of a label for it."""
    called = {accessible.name}
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            called.update(relation.getTarget(i).name for i in range(relation.getNTargets()))
    return called


def find(pid, title, kind, name):
    """The showing button or field (kind) called NAME in the window TITLE."""
    top, seen = window(pid, title)
    if top is None:
        return None, seen
    noun, roles = kind
    found = [(a, names(a)) for a in descendants(top) if a.getRole() in roles]
    seen = ", ".join("/".join(f"'{n}'" for n in sorted(called)) for _, called in found)
    return next((a for a, called in found if name in called), None), \
        f"{noun}s {seen or 'none'}"


def wait_usable(pid, title, kind, name):
    """The button or field once it is showing and sensitive."""
    def probe():
        found, seen = find(pid, title, kind, name)
        if found is not None and not found.getState().contains(pyatspi.STATE_SENSITIVE):
            return None, f"'{name}' insensitive"
        return found, seen
    return wait_for(f"{kind[0]} '{name}' in '{title}'", ACT_SECONDS, probe)


def wait_reads(accessible, what, read, wanted):
    """Waits until read(accessible) gives wanted."""
    def probe():
        accessible.clear_cache()
        value = read(accessible)
        return (True if value == wanted else None), repr(value)
    wait_for(f"{what}: {read.__name__} {wanted!r}", ACT_SECONDS, probe)


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def value_of(accessible):
    return accessible.queryValue().currentValue


def ready():
    """The session's accessibility bus and registry answer: a program started
    now finds them."""
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except GLib.Error as error:
        raise Failure(f"the registry does not answer: {error}") from error


def wait_app(pid, seconds):
    wait_for(f"the application of process {pid}", seconds,
             lambda: (application(pid), "none"))


def wait_window(pid, title, seconds):
    wait_for(f"a window '{title}'", seconds, lambda: window(pid, title))


def wait_no_window(pid, title, seconds):
    def probe():
        found, seen = window(pid, title)
        return (True if found is None else None), seen
    wait_for(f"no window '{title}'", seconds, probe)


def time_text(pid):
    """The Text interface of the time shown in the window 'Noksu'."""
    frame, seen = window(pid, "Noksu")
    if frame is None:
        raise Failure(f"no window 'Noksu'; saw {seen}")
    display = next((a for a in descendants(frame) if a.getRole() == pyatspi.ROLE_TEXT), None)
    if display is None:
        raise Failure("no text in the window 'Noksu'")
    return display.queryText()


def read_time(pid):
    """The text the window 'Noksu' shows, between the real times just before
    and just after it was read."""
    text = time_text(pid)
    before = now_us()
    shown = text.getText(0, -1)
    after = now_us()
    print(before, after, shown)


def select(pid, start, end):
    """Selects the characters START to END of the time, as a screen reader
    does: the caret goes to END, the anchor stays at START."""
    text = time_text(pid)
    if text.getNSelections() > 0:
        done = text.setSelection(0, start, end)
    else:
        done = text.addSelection(start, end)
    if not done:
        raise Failure(f"the time would not have {start} to {end} selected")


def move_caret(pid, offset):
    """Puts the caret before the character OFFSET of the time, nothing
    selected, as a screen reader's review does."""
    if not time_text(pid).setCaretOffset(offset):
        raise Failure(f"the time's caret would not go to {offset}")


def selection(pid):
    """The time's selections, each as START END, then its caret's offset,
    on one line: the caret tells the anchor from the end."""
    text = time_text(pid)
    spans = [text.getSelection(i) for i in range(text.getNSelections())]
    print(*(f"{start} {end}" for start, end in spans), f"caret {text.caretOffset}")


def texts(pid, title):
    top = wait_for(f"a window '{title}'", ACT_SECONDS, lambda: window(pid, title))
    for accessible in descendants(top):
        if accessible.getRole() in TEXT_ROLES:
            shown = text_of(accessible)
            if shown:
                print(shown)


def press(pid, title, button):
    wait_usable(pid, title, BUTTON, button).queryAction().doAction(0)


def open_menu(pid, menu):
    """The menu MENU and its items, if it is open: (menu, items), or None and
    what was seen instead."""
    menus = [a for w in windows(pid)[1] for a in descendants(w)
             if a.getRole() == pyatspi.ROLE_MENU and a.name == menu]
    if not menus:
        return None, f"no menu '{menu}'"
    items = [a for a in menus[0] if a is not None and is_showing(a)]
    if not items:
        return None, f"the menu '{menu}' is closed"
    return (menus[0], items), ""


def list_items(pid, menu):
    """The items of the open menu, top to bottom, a separator as '-'."""
    _, items = wait_for(f"the menu '{menu}' open", ACT_SECONDS, lambda: open_menu(pid, menu))
    for item in items:
        print("-" if item.getRole() == pyatspi.ROLE_SEPARATOR else item.name)


def select_item(pid, menu, item):
    """Selects ITEM in MENU, once the menu is open, as the arrow keys do:
    Return then chooses it. Choosing it through the tree would run its
    handler inside the call, and a handler that opens a modal dialog would
    leave the program unable to answer the tree until the dialog closes."""
    def probe():
        found, seen = open_menu(pid, menu)
        if found is None:
            return None, seen
        items = found[1]
        wanted = next((a for a in items if a.name == item), None)
        seen = ", ".join(f"'{a.name}'" for a in items)
        return (None if wanted is None else (found[0], wanted)), seen
    shown, wanted = wait_for(f"item '{item}' in the open menu '{menu}'", ACT_SECONDS, probe)
    shown.querySelection().selectChild(wanted.getIndexInParent())
    wait_reads(wanted, f"item '{item}'", is_selected, True)


def menu_item(pid, menu, item):
    """ITEM in the open MENU, once it is there."""
    def probe():
        found, seen = open_menu(pid, menu)
        if found is None:
            return None, seen
        wanted = next((a for a in found[1] if a.name == item), None)
        return wanted, ", ".join(f"'{a.name}'" for a in found[1])
    return wait_for(f"item '{item}' in the open menu '{menu}'", ACT_SECONDS, probe)


def click_item(pid, menu, item):
    """Chooses ITEM in the open MENU through its own action, as a screen
    reader does."""
    wanted = menu_item(pid, menu, item)
    wanted.queryAction().doAction(0)


def click_item_held(pid, menu, item):
    """Chooses ITEM in the open MENU through its own action, as click-item
    does, with the program held up (SIGSTOP) before the action reaches it:
    the action waits in its queue, and comes to the program in one burst
    with whatever is sent to it next. The program is left stopped; SIGCONT
    lets it go on."""
    wanted = menu_item(pid, menu, item)
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1,
                                None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    os.kill(pid, signal.SIGSTOP)
    # Sent without waiting for the answer, which the program gives only
    # once it goes on.
    bus.call(wanted.app.bus_name, wanted.path, "org.a11y.atspi.Action", "DoAction",
             GLib.Variant("(i)", (0,)), None, Gio.DBusCallFlags.NONE, -1, None, None, None)
    # The bus passes each connection's messages on in turn: once it has
    # answered this one, it has passed the action on to the program.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", None, None, Gio.DBusCallFlags.NONE, -1, None)


def set_text(pid, title, field, text):
    """Puts TEXT in the field, as typing it over what was there does."""
    found = wait_usable(pid, title, FIELD, field)
    found.queryEditableText().setTextContents(text)
    wait_reads(found, f"field '{field}'", text_of, text)


def activate(pid, title, field):
    """What Return does in the field."""
    action = wait_usable(pid, title, FIELD, field).queryAction()
    index = next((i for i in range(action.nActions) if action.getName(i) == "activate"), None)
    if index is None:
        raise Failure(f"field '{field}' in '{title}' cannot be activated")
    action.doAction(index)


def set_number(pid, title, field, number):
    found = wait_usable(pid, title, FIELD, field)
    found.queryValue().currentValue = number
    wait_reads(found, f"field '{field}'", value_of, number)


def pick_row(pid, title, row):
    """Puts the cursor on the row of the window's list that reads ROW, as
    clicking it does, which selects it. In GTK's font dialog, Return then
    takes the font: pressing its Select through the tree instead leaves the
    toolkit's accessibility bridge with objects of the closed dialog, which
    it complains about on stderr at every later read of the tree."""
    def probe():
        top, seen = window(pid, title)
        if top is None:
            return None, seen
        table = next((a for a in descendants(top) if a.getRole() in TABLE_ROLES), None)
        if table is None:
            return None, "no list"
        return next((cell for cell in table if cell is not None and cell.name == row), None), \
            f"a list of {table.childCount} cells"
    cell = wait_for(f"row '{row}' in the list of '{title}'", ACT_SECONDS, probe)
    cell.queryComponent().grabFocus()
    wait_reads(cell, f"row '{row}'", is_selected, True)


COMMANDS = {
    "ready": (ready, ()),
    "wait-app": (wait_app, (int, float)),
    "wait-window": (wait_window, (int, str, float)),
    "wait-no-window": (wait_no_window, (int, str, float)),
    "time": (read_time, (int,)),
    "select": (select, (int, int, int)),
    "selection": (selection, (int,)),
    "move-caret": (move_caret, (int, int)),
    "texts": (texts, (int, str)),
    "press": (press, (int, str, str)),
    "items": (list_items, (int, str)),
    "select-item": (select_item, (int, str, str)),
    "click-item": (click_item, (int, str, str)),
    "click-item-held": (click_item_held, (int, str, str)),
    "set-text": (set_text, (int, str, str, str)),
    "activate": (activate, (int, str, str)),
    "set-number": (set_number, (int, str, str, float)),
    "pick-row": (pick_row, (int, str, str)),
}


def main(argv):
    command = COMMANDS.get(argv[1]) if len(argv) > 1 else None
    if command is None or len(argv) - 2 != len(command[1]):
        print(__doc__, file=sys.stderr)
        return 2
    run, types = command
    try:
        run(*(convert(value) for convert, value in zip(types, argv[2:])))
    except Failure as failure:
        print(f"{argv[1]}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
