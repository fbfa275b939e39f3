# SPDX-License-Identifier: MIT
"""The Windows program, noksu.exe, under Wine in a private X session, used
as a person would with the keyboard through the menu and the Windows common
dialogs, and checked from outside: the executable itself, the window, the
time it shows (read back from the screen), the colours and the size the
dialogs give the display, how it follows the system's time zone changed
under it, and how it ends."""

import re

import pytest

from desktop import screen
from desktop.clock import BACKGROUND_DIALOG, INFO_TEXT, TITLE, step
from desktop.processes import now_us, poll

INFO_TITLE = "NoksuInfo"
# Wine's own title for the font dialog, in English.
FONT_DIALOG = "Font"
YELLOW = "#FFFF00"
# The first colour after black in the font dialog's list.
MAROON = "#800000"


# ----------------------------------------------------------------------------
# the executable
# ----------------------------------------------------------------------------

def test_exe_is_a_64_bit_windows_gui_program(headers):
    assert "file format pei-x86-64" in headers, headers[:300]
    subsystem = re.search(r"^Subsystem\s+(\S+)\s+\((.*)\)", headers, re.MULTILINE)
    assert subsystem and int(subsystem.group(1), 16) == 2, \
        f"not a Windows GUI program (no console): {subsystem and subsystem.group(0)}"


def test_exe_imports_only_windows_own_dlls(wine, headers):
    # Linked statically: the C++ runtime, the thread library or wxWidgets as
    # DLLs would not be found on a person's machine.
    imports = re.findall(r"^\s*DLL Name: (\S+)", headers, re.MULTILINE)
    assert imports, "no imports found"
    foreign = [dll for dll in imports if dll.lower() not in wine.system_dlls()]
    assert not foreign, f"imports {foreign}, not in Windows' system32 (all: {imports})"


# ----------------------------------------------------------------------------
# what the display shows, read from pictures of it
# ----------------------------------------------------------------------------

def expect_black_on_white(clock, tmp_path, what):
    path, part = clock.display_picture()
    look = screen.black_on_white(part)
    assert look is None, f"{what}: {look}; picture {clock.keep(path, tmp_path)}"


def expect_centred(clock, tmp_path):
    path, part = clock.display_picture()
    margins = screen.off_centre(part)
    assert margins is None, f"the time is not centred: {margins}; " \
                            f"picture {clock.keep(path, tmp_path)}"


def expect_time(clock, tmp_path, what):
    """The display shows the time the clock should, read again for a few
    seconds if not: OCR may misread a digit now and then, and a change of
    the system's zone takes Wine a moment or two to show. A wrong clock
    never matches."""
    with step(f"{what} (TZ {clock.extra_env.get('TZ')}, expected in {clock.tz})"):
        clock.time_on_screen(keep=tmp_path, seconds=10)


def expect_colour(clock, tmp_path, colour, least, what):
    """At least `least` pixels of the display are exactly colour, within a
    few seconds."""
    seen = []

    def enough():
        path, part = clock.display_picture()
        seen[:] = [path, screen.colour_pixels(part, colour, fuzz=0)]
        return seen[1] >= least
    if not poll(5, enough):
        pytest.fail(f"{what}: {seen[1]} pixels of {colour}, not {least}; "
                    f"picture {clock.keep(seen[0], tmp_path)}", pytrace=False)


# ----------------------------------------------------------------------------
# the keyboard, in the clock's dialogs
# ----------------------------------------------------------------------------

# Yellow typed into the colour dialog's red, green and blue fields: Wine's
# basic colours answer only to the mouse.
YELLOW_TYPED = ["alt+d", ("alt+r", "255"), ("alt+g", "255"), ("alt+b", "0")]
# Liberation Sans (which Wine lists) 36 points, maroon, typed and chosen in
# the font dialog.
BIG_MAROON_TYPED = [("alt+f", "Liberation Sans"), ("alt+s", "36"), "alt+c", "Down"]


def set_yellow_background(wine, clock):
    wine.fill_in(clock, "Tausta", BACKGROUND_DIALOG, YELLOW_TYPED)


def only_the_clock(wine):
    """The titles of the windows the window manager manages, if any but
    the clock's is open (a dialog left behind, an error message box)."""
    titles = [wine.title(window) for window in wine.managed()]
    return None if titles == [TITLE] else titles


# ----------------------------------------------------------------------------
# the clock: window, time, menu, dialogs
# ----------------------------------------------------------------------------

