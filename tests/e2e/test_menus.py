# SPDX-License-Identifier: MIT
"""The menu Toiminnot and its commands in the real noksu, in a private X
session (Xvfb, openbox): the menu opened from the keyboard and with the
mouse, the info box dismissed in every way a person would (the clock closed
under it, and closed as an item is chosen), Tausta and Fontti chosen with
the mouse, every dialog chosen as a screen reader chooses it, and the font
dialog confirmed without a font.
What the menu and the info box say and the time are read from the tree, the
colours from pictures of the clock."""

import re
import signal

import pytest

from desktop import screen
from desktop.clock import (BACKGROUND_DIALOG, FONT_DIALOG, INFO_TEXT, MENU, MENU_ITEMS,
                           TEXT_COLOUR_DIALOG)
from desktop.processes import poll, wait_until

INFO = "NoksuInfo"
GREEN = "#00A000"
DARK_RED = "#B00000"


# ----------------------------------------------------------------------------
# opening the menu
# ----------------------------------------------------------------------------

def open_with_f10(x11, clock):
    clock.focus()
    clock.keys("F10")


def close_with_escape(x11, clock):
    clock.keys("Escape")


def open_with_click_on_title(x11, clock):
    clock.open_menu_with_mouse()


def close_with_click_outside(x11, clock):
    # On the desktop, in the corner of the screen.
    x11.click(5, 5)


@pytest.mark.parametrize("open_menu, close_menu", [
    (open_with_f10, close_with_escape),
    (open_with_click_on_title, close_with_click_outside),
], ids=["f10-then-escape", "click-on-toiminnot-then-click-outside"])
def test_menu_opens_lists_its_items_and_closes(x11, x11_clock, open_menu, close_menu):
    clock = x11_clock
    open_menu(x11, clock)
    wait_until("the menu open", 3, clock.menu_open, seen=lambda: x11.describe(clock.pid))
    wait_until(f"the menu to list {MENU_ITEMS}", 3,
               lambda: clock.menu_items() == list(MENU_ITEMS), seen=clock.menu_items)

    close_menu(x11, clock)
    assert poll(3, lambda: not clock.menu_open()), \
        f"the menu is still open\n{x11.describe(clock.pid)}"
    # A dialog the closing opened would be there by the clock's next tick.
    clock.check_ticking()
    assert x11.dialog_of(clock.window) is None, "closing the menu opened a dialog"
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# Info: opened from the keyboard, with the mouse or as a screen reader does,
# and dismissed in every way a person would (Return is in the smoke test)
# ----------------------------------------------------------------------------

def dismiss_with_escape(x11, clock, info):
    x11.focus(info)
    x11.press("Escape")


def dismiss_with_space(x11, clock, info):
    x11.focus(info)
    x11.press("space")


def dismiss_with_close_box(x11, clock, info):
    assert x11.click_title_button(info, 1), "no close button in the info box's title bar"


def dismiss_with_click_on_ok(x11, clock, info):
    path = x11.folder / "info.png"

    def ok_shown():
        # The box is mapped before it is painted.
        return x11.capture(info, path) and screen.find_word(screen.load(path), "OK")
    x, y = wait_until("'OK' shown in the info box", 5, ok_shown)
    x11.click(x, y, window=info)


def dismiss_through_tree(x11, clock, info):
    clock.tree("press", "Information", "OK")


@pytest.mark.parametrize("how_opened, dismiss", [
    ("key", dismiss_with_escape),
    ("mouse", dismiss_with_close_box),
    ("mouse", dismiss_with_click_on_ok),
    ("key", dismiss_with_space),
    ("tree", dismiss_through_tree),
], ids=["key-then-escape", "mouse-then-close-box", "mouse-then-click-on-ok",
        "key-then-space", "tree-then-ok-through-tree"])
def test_info_opens_says_who_and_is_dismissed(x11, x11_clock, how_opened, dismiss):
    clock = x11_clock
    clock.choose("Info", how_opened)
    info = x11.wait_for_window(INFO, 10)
    # A message box is titled by its kind in the tree.
    says = clock.texts("Information")
    assert INFO_TEXT in says, f"the info box says {says}, not '{INFO_TEXT}'"

    dismiss(x11, clock, info)
    x11.wait_for_no_window(INFO, 5)
    assert clock.running(), f"the clock ended with the info box: {clock.report()}"
    clock.check_time()
    clock.end_with_sulje()


