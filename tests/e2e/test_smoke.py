# SPDX-License-Identifier: MIT
"""The real noksu in a private X session (Xvfb, openbox), used as a person
uses it: its command line, its window as the window manager sees it, what
it draws, its dialogs cancelled, and every way to close it there. What
holds in every session (the time, the menu's commands, Sulje) is in
test_every_session.py."""

import pytest

from desktop import screen
from desktop.clock import BACKGROUND_DIALOG, FONT_DIALOG, TITLE
from desktop.processes import poll, wait_until

BLUE = "#0000FF"
RED = "#FF0000"


# ----------------------------------------------------------------------------
# the command line: usage on stderr, no window, exit status 255
# ----------------------------------------------------------------------------

@pytest.mark.parametrize("argument, named", [
    ("--help", None),
    ("-h", None),
    ("--no-such-option", "'no-such-option'"),
    ("-Z", "'Z'"),
    ("stray-argument", "'stray-argument'"),
], ids=["help", "h", "unknown-long-option", "unknown-short-option", "stray-argument"])
def test_command_line_shows_usage_and_no_window(x11, noksu, argument, named):
    watch = x11.watch_clients()
    program = x11.launch("args", [noksu, argument], env={"LC_ALL": "C.UTF-8"})
    # It should end at once; a window on the list means it went on to run.
    poll(15, lambda: watch.update() or watch.seen or not program.running())
    status = program.wait_exit(0)
    if status is None:
        program.stop()
    windows = watch.finish()
    x11.forget(program)

    assert status == 255, f"noksu {argument}: status {status}; stderr: {program.stderr}"
    assert not windows, f"noksu {argument} showed windows {[hex(w) for w in windows]}"
    assert any(line.startswith("Usage: ") for line in program.stderr.splitlines()), \
        f"no usage on stderr: {program.stderr!r}"
    if named:
        assert named in program.stderr, f"stderr does not name {named}: {program.stderr!r}"
    assert program.stdout == "", f"stdout: {program.stdout!r}"


# ----------------------------------------------------------------------------
# the window, as the window manager sees it
# ----------------------------------------------------------------------------

def test_window_is_one_managed_window_of_fixed_size(x11, x11_clock):
    wid = x11_clock.window
    assert x11.pid_of(wid) == x11_clock.pid
    assert x11.find_windows(TITLE) == [wid], f"windows titled '{TITLE}': {x11.titles()}"
    assert x11.viewable(wid)
    assert wid in x11.managed(), "the window manager does not manage the window"

    # Fixed size: a minimum and a maximum equal to the size it has, and the
    # window manager offers no resizing.
    size = x11.size(wid)
    hints = x11.size_hints(wid)
    assert (hints.minimum, hints.maximum) == (size, size), f"size {size}, hints {hints}"
    actions = x11.atom_names(wid, "_NET_WM_ALLOWED_ACTIONS")
    offered = {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"} & {
        a.removeprefix("_NET_WM_ACTION_") for a in actions}
    assert not offered, f"the window manager offers {offered}: {actions}"
    assert "_NET_WM_ACTION_CLOSE" in actions, actions


def test_request_to_resize_is_refused(x11, x11_clock):
    wid = x11_clock.window
    size = x11.size(wid)
    x, y = x11.position(wid)
    x11.xdotool("windowsize", wid, size[0] + 200, size[1] + 150)
    # Once the move has been done, the resize request has been dealt with;
    # a size the clock took late would show by its second tick after.
    x11.xdotool("windowmove", "--sync", wid, x + 10, y + 10, timeout=3)
    x11_clock.wait_ticks(2)
    assert x11.size(wid) == size


# ----------------------------------------------------------------------------
# what it shows
# ----------------------------------------------------------------------------

