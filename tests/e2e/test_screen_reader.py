# SPDX-License-Identifier: MIT
"""The clock as a blind user hears it: Orca in the clock's X session,
speaking nowhere, and what it said read from its log. What it says when
the clock is focused, in the menu and in Info; and that the ticking time,
which is no news to anyone, is never said."""

import re

import pytest

from desktop.clock import INFO_TEXT, MENU, MENU_CHOICES
from desktop.judge import Reading
from desktop.orca import ScreenReader
from desktop.processes import Timeout, now_us, wait_until

# Long enough for a loaded machine and for the sanitized build.
SPEAK_SECONDS = 10
# The time as said: the text shown, ended as Orca ends a sentence.
SPOKEN_TIME = re.compile(r"\d\d:\d\d:\d\d\.")


@pytest.fixture
def reader(x11, tmp_path):
    """Orca in the X session, its log kept in the test's folder."""
    with ScreenReader(x11, tmp_path) as started:
        yield started


@pytest.fixture
def clock(reader, x11, start_clock):
    """A clock started once Orca listens: it is there as the clock's window
    appears."""
    return start_clock(x11)


def hear_focus(reader, since):
    """Waits for what focusing the clock says after mark since: its title,
    its role, then the time. Returns the time as said and the mark after
    it."""
    mark = reader.wait_spoken("Noksu frame.", SPEAK_SECONDS, since)
    mark = reader.wait_spoken("read only text.", SPEAK_SECONDS, mark)
    said, mark = reader.next_spoken(SPEAK_SECONDS, mark)
    assert SPOKEN_TIME.fullmatch(said), \
        f"no time said right after the clock's role\n{reader.said(since)}"
    return said, mark


def hear_clock_focused(reader, clock, since):
    """The clock focused as a person does, going to it with the mouse or
    Alt+Tab, and what that says after mark since, as hear_focus returns it.
    One who hears nothing comes to it again from another window: on a
    loaded machine the window manager may focus the new window before Orca
    listens to it, and Orca names a window only as the keyboard comes to it
    from another."""
    clock.focus()
    try:
        reader.wait_spoken("Noksu frame.", SPEAK_SECONDS / 2, since)
    except Timeout:
        x11 = clock.session
        other, _ = x11.start_control("Another")
        try:
            clock.focus()
            return hear_focus(reader, since)
        finally:
            other.stop()
            x11.forget(other)
    return hear_focus(reader, since)


def test_focus_speaks_title_and_time(x11, reader, start_clock):
    before, mark = now_us(), reader.mark()
    clock = start_clock(x11)
    said, _ = hear_clock_focused(reader, clock, mark)
    wrong = clock.judge.wrong(Reading(before, now_us(), said.rstrip(".")), where="Orca")
    assert not wrong, wrong


def test_ticks_are_not_spoken(reader, clock):
    _, mark = hear_clock_focused(reader, clock, 0)
    clock.wait_ticks(30)
    assert reader.spoken_since(mark) == [], \
        f"Orca spoke while the time changed thirty times\n{reader.said(mark)}"


def test_menu_items_are_spoken_by_name(reader, clock):
    _, mark = hear_clock_focused(reader, clock, 0)
    clock.keys("F10")
    mark = reader.wait_spoken(f"{MENU} menu.", SPEAK_SECONDS, mark)
    for item in MENU_CHOICES:
        clock.keys("Down")
        mark = reader.wait_spoken(f"{item}.", SPEAK_SECONDS, mark)
    clock.keys("Escape")


def test_info_speaks_its_text(x11, reader, clock):
    _, mark = hear_clock_focused(reader, clock, 0)
    clock.choose("Info")
    for said in ("alert Information.", f"{INFO_TEXT}.", "OK push button."):
        mark = reader.wait_spoken(said, SPEAK_SECONDS, mark)
    clock.keys("Return")
    x11.wait_for_no_window("NoksuInfo", 5)
    # The keyboard is back on the clock.
    hear_focus(reader, mark)


def hear_selected(reader, since):
    """Waits for Orca to say after mark since that the time is selected, in
    either of its ways: "entire document selected", or the text and then
    "selected" (as the events come); returns the mark after it."""
    def heard():
        said = reader.spoken_since(since)
        return next((since + index + 1 for index, line in enumerate(said)
                     if line in ("entire document selected", "selected")), None)
    return wait_until("Orca to say the time is selected", SPEAK_SECONDS, heard,
                      seen=lambda: reader.said(since))


def test_held_selection_is_not_spoken_at_ticks(reader, clock):
    _, mark = hear_clock_focused(reader, clock, 0)
    clock.keys("ctrl+a")
    mark = hear_selected(reader, mark)
    clock.wait_ticks(3)
    assert reader.spoken_since(mark) == [], \
        f"Orca spoke at a tick while the time was selected\n{reader.said(mark)}"