def test_clock_goes_on_behind_the_info_box(x11, x11_clock):
    clock = x11_clock
    clock.choose("Info")
    info = x11.wait_for_window(INFO, 10)
    # Moved aside, the box shows the clock behind it.
    assert x11.drag_title(info, (0, 200)), "the info box has no title bar to drag"
    clock.check_ticking()
    assert clock.display_changes(), "the time on the screen stands still behind the info box"
    dismiss_with_escape(x11, clock, info)
    x11.wait_for_no_window(INFO, 5)


def test_clock_closed_under_its_info_box_ends_cleanly_or_stays(x11, x11_clock):
    # GTK keeps the clock from closing under its modal box, or the clock may
    # end then; either way cleanly, never killed or stuck.
    clock = x11_clock
    clock.choose("Info")
    info = x11.wait_for_window(INFO, 10)
    assert x11.drag_title(info, (0, 200)), "the info box has no title bar to drag"
    assert x11.click_title_button(clock.window, 1), "no close button in the clock's title bar"
    status = clock.wait_exit(2)
    if status is not None:
        assert status == 0, f"closed under its info box, the clock ended with status " \
                            f"{status}\n{clock.report()}"
        return
    dismiss_with_escape(x11, clock, info)
    x11.wait_for_no_window(INFO, 5)
    clock.check_ticking()
    clock.end_with_sulje()


@pytest.mark.parametrize("item, dialog", [
    ("Fontti", FONT_DIALOG),
    ("Tausta", BACKGROUND_DIALOG),
    ("Info", INFO),
], ids=["fontti", "tausta", "info"])
def test_item_chosen_and_clock_closed_in_one_burst_ends_it(x11, x11_clock, item, dialog):
    # A screen reader, or a tool driving the clock through the tree, chooses
    # an item and closes the window in the same moment, or a busy machine
    # lets both come at once: the clock ends, and the dialog that was to
    # come never does.
    clock = x11_clock
    clock.focus()
    clock.keys("F10")
    try:
        # Held up meanwhile, the clock takes the item's action, a key that
        # does nothing in a menu and the close at once, before the dialog's
        # turn. It takes the display's events one at a time, and the action
        # after the first: the close comes once the menu has closed (GTK
        # drops a close under an open menu), as a moment later.
        clock.tree("click-item-held", MENU, item)
        x11.press("shift")
        x11.send_delete_window(clock.window)
        x11.sync()
    finally:
        clock.process.signal(signal.SIGCONT)
    status = clock.wait_exit()
    assert status == 0, f"closed as '{item}' was chosen, it ended with status {status}, " \
                        f"or still runs\n{clock.report()}"
    assert x11.find_window(dialog) is None, f"the dialog '{dialog}' is open: {x11.titles()}"


# ----------------------------------------------------------------------------
# the menu's dialogs, chosen as a screen reader chooses
# ----------------------------------------------------------------------------

@pytest.mark.parametrize("item, dialog", [
    ("Fontti", FONT_DIALOG),
    ("Tausta", BACKGROUND_DIALOG),
    # A message box is titled by its kind in the tree.
    ("Info", "Information"),
], ids=["fontti", "tausta", "info"])
def test_dialog_chosen_through_the_tree_can_be_read(x11, x11_clock, item, dialog):
    # A screen reader chooses an item through the item's own action, a call
    # that returns once the program has handled the menu's event. A dialog
    # run inside that event would hold the call, and the screen reader with
    # it, until the dialog closed: it could not read the dialog.
    clock = x11_clock
    clock.choose(item, how="tree")
    clock.wait_dialog(dialog)
    assert clock.texts(dialog), f"nothing to read in the dialog '{dialog}'"
    clock.keys("Escape")
    # Asked while the dialog goes, GTK's bridge complains of its stale
    # objects: the window manager tells when it has gone.
    wait_until("the dialog gone", 5, lambda: x11.dialog_of(clock.window) is None,
               seen=x11.titles)