def test_display_shows_the_time_below_the_menu_bar(x11_clock, tmp_path):
    clock = x11_clock

    def display_has_text():
        path, image = clock.shot()
        return (screen.dark_pixels(image, clock.display_box(image)) >= 20) and (path, image)
    path, image = wait_until("the time drawn below the menu bar", 5, display_has_text)
    box = clock.display_box(image)
    kept = clock.keep(path, tmp_path)
    assert screen.colours(image, box) >= 2, f"the display is one colour; picture {kept}"
    menu_bar = (0, 0, image.width, box[1])
    assert screen.dark_pixels(image, menu_bar) >= 10, f"no menu title; picture {kept}"
    assert clock.display_changes(), f"the time shown does not change; picture {kept}"


# ----------------------------------------------------------------------------
# the menu's commands in the real dialogs
# ----------------------------------------------------------------------------

def test_info_box_belongs_to_the_clock(x11, x11_clock):
    x11_clock.choose("Info")
    info = x11.wait_for_window("NoksuInfo", 10)
    assert x11.transient_for(info) == x11_clock.window, "the info box does not belong to the clock"
    x11.focus(info)
    x11.press("Return")
    x11.wait_for_no_window("NoksuInfo", 5)


def cancel(x11, title):
    dialog = x11.wait_for_window(title, 10)
    x11.focus(dialog)
    x11.press("Escape")
    x11.wait_for_no_window(title, 5)


def test_background_entered_then_cancelled_changes_nothing(x11, x11_clock):
    clock = x11_clock
    clock.choose("Tausta")
    clock.wait_dialog(BACKGROUND_DIALOG)
    # Taken into the dialog, as a person types it, but not chosen.
    clock.tree("set-text", BACKGROUND_DIALOG, "Color name:", BLUE)
    clock.tree("activate", BACKGROUND_DIALOG, "Color name:")
    cancel(x11, BACKGROUND_DIALOG)
    # A colour applied would show with the clock's next tick at the latest.
    clock.wait_ticks(1)
    assert clock.colour_pixels(BLUE) == 0, "a cancelled colour changed the display"


def test_font_picked_then_cancelled_changes_nothing(x11, x11_clock):
    clock = x11_clock
    size = clock.size()
    clock.choose("Fontti")
    clock.wait_dialog(FONT_DIALOG)
    clock.tree("pick-row", FONT_DIALOG, "DejaVu Sans Mono Bold")
    clock.tree("set-number", FONT_DIALOG, "", 24)
    cancel(x11, FONT_DIALOG)
    clock.wait_ticks(1)
    assert x11.dialog_of(clock.window) is None, "a cancelled font asked for a colour"
    assert clock.size() == size, f"a cancelled font made the window {clock.size()}, not {size}"


def test_size_hints_follow_a_new_font(x11, x11_clock):
    clock = x11_clock
    size = clock.size()
    clock.set_font("DejaVu Sans Mono Bold", 24, RED)
    wait_until(f"the window larger than {size}", 3,
               lambda: all(a > b for a, b in zip(clock.size(), size)))
    grown = clock.size()
    hints = x11.size_hints(clock.window)
    assert (hints.minimum, hints.maximum) == (grown, grown), f"size {grown}, hints {hints}"


# ----------------------------------------------------------------------------
# every way a person ends the clock
# ----------------------------------------------------------------------------

def close_with_alt_f4(x11, clock):
    clock.focus()
    clock.keys("alt+F4")


def close_with_close_box(x11, clock):
    assert x11.click_title_button(clock.window, 1), "no close button in the title bar"


def close_with_sulje_and_mouse(x11, clock):
    clock.choose("Sulje", how="mouse")


def close_by_window_manager(x11, clock):
    x11.close_window(clock.window)


@pytest.mark.parametrize("close", [
    close_with_alt_f4, close_with_close_box, close_with_sulje_and_mouse, close_by_window_manager,
], ids=["alt-f4", "close-box", "sulje-mouse", "wm-close"])
def test_closing_ends_with_status_zero(x11, x11_clock, close):
    close(x11, x11_clock)
    status = x11_clock.wait_exit()
    assert status == 0, f"status {status} ({x11_clock.exit_seconds}s after closing)"
    assert x11.find_window(TITLE) is None, "the window is still there"
    assert not x11_clock.alarming_stderr(), x11_clock.stderr
