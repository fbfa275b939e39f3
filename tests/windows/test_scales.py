# SPDX-License-Identifier: MIT
"""The Windows program at the display scales Windows users set, 100, 125,
150 and 200 %, in the standard font and in a chosen one, with its dialogs
confirmed as they open: the time is whole and readable, the window fits
it, and its size follows the scale. Read from the screen, as a person sees
it."""

import pytest

from desktop import screen
from desktop.clock import BACKGROUND_DIALOG, step

FONT_DIALOG = "Font"
# Windows' scales, in dots per inch as its settings keep them.
SCALES = [96, 120, 144, 192]
SCALE_IDS = ["100%", "125%", "150%", "200%"]
# Liberation Sans, which Wine lists, 36 points, typed into the font dialog.
CHOSEN_POINTS = 36
CHOSEN_FONT = [("alt+f", "Liberation Sans"), ("alt+s", str(CHOSEN_POINTS))]
# The height of the digits in the faces Windows and Wine draw the time in,
# Tahoma's, Liberation Sans', DejaVu Sans', as a share of the size in points
# turned into pixels: about 0.7, and the standard font's few pixels a pixel
# either way.
DIGIT_SHARE = (0.55, 0.85)
# Windows' standard font for controls: 8 points.
STANDARD_POINTS = 8


class SizeNotAsChosen(AssertionError):
    """The time is drawn in another size than the one chosen."""


@pytest.fixture(params=SCALES, ids=SCALE_IDS)
def dpi(request, wine):
    """The display scale of the clocks the test starts."""
    wine.set_dpi(request.param)
    return request.param


def time_drawn(clock, tmp_path, what):
    """The time read from the screen, whole, and the box it is drawn in on
    the display, which must fit it with room on every side, in the middle:
    (the display's picture, the box)."""
    with step(f"{what}: the time is whole and readable"):
        clock.time_on_screen(keep=tmp_path, seconds=10)
    path, part = clock.display_picture()
    box = screen.drawn_box(part)
    seen = f"picture {clock.keep(path, tmp_path)}"
    assert box is not None, f"{what}: nothing is drawn in the display; {seen}"
    assert box[1] > 0 and box[3] < part.height, \
        f"{what}: the time is cut at the top or bottom, drawn {box} in {part.size}; {seen}"
    margins = screen.off_centre(part)
    assert margins is None, f"{what}: the time does not fit in the middle: {margins}; {seen}"
    return part, box


def expect_points(box, points, dpi, what, failure=AssertionError):
    """The time's digits are as tall as a font of that size in points is
    at the scale."""
    height = box[3] - box[1]
    pixels = points * dpi / 72
    low, high = (share * pixels for share in DIGIT_SHARE)
    if not low <= height <= high:
        raise failure(f"{what}: the digits are {height} pixels tall, not {low:.0f} to "
                      f"{high:.0f} as {points} points are at {dpi} dpi")


def test_standard_font_and_dialogs_confirmed_as_they_open(wine, dpi, start_clock, tmp_path):
    clock = start_clock(wine)
    _, box = time_drawn(clock, tmp_path, "at the start")
    expect_points(box, STANDARD_POINTS, dpi, "the standard font")
    standard = box[3] - box[1]

    # Confirmed as they open, the dialogs give the time what it is shown
    # in already, not a colour or face of their own.
    wine.fill_in(clock, "Tausta", BACKGROUND_DIALOG, [])
    part, _ = time_drawn(clock, tmp_path, "after Tausta confirmed as it opened")
    look = screen.black_on_white(part)
    assert look is None, f"after Tausta confirmed as it opened: {look}"

    wine.fill_in(clock, "Fontti", FONT_DIALOG, [])
    part, box = time_drawn(clock, tmp_path, "after Fontti confirmed as it opened")
    look = screen.black_on_white(part)
    assert look is None, f"after Fontti confirmed as it opened: {look}"
    # The dialog offers whole points: 8 for 8.25, or a point more where
    # Wine rounds the size it shows.
    height = box[3] - box[1]
    assert abs(height - standard) <= max(2, standard // 4), \
        f"after Fontti confirmed as it opened the digits are {height} pixels tall, " \
        f"not about {standard}"


@pytest.mark.parametrize("dpi", [
    96,
    *(pytest.param(dpi, marks=pytest.mark.xfail(
        strict=True, raises=SizeNotAsChosen,
        reason="Wine 8 takes no thread DPI awareness DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED "
               "(user32/sysparams.c, GetAwarenessFromDpiAwarenessContext), which wxWidgets "
               "asks for around the font dialog; in the system-aware fallback Wine's dialog "
               "turns sizes into LOGFONT heights at the screen's DPI (comdlg32/fontdlg.c, "
               "get_dialog_font_point_size), where Windows' does at 96, as wxWidgets reads "
               "them back (msw/fontdlg.cpp): a size typed at 150 % comes back 1.5 times as "
               "large")) for dpi in SCALES[1:]),
], ids=SCALE_IDS, indirect=True)
def test_chosen_font_has_the_size_chosen(wine, dpi, start_clock, tmp_path):
    clock = start_clock(wine)
    wine.fill_in(clock, "Fontti", FONT_DIALOG, CHOSEN_FONT)
    part, box = time_drawn(clock, tmp_path, "in the chosen font")
    # Liberation Sans' digits are all as wide: the time fills the display
    # sized for the widest time, but for its margins.
    assert (box[2] - box[0]) * 100 >= part.width * 90, \
        f"the time is {box[2] - box[0]} of the display's {part.width} pixels wide"
    expect_points(box, CHOSEN_POINTS, dpi, f"Liberation Sans {CHOSEN_POINTS}",
                  failure=SizeNotAsChosen)
