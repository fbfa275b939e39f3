# SPDX-License-Identifier: MIT
"""The Windows program closed in the same moment as one of its menu's
dialogs is chosen, under Wine in a private X session: it ends with status 0
and the dialog never opens. Closed while a dialog is open, it ends cleanly
or stays until the dialog is done. Wine has no accessibility tree: the menu
is walked with the keyboard."""

import signal

import pytest

from desktop.clock import BACKGROUND_DIALOG, MENU, TITLE

INFO_TITLE = "NoksuInfo"
# Wine's own title for the font dialog, in English.
FONT_DIALOG = "Font"


@pytest.mark.parametrize("item, title", [
    ("Fontti", FONT_DIALOG),
    ("Tausta", BACKGROUND_DIALOG),
    ("Info", INFO_TITLE),
], ids=["fontti", "tausta", "info"])
def test_item_chosen_and_clock_closed_in_one_burst_ends_it(wine, start_clock, item, title):
    clock = start_clock(wine)
    clock.focus()
    clock.keys("F10")
    wine.select_menu_item(clock, MENU, item)
    # Held up meanwhile, the clock takes the key that chooses the item and
    # the close at once, as a busy machine would have it take them.
    clock.process.signal(signal.SIGSTOP)
    try:
        clock.keys("Return")
        wine.send_delete_window(clock.window)
        wine.sync()
    finally:
        clock.process.signal(signal.SIGCONT)
    status = clock.wait_exit()
    assert status == 0, f"closed as '{item}' was chosen, it ended with status {status}, " \
                        f"or still runs\n{clock.report()}"
    assert wine.find_window(title) is None, f"the dialog '{title}' is open: {wine.titles()}"


def ended_cleanly(clock):
    """Whether the clock has ended, within two seconds; an end with any
    status but 0 fails."""
    status = clock.wait_exit(2)
    assert status in (None, 0), f"closed, it ended with status {status}\n{clock.report()}"
    return status is not None


def test_clock_closed_under_its_info_box_ends_cleanly_or_stays(wine, start_clock):
    # Windows keeps a window with a modal box from closing, or the clock may
    # end then; either way cleanly (the fixture checks an ended one), never
    # killed or stuck.
    clock = start_clock(wine)
    clock.choose("Info")
    info = wine.wait_for_window(INFO_TITLE, 20)
    wine.send_delete_window(clock.window)
    if ended_cleanly(clock):
        return
    assert wine.focus(info), "the info box did not get the keyboard"
    assert wine.press("Return"), "could not press Return"
    wine.wait_for_no_window(INFO_TITLE, 5)
    if ended_cleanly(clock):
        return
    assert wine.find_window(TITLE) is not None, "the clock's window went, the clock runs on"
    clock.end_with_sulje()
