# SPDX-License-Identifier: MIT
"""The clock at the display scales of HiDPI desktops: 2 as X11 desktops set
it for GTK (GDK_SCALE) and as sway sets it for its output, beside 1. The
chosen font's size is in points, so its pixels double at scale 2, no more,
and the window fits the time. Read from the screen."""

import pytest

import desktop
from desktop import screen
from desktop.processes import poll

RED = "#FF0000"
FONT = "DejaVu Sans Mono Bold"
POINTS = 24
# Its digits are 0.73 of the font's size; their reddest pixels a little less.
DIGIT_SHARE = (0.62, 0.82)
# GTK's logical resolution, whatever the scale.
DPI = 96


@pytest.fixture(scope="module", params=[("x11-openbox", 1), ("x11-openbox", 2),
                                        ("wayland-sway", 1), ("wayland-sway", 2)],
                ids=["x11-1", "x11-2", "sway-1", "sway-2"])
def scaled(request):
    """A session at a display scale: (the session, the scale)."""
    kind, scale = request.param
    with desktop.session(kind, scale=scale) as session:
        yield session, scale


def test_chosen_font_is_drawn_at_the_display_scale(scaled, start_clock, tmp_path):
    session, scale = scaled
    clock = start_clock(session)
    clock.set_font(FONT, POINTS, RED)
    assert poll(3, lambda: clock.shows_colour(RED)), "the time is not in the chosen colour"
    clock.time_on_screen(RED, keep=tmp_path)

    path, image = clock.shot()
    box = screen.colour_box(image, RED, clock.display_box(image))
    height = box[3] - box[1]
    pixels = POINTS * DPI / 72 * scale
    low, high = (share * pixels for share in DIGIT_SHARE)
    assert low <= height <= high, \
        f"at scale {scale} the digits of {FONT} {POINTS} are {height} pixels tall, not " \
        f"{low:.0f} to {high:.0f}; picture {clock.keep(path, tmp_path)}"
