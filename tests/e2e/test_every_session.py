# SPDX-License-Identifier: MIT
"""What the clock does the same in every kind of session (X11 with
openbox, Wayland with sway): the time it shows, read where a person reads
it and where a screen reader does, its menu's commands in the real dialogs
from the keyboard, and Sulje. What only one kind of session has is in its
own module: test_smoke.py and the other X11 modules, test_wayland.py."""

import pytest

from desktop.clock import INFO_TEXT, step
from desktop.processes import poll, wait_until

BLACK = "#000000"
BLUE = "#0000FF"
RED = "#FF0000"
WHITE = "#FFFFFF"


def check_time(clock, where):
    with step(where):
        clock.check_time()


def test_time_on_screen_and_in_tree_is_the_systems(clock):
    # The window is mapped before it is painted.
    poll(5, lambda: clock.shows_colour(BLACK))
    clock.time_on_screen()
    check_time(clock, "at start")


def test_info_box_says_who_made_it_and_closes_with_return(session, clock):
    clock.choose("Info")
    info = session.wait_for_window("NoksuInfo", 10)
    # A message box is titled by its kind in the tree.
    assert INFO_TEXT in clock.texts("Information")
    assert session.focus(info), f"the info box did not get the keyboard: {session.titles()}"
    session.press("Return")
    session.wait_for_no_window("NoksuInfo", 5)
    assert clock.running()
    assert clock.display_changes(), "the time stopped after the info box"


def test_background_chosen_stays_behind_the_time(clock):
    clock.set_background(BLUE)
    assert poll(3, lambda: clock.shows_colour(BLUE)), "the chosen colour is not behind the time"
    assert clock.display_changes(), "the time stopped in the new colours"
    assert clock.shows_colour(BLUE), "the colour did not stay as the time changed"
    check_time(clock, f"on {BLUE}")


def test_font_chosen_grows_the_window_and_keeps_the_background(clock):
    clock.set_background(BLUE)
    size = clock.size()
    clock.set_font("DejaVu Sans Mono Bold", 24, RED)
    wait_until(f"the clock larger than {size}", 3,
               lambda: all(a > b for a, b in zip(clock.size(), size)), seen=clock.size)
    assert poll(3, lambda: clock.shows_colour(RED)), "the time is not in the chosen colour"
    assert clock.shows_colour(BLUE), "the background chosen before did not stay"
    assert clock.display_changes(), "the time stopped in the new font"
    assert clock.shows_colour(RED), "the text colour did not stay as the time changed"
    check_time(clock, "in the new font")


def test_sulje_ends_with_status_zero(clock):
    # Its stderr is checked as every clock's at the end of its test.
    clock.end_with_sulje()


# Confirmed as they open on a clock just started, the dialogs give the time
# what it is shown in already: not a colour of their own (white on white),
# nor a font the dialog cannot show, which it would not let be confirmed.
@pytest.mark.parametrize("item", ["Fontti", "Tausta"])
def test_dialog_confirmed_as_it_opens_leaves_the_time_as_it_was(clock, item):
    size = clock.size()
    clock.confirm_as_opened(item)
    clock.wait_ticks(1)
    reading, picture = clock.time_on_screen(BLACK)
    assert clock.size() == size, \
        f"after {item} confirmed as it opened the window is {clock.size()}, not {size}"
    assert clock.shows_colour(WHITE), \
        f"after {item} confirmed as it opened the time is not on white: {picture}"


def test_dialogs_confirmed_as_they_open_keep_the_look(clock):
    clock.set_background(BLUE)
    clock.set_font("DejaVu Sans Mono Bold", 24, RED)
    assert poll(3, lambda: clock.shows_colour(RED)), "the time is not in the chosen colour"
    size = clock.size()
    for item in ("Fontti", "Tausta"):
        clock.confirm_as_opened(item)
        clock.wait_ticks(1)
        assert clock.size() == size, \
            f"after {item} confirmed as it opened the window is {clock.size()}, not {size}"
        assert clock.shows_colour(RED), f"after {item} confirmed as it opened the time is not red"
        assert clock.shows_colour(BLUE), \
            f"after {item} confirmed as it opened the background is not blue"