def test_window_is_the_programs_alone_and_of_fixed_size(wine, start_clock):
    clock = start_clock(wine)
    assert wine.pid_of(clock.window) == clock.pid
    assert only_the_clock(wine) is None, f"windows open: {only_the_clock(wine)}"
    # Neither resizable nor maximisable; movable, minimisable and closable.
    wanted = {"RESIZE": False, "MAXIMIZE_HORZ": False, "MAXIMIZE_VERT": False,
              "MOVE": True, "MINIMIZE": True, "CLOSE": True}
    actions = wine.atom_names(clock.window, "_NET_WM_ALLOWED_ACTIONS")
    offered = {action: f"_NET_WM_ACTION_{action}" in actions for action in wanted}
    assert offered == wanted, f"the window manager offers {actions}"


def test_display_shows_the_local_time_black_on_white(wine, start_clock, tmp_path):
    clock = start_clock(wine)
    expect_time(clock, tmp_path, "the display shows the local time of the system clock")
    assert clock.display_changes(), "the time shown does not change"
    expect_black_on_white(clock, tmp_path, "the display is not black on white at first")
    expect_centred(clock, tmp_path)


@pytest.mark.parametrize("key", ["Return", "Escape"], ids=["return", "escape"])
def test_info_box_says_who_made_it_and_closes(wine, start_clock, tmp_path, key):
    clock = start_clock(wine)
    info = wine.open_dialog(clock, "Info", INFO_TITLE)
    path = wine.folder / "info.png"
    said = []

    def says_it():
        # The box is mapped before it is painted.
        if not wine.capture(info, path):
            return False
        text = screen.read_shaded(screen.load(path), None, "--psm", "6")
        said.append(" | ".join(line for line in text.splitlines() if line.strip()))
        return INFO_TEXT in said[-1]
    if not poll(10, says_it):
        pytest.fail(f"the info box does not say '{INFO_TEXT}': read "
                    f"'{said[-1] if said else '(no picture)'}'; "
                    f"picture {clock.keep(path, tmp_path)}", pytrace=False)
    wine.press_in(info, key)
    with step(f"{key} closes the info box"):
        wine.wait_for_no_window(INFO_TITLE, 5)
    assert clock.display_changes(), "the time shown does not change after the info box"


# A choice made in the dialog, then cancelled: none of it may reach the clock.
@pytest.mark.parametrize("item, title, choice", [
    ("Tausta", BACKGROUND_DIALOG, YELLOW_TYPED),
    ("Fontti", FONT_DIALOG, BIG_MAROON_TYPED),
], ids=["tausta", "fontti"])
def test_cancelled_dialog_changes_nothing(wine, start_clock, tmp_path, item, title, choice):
    clock = start_clock(wine)
    size = clock.size()
    wine.fill_in(clock, item, title, choice, close="Escape")
    # A new second drawn: the clock has done whatever the dialog left it to
    # do, and drawn itself where the dialog was.
    assert clock.display_changes(), f"after {item} cancelled, the time shown does not change"
    assert clock.size() == size, \
        f"after {item} cancelled, the window is {clock.size()}, not {size}"
    expect_black_on_white(clock, tmp_path, f"after {item} cancelled, the display changed")
    expect_time(clock, tmp_path, f"after {item} cancelled, the display shows the time")


def test_background_typed_in_the_colour_dialog(wine, start_clock, tmp_path):
    clock = start_clock(wine)
    set_yellow_background(wine, clock)
    expect_colour(clock, tmp_path, YELLOW, 100,
                  "Tausta does not give the time a yellow background")
    expect_time(clock, tmp_path, "on yellow, the display shows the time")
    assert clock.display_changes(), "on yellow, the time shown does not change"


