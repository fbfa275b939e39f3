# SPDX-License-Identifier: MIT
"""The clock's window in a person's hands, in a private X session (Xvfb,
openbox): minimised, it goes on and comes back with the time right at once,
whichever way it comes back; and typing into the time changes nothing.
Every means openbox offers to resize, maximise, fullscreen, minimise or
move the clock is a row of test_desktops.py."""

import pytest

from desktop.clock import step
from desktop.processes import wait_until

# ----------------------------------------------------------------------------
# minimising and restoring
# ----------------------------------------------------------------------------

def restore_with_alt_tab(x11, wid):
    x11.press("alt+Tab")


def restore_from_task_bar(x11, wid):
    # A click on the window in a task bar asks for it to be the active one.
    x11.restore(wid)


@pytest.mark.parametrize("minimise, restore", [
    ("title button", restore_with_alt_tab),
    ("request", restore_from_task_bar),
], ids=["iconify-button-then-alt-tab", "request-then-task-bar-request"])
def test_minimised_clock_runs_on_and_comes_back(x11, x11_clock, minimise, restore):
    clock = x11_clock
    size = clock.size()
    clock.focus()
    x11.act("minimise", minimise, clock.window)
    wait_until("the window minimised", 3, lambda: x11.minimised(clock.window),
               seen=lambda: x11.describe(clock.pid))
    # It goes on while minimised (the tree follows it there).
    clock.wait_ticks(2)

    restore(x11, clock.window)
    wait_until("the window back", 3, lambda: x11.viewable(clock.window),
               seen=lambda: x11.describe(clock.pid))
    assert clock.size() == size
    # At once: within the second the clock's tick may take.
    with step("the time shown right within a second of coming back"):
        wait_until("the time shown to be the system's", 1,
                   lambda: clock.judge.right(clock.read_time()),
                   seen=lambda: clock.judge.wrong(clock.read_time()))
    clock.check_ticking()
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# typing into the time
# ----------------------------------------------------------------------------

def test_typing_into_the_time_changes_nothing(x11, x11_clock):
    # The time can be selected, but not changed: whatever a person types or
    # pastes into it, it goes on showing the time.
    clock = x11_clock
    x, y = x11.position(clock.window)
    width, height = clock.size()
    clock.focus()
    # Into the time, near its bottom edge: below the menu bar whatever the
    # font.
    inside = (x + width // 2, y + height - 6)
    x11.click(*inside)
    clock.keys("ctrl+a")
    x11.type_text("12:00")
    clock.keys("Delete", "BackSpace", "Return", "ctrl+x", "ctrl+v")
    # The middle button pastes what is selected: the time itself.
    x11.click(*inside, button=2)
    # A click leaves nothing selected, for the time to read as it is.
    x11.click(*inside)
    clock.check_ticking()
    assert clock.size() == (width, height)
    clock.end_with_sulje()
