# SPDX-License-Identifier: MIT
"""The clock's window in a person's hands, in a private X session (Xvfb,
openbox): every way the window manager offers to resize or maximise it
leaves its size as it is, it minimises and comes back with the clock still
going, and typing into the time changes nothing.

Each way to resize is also tried on a window that can be resized
(xmessage), which it must resize: a way that does nothing at all would
prove nothing."""

import pytest

from desktop.processes import missing_tools, poll, wait_until

# ----------------------------------------------------------------------------
# resizing and maximising
# ----------------------------------------------------------------------------

CONTROL = "Control"


def start_control(x11):
    """xmessage, a window that can be resized; its program and its window,
    None if none came."""
    program = x11.launch("control", ["xmessage", "-name", "control", "-title", CONTROL,
                                     "A window that can be resized"])
    return program, poll(30, lambda: x11.find_window(CONTROL))


@pytest.fixture
def control(x11):
    """The window of a control that can be resized. It is no part of what
    is tested: one that shows no window is started again, once."""
    if missing_tools("xmessage"):
        pytest.fail("no xmessage (x11-utils) for a window that can be resized", pytrace=False)
    program, window = start_control(x11)
    if window is None:
        said = f"it said: {program.stderr!r}, status {program.status}"
        program.stop()
        x11.forget(program)
        program, window = start_control(x11)
        assert window is not None, f"xmessage shows no window twice; first {said}, " \
                                   f"then {program.stderr!r}, status {program.status}"
    yield window
    program.stop()
    x11.forget(program)
    x11.wait_for_no_window(CONTROL, 5)


def resize_with_alt_right_drag(x11, wid):
    # openbox resizes a window dragged with Alt and the right button.
    x, y = x11.position(wid)
    width, height = x11.size(wid)
    x11.drag((x + width - 5, y + height - 5), (170, 120), button=3, modifier="alt")


def maximise_with_button(x11, wid):
    assert x11.click_title_button(wid, 2), "no maximise button in the title bar"


def maximise_with_double_click_on_title(x11, wid):
    spot = x11.title_spot(wid)
    assert spot is not None, "no title bar"
    x11.double_click(*spot)


def maximise_by_request(x11, wid):
    # What a pager or a panel asks the window manager for.
    x11.request_states(wid, True, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")


def fullscreen_by_request(x11, wid):
    x11.request_states(wid, True, "FULLSCREEN")


@pytest.mark.parametrize("way", [
    resize_with_alt_right_drag, maximise_with_button, maximise_with_double_click_on_title,
    maximise_by_request, fullscreen_by_request,
], ids=["alt-right-drag", "maximise-button", "double-click-on-title",
        "maximise-request", "fullscreen-request"])
def test_way_to_resize_leaves_clock_size(x11, control, x11_clock, way):
    # The same steps as for the clock, on the control: they would have seen
    # a clock that can be resized.
    control_size = x11.size(control)
    x11.focus(control)
    way(x11, control)
    x11.settle(control)
    assert x11.size(control) != control_size, \
        f"it does not resize a window that can be resized ({control_size})"
    # Out of the clock's way.
    x11.request_iconify(control)
    wait_until("the control minimised", 3, lambda: x11.iconic(control))

    clock = x11_clock
    size = clock.size()
    clock.focus()
    way(x11, clock.window)
    x11.settle(clock.window)
    # Once the clock has ticked again, it has dealt with all that came
    # before.
    clock.wait_ticks(1)
    assert clock.size() == size, f"the clock's states: {x11.states(clock.window)}"
    clock.check_time()
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# minimising and restoring
# ----------------------------------------------------------------------------

def minimise_with_button(x11, wid):
    assert x11.click_title_button(wid, 3), "no iconify button in the title bar"


def restore_with_alt_tab(x11, wid):
    x11.press("alt+Tab")


# What a pager or a task bar asks the window manager for (a click on the
# window in a task bar asks for it to be the active one).
def minimise_by_request(x11, wid):
    x11.request_iconify(wid)


def restore_by_request(x11, wid):
    x11.request_activate(wid)


@pytest.mark.parametrize("minimise, restore", [
    (minimise_with_button, restore_with_alt_tab),
    (minimise_by_request, restore_by_request),
], ids=["iconify-button-then-alt-tab", "request-then-task-bar-request"])
def test_minimised_clock_runs_on_and_comes_back(x11, x11_clock, minimise, restore):
    size = x11_clock.size()
    x11_clock.focus()
    minimise(x11, x11_clock.window)
    wait_until("the window minimised", 3, lambda: x11.iconic(x11_clock.window),
               seen=lambda: x11.describe(x11_clock.pid))
    # It goes on while minimised (the tree follows it there).
    x11_clock.wait_ticks(2)

    restore(x11, x11_clock.window)
    wait_until("the window back", 3, lambda: x11.viewable(x11_clock.window),
               seen=lambda: x11.describe(x11_clock.pid))
    assert x11_clock.size() == size
    # At once: within the second the clock's tick may take.
    wait_until("the time shown to be the system's", 1, lambda: x11_clock.time_mismatch() is None,
               seen=x11_clock.time_mismatch)
    x11_clock.check_ticking()
    x11_clock.end_with_sulje()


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