def test_font_then_sulje(wine, start_clock, tmp_path):
    clock = start_clock(wine)
    set_yellow_background(wine, clock)
    size = clock.size()

    # Tahoma, typed as a Windows user would, 36 points, maroon. (Debian's
    # Wine does not find its own Tahoma: it draws the face it picks for it.)
    wine.fill_in(clock, "Fontti", FONT_DIALOG,
                 [("alt+f", "Tahoma"), ("alt+s", "36"), "alt+c", "Down"])

    poll(5, lambda: clock.size() != size)
    grown = clock.size()
    assert grown[0] > size[0] and grown[1] > size[1], \
        f"a 36-point font does not make the window wider and taller: {size} -> {grown}"
    # The new size is as fixed as the old one.
    hints = wine.size_hints(clock.window)
    assert (hints.minimum, hints.maximum) == (grown, grown), f"size {grown}, hints {hints}"

    expect_colour(clock, tmp_path, MAROON, 200, "Fontti does not make the time maroon")
    expect_colour(clock, tmp_path, YELLOW, 1000,
                  "the background does not stay yellow after Fontti")
    expect_centred(clock, tmp_path)
    # The display is sized for the widest time in the chosen font, and
    # Tahoma's digits are all as wide: the time drawn in that font fills it
    # but for the margins. Drawn in another size than the one the window was
    # sized for, it would not.
    path, part = clock.display_picture()
    box = screen.drawn_box(part)
    drawn = box[2] - box[0] if box else 0
    assert drawn * 100 >= part.width * 90, \
        f"the time is {drawn} of the display's {part.width} pixels wide; " \
        f"picture {clock.keep(path, tmp_path)}"
    expect_time(clock, tmp_path, "in the new font, the display shows the time")
    assert clock.display_changes(), "in the new font, the time shown does not change"

    assert only_the_clock(wine) is None, f"windows open before Sulje: {only_the_clock(wine)}"
    clock.end_with_sulje()


# Tahoma is the face Windows users start from; Debian's Wine does not find
# its own, so its dialog does not list it, as for a font since uninstalled.
@pytest.mark.parametrize("face", ["Liberation Sans", "Tahoma"])
def test_dialogs_confirmed_as_they_open_keep_the_look(wine, start_clock, tmp_path, face):
    clock = start_clock(wine)
    set_yellow_background(wine, clock)
    wine.fill_in(clock, "Fontti", FONT_DIALOG, [("alt+f", face), *BIG_MAROON_TYPED[1:]])
    # A new second drawn: what the dialog did is done.
    assert clock.display_changes(), "in the new font, the time shown does not change"
    size = clock.size()
    _, part = clock.display_picture()
    box = screen.drawn_box(part)
    # The background behind the time, as wide and as tall as the font makes
    # its characters.
    drawn = (box[2] - box[0], box[3] - box[1])

    for item, title in [("Fontti", FONT_DIALOG), ("Tausta", BACKGROUND_DIALOG)]:
        wine.fill_in(clock, item, title, [])
        what = f"after {item} confirmed as it opened"
        assert clock.display_changes(), f"{what}, the time shown does not change"
        assert clock.size() == size, f"{what} the window is {clock.size()}, not {size}"
        path, part = clock.display_picture()
        box = screen.drawn_box(part)
        assert (box[2] - box[0], box[3] - box[1]) == drawn, \
            f"{what} the time is drawn {box[2] - box[0]}x{box[3] - box[1]} pixels, " \
            f"not {drawn[0]}x{drawn[1]}; picture {clock.keep(path, tmp_path)}"
        expect_colour(clock, tmp_path, MAROON, 200, f"{what} the time is not maroon")
        expect_colour(clock, tmp_path, YELLOW, 1000, f"{what} the background is not yellow")


# ----------------------------------------------------------------------------
# the system's time zone changed under the clock
# ----------------------------------------------------------------------------

def test_without_tz_the_systems_zone_is_followed(wine, start_clock, zone, tmp_path):
    # Without TZ the program's C runtime takes the zone from Windows, which
    # Wine takes from the system's; each is read again when it changes.
    zone.link("Etc/UTC")
    clock = start_clock(wine, name="zone", env={"TZ": None}, tz="Etc/UTC",
                        wrapper=zone.wrapper())
    expect_time(clock, tmp_path, "without TZ the time shown is in the system's zone")
    for changed, what in [("Asia/Tokyo", "the system's zone changed to a zone hours away"),
                          ("Etc/UTC", "the system's zone changed back")]:
        zone.link(changed)
        clock.tz = changed
        expect_time(clock, tmp_path, f"{what}: the time shown follows")
    clock.end_with_sulje()


def test_with_tz_set_the_systems_zone_changes_nothing(wine, start_clock, zone, tmp_path):
    zone.link("Etc/UTC")
    clock = start_clock(wine, name="zone-tz", wrapper=zone.wrapper())
    zone.link("Asia/Tokyo")
    # Two new seconds shown: a clock that followed the system's zone shows
    # the second of them in it.
    assert clock.display_changes(), "with TZ set the time shown does not go on"
    assert clock.display_changes(), "with TZ set the time shown does not go on again"
    expect_time(clock, tmp_path, "with TZ set a change of the system's zone changes nothing")
    clock.end_with_sulje()


# ----------------------------------------------------------------------------
# the selection across ticks
# ----------------------------------------------------------------------------

# Wine's colour behind selected text.
HIGHLIGHT = "#3096FA"