# ----------------------------------------------------------------------------
# Tausta and Fontti with the mouse
# ----------------------------------------------------------------------------

def larger(size, than):
    return all(a > b for a, b in zip(size, than))


def test_background_and_font_chosen_with_the_mouse(x11, x11_clock):
    clock = x11_clock
    clock.set_background(GREEN, how="mouse")
    assert poll(3, lambda: clock.shows_colour(GREEN)), \
        f"the background behind the time is not {GREEN}"
    clock.check_time()

    size = clock.size()
    clock.set_font("DejaVu Sans Bold", 20, DARK_RED, how="mouse")
    grown = wait_until(f"the window larger than {size}", 3,
                       lambda: larger(clock.size(), size) and clock.size(), seen=clock.size)
    hints = x11.size_hints(clock.window)
    assert (hints.minimum, hints.maximum) == (grown, grown), f"size {grown}, hints {hints}"
    clock.check_time(DARK_RED)
    assert clock.shows_colour(GREEN), f"the background did not stay {GREEN}"
    clock.end_with_sulje(how="mouse")


def test_font_taken_when_its_colour_is_cancelled(x11, x11_clock):
    # The new font, in the colour the text had.
    clock = x11_clock
    clock.set_background(GREEN)
    before = clock.size()
    clock.set_font("DejaVu Sans Bold", 20, DARK_RED)
    # The window takes its new size once the colour dialog has gone.
    size = wait_until(f"the window larger than {before}", 3,
                      lambda: larger(clock.size(), before) and clock.size(), seen=clock.size)

    clock.choose("Fontti")
    clock.wait_dialog(FONT_DIALOG)
    clock.choose_font("DejaVu Sans Bold", 14)
    colour_dialog = x11.wait_for_window(TEXT_COLOUR_DIALOG, 10)
    x11.focus(colour_dialog)
    x11.press("Escape")
    x11.wait_for_no_window(TEXT_COLOUR_DIALOG, 5)
    wait_until(f"the window smaller than {size}", 3,
               lambda: larger(size, clock.size()), seen=clock.size)
    clock.check_time(DARK_RED)
    assert clock.shows_colour(GREEN), f"the background did not stay {GREEN}"


# ----------------------------------------------------------------------------
# Fontti confirmed with no font picked
# ----------------------------------------------------------------------------

# wxGTK itself complains on stderr as it builds the font it hands back, after
# the program's name and pid.
TOOLKIT_COMPLAINT = re.compile(
    r"^\([^:()]+:[0-9]+\): Pango-CRITICAL \*\*: [0-9:.]+: "
    r"pango_font_description_get_[a-z_]+: assertion 'desc != NULL' failed$")


@pytest.mark.parametrize("typed", ["Mono Bold", "zzzz"],
                         ids=["part-of-a-family", "no-such-font"])
def test_font_dialog_confirmed_without_a_font_changes_nothing(x11, x11_clock, typed):
    # Return pressed in the dialog's search field before the list has
    # followed what was typed confirms the dialog without a font: the clock
    # takes no font from it and asks for no colour.
    clock = x11_clock
    clock.checked_at_end = False
    size = clock.size()
    clock.choose("Fontti")
    dialog = wait_until("the font dialog over the clock", 10,
                        lambda: x11.dialog_of(clock.window), seen=x11.titles)
    x11.focus(dialog)
    x11.type_text(typed)
    x11.press("Return")
    wait_until("the font dialog gone", 5, lambda: not x11.viewable(dialog))
    # A colour dialog would come at once, before the clock's next tick.
    clock.wait_ticks(1)
    follows = x11.dialog_of(clock.window)
    assert follows is None, f"the dialog '{x11.title(follows)}' followed"
    assert clock.size() == size
    clock.check_ticking()

    clock.end_with_sulje()
    rest = [line for line in clock.alarming_stderr() if not TOOLKIT_COMPLAINT.match(line)]
    assert not rest, f"the clock said on stderr: {clock.stderr}"
