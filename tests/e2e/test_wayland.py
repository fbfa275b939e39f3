# SPDX-License-Identifier: MIT
"""The real noksu in a private Wayland session (headless sway, no pointer),
used from the keyboard and through the compositor: sway's view of its
windows, the room it gives them, and the ways a person ends it there. What
holds in every session (the time, the menu's commands, Sulje) is in
test_every_session.py."""

import pytest

import desktop
from desktop.clock import TITLE
from desktop.processes import wait_until

# The clock's name on Wayland, which its windows and dialogs share.
APP_ID = "fi.ukkoviisari.noksu"


# ----------------------------------------------------------------------------
# the window, as sway sees it
# ----------------------------------------------------------------------------

def test_window_is_the_clocks_floating_of_fixed_size(wayland, wayland_clock):
    window = wayland.view(wayland_clock.window)
    assert (window.app_id, window.name) == (APP_ID, TITLE), wayland.titles()
    assert window.pid == wayland_clock.pid
    assert window.ipc_data["visible"], wayland.describe(wayland_clock.pid)
    # sway floats a window whose minimum and maximum size are the same.
    assert window.type == "floating_con", wayland.describe(wayland_clock.pid)
    assert wayland_clock.stderr == "", f"stderr at start: {wayland_clock.stderr}"


def margins(wayland, clock):
    """The room around what the clock draws: (left, right, top, bottom)."""
    image, (left, top, right, bottom) = wayland.drawn(clock.window)
    return left, image.width - right, top, image.height - bottom


def test_clock_keeps_its_size_in_a_bigger_room(wayland, wayland_clock, tmp_path):
    clock = wayland_clock
    size = clock.size()
    assert wayland.sway_command(clock.window, f"resize set {size[0] + 200} {size[1] + 150}")

    def room_over():
        _, _, width, height = wayland.room(clock.window)
        return width > size[0] and height > size[1]
    wait_until(f"a room larger than {size}", 5, room_over,
               seen=lambda: wayland.room(clock.window))
    # sway shows the new room once the clock has answered it (or let it
    # pass); two new seconds drawn since, a size it took late would show.
    wayland.settle(clock.window)
    clock.wait_ticks(2)
    framed = tmp_path / "framed.png"
    wayland.capture(clock.window, framed, frame=True)
    assert clock.size() == size, f"drawn at {clock.size()}, was {size}; picture {framed}"
    left, right, top, bottom = margins(wayland, clock)
    assert abs(left - right) <= 1 and abs(top - bottom) <= 1, \
        f"not in the middle of its room: margins left {left}, right {right}, " \
        f"top {top}, bottom {bottom}; picture {framed}"
    clock.time_on_screen()


# ----------------------------------------------------------------------------
# its dialogs
# ----------------------------------------------------------------------------

def test_info_box_is_the_clocks(wayland, wayland_clock):
    wayland_clock.choose("Info")
    info = wayland.wait_for_window("NoksuInfo", 10)
    assert wayland.view(info).app_id == APP_ID, wayland.titles()
    assert wayland.focus(info), f"the info box did not get the keyboard: {wayland.titles()}"
    wayland.press("Return")
    wayland.wait_for_no_window("NoksuInfo", 5)


# ----------------------------------------------------------------------------
# every way a person ends the clock on sway
# ----------------------------------------------------------------------------

# GTK leaves the window's frame to sway, whose title bar has no buttons, and
# the session has no pointer: the ways left are the keyboard's and sway's.

def close_with_kill(wayland, clock):
    assert wayland.close_window(clock.window), "sway did not take its kill command"


def close_with_kill_key(wayland, clock):
    # sway's own configuration binds its kill command to Mod4+Shift+Q.
    clock.focus()
    clock.keys("super+shift+q")


@pytest.mark.parametrize("close", [close_with_kill, close_with_kill_key],
                         ids=["sway-kill", "mod4-shift-q"])
def test_closing_ends_with_status_zero(wayland, wayland_clock, close):
    close(wayland, wayland_clock)
    status = wayland_clock.wait_exit()
    assert status == 0, f"status {status} ({wayland_clock.exit_seconds}s after closing)"
    wait_until("the window gone", 2, lambda: wayland.find_window(TITLE) is None,
               seen=wayland.titles)
    assert not wayland_clock.alarming_stderr(), wayland_clock.stderr


# ----------------------------------------------------------------------------
# the session's own end
# ----------------------------------------------------------------------------

def test_session_ends_with_nothing_left_running(start_clock):
    with desktop.session("wayland-sway") as session:
        clock = start_clock(session)
        # Its output goes with the session: it is checked here.
        clock.checked_at_end = False
        clock.choose("Sulje")
        assert clock.wait_exit() == 0, clock.report()
    # What the buses started (the accessibility bus) ends with them.
    assert session.left_running == [], \
        f"processes of the session still ran after it ended: {session.left_running}"
    assert session.session_pids() == []