def display_on_screen(wine, clock):
    """The display's box on the screen, and the box of the time drawn in
    it (counted from the display's own corner)."""
    _, image = clock.shot()
    left, top, right, bottom = clock.display_box(image)
    drawn = screen.drawn_box(image.crop((left, top, right, bottom)))
    x, y = wine.position(clock.window)
    return (x + left, y + top, x + right, y + bottom), drawn


def click_into_the_time(wine, clock):
    """Clicks into the display, right of the time: the keyboard's place is
    there then. (Activating the window does not put it there: a read-only
    single-line control takes no focus from the keyboard on Windows.)"""
    (_, top, right, bottom), _ = display_on_screen(wine, clock)
    wine.click(right - 3, (top + bottom) // 2)


def select_all_by_keys(wine, clock):
    click_into_the_time(wine, clock)
    clock.keys("End", "shift+Home")


def select_seconds_by_keys(wine, clock):
    click_into_the_time(wine, clock)
    clock.keys("End", "Left", "Left", "shift+Right", "shift+Right")


def select_seconds_backwards_across_a_tick(wine, clock):
    click_into_the_time(wine, clock)
    clock.keys("End", "shift+Left")
    assert clock.display_changes(), "the time shown does not change"
    clock.keys("shift+Left")


def select_all_by_dragging(wine, clock):
    """Drags the mouse across the whole time, from before its first digit to
    after its last."""
    (left, top, _, bottom), (first, _, last, _) = display_on_screen(wine, clock)
    row = (top + bottom) // 2
    wine.xdotool("mousemove", left + first - 2, row)
    wine.xdotool("mousedown", 1)
    wine.xdotool("mousemove", left + (first + last) // 2, row)
    wine.xdotool("mousemove", left + last + 2, row)
    wine.xdotool("mouseup", 1)


def copied(wine, clock, part):
    """Ctrl+C pressed: what the clipboard holds once it is the part (a
    slice) of a time the clock may show then, or after a few seconds; and
    those times' parts."""
    second = now_us() // 1_000_000
    clock.keys("ctrl+c")
    times = [clock.time_at(moment)[part] for moment in range(second - 1, second + 2)]
    # The program hands the text to Wine, which offers it to X in its time.
    poll(3, lambda: wine.clipboard() in times)
    return wine.clipboard(), times


@pytest.mark.parametrize("select, part", [
    (select_all_by_keys, slice(0, 8)),
    (select_seconds_by_keys, slice(6, 8)),
    (select_all_by_dragging, slice(0, 8)),
    pytest.param(select_seconds_backwards_across_a_tick, slice(6, 8), marks=pytest.mark.xfail(
        strict=True, reason="a tick puts a selection back with its caret at the end: the "
        "control tells no direction, and Wine's sets none, so a backwards selection "
        "extended after a tick shrinks")),
], ids=["shift-home-all", "shift-right-seconds", "mouse-drag-all",
        "shift-left-seconds-across-a-tick"])
def test_selection_stays_across_ticks_and_copies_the_time(wine, start_clock, tmp_path,
                                                          select, part):
    clock = start_clock(wine)
    clock.focus()
    select(wine, clock)
    expect_colour(clock, tmp_path, HIGHLIGHT, 50, "nothing shows selected")
    for tick in ("a new time", "another new time"):
        assert clock.display_changes(), f"the time shown does not change to {tick}"
        expect_colour(clock, tmp_path, HIGHLIGHT, 50, f"after {tick} nothing shows selected")
        # What is copied shows the selection held the same characters.
        text, expected = copied(wine, clock, part)
        assert text in expected, f"Ctrl+C after {tick} copies {text!r}, not one of {expected}"
    # Copied text outlives the program that copied it.
    clock.end_with_sulje()
    assert wine.clipboard() == text, \
        f"after Sulje the clipboard holds {wine.clipboard()!r}, not {text!r}"


# ----------------------------------------------------------------------------
# how it ends
# ----------------------------------------------------------------------------

def close_with_sulje(wine, clock):
    clock.choose("Sulje")


def close_by_window_manager(wine, clock):
    wine.close_window(clock.window)


@pytest.mark.parametrize("close", [close_with_sulje, close_by_window_manager],
                         ids=["sulje", "wm-close"])
def test_closing_ends_with_status_zero(wine, start_clock, close):
    clock = start_clock(wine)
    close(wine, clock)
    status = clock.wait_exit()
    assert status == 0, f"status {status} ({clock.exit_seconds}s after closing)\n{clock.report()}"
    assert wine.find_window(TITLE) is None, "the window is still there"
