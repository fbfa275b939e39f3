# SPDX-License-Identifier: MIT
"""The clock shown off, for scripts/run-clock: started in a private session,
styled through its own menu and dialogs (a large bold font, coloured digits
and background), its window photographed with its frame, closed through the
window manager or compositor, and its exit status reported, which is this
program's too.

    python3 -m desktop.showcase [--session x11|wayland] NOKSU SCREENSHOT
"""

import argparse
import re
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import desktop
from .clock import TITLE, Clock, ClockFailure
from .processes import poll
from .base import SessionError

# The look of the clock in the screenshot, chosen through its own menu and
# dialogs as a person would: digits in a large bold font, amber on navy. The
# font is fonts-dejavu-core's, and chosen by its whole name, so that every
# machine makes the same picture.
FONT = "DejaVu Sans Mono Bold"
FONT_SIZE = 32
TEXT_COLOUR = "#FFC53D"
BACKGROUND = "#1B2A4A"

TIME = re.compile(r"^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$")


@dataclass
class Stage:
    """What is said of a kind of session."""
    kind: str
    name: str
    where: Callable  # the started session -> where the clock runs
    frame: str
    closer: str


STAGES = {
    "x11": Stage("x11-openbox", "the virtual X server",
                 lambda session: f"Virtual X server on display {session.display_name}",
                 "its frame", "the window manager"),
    "wayland": Stage("wayland-sway", "the Wayland session",
                     lambda session: f"Wayland session (sway) as {session.user}",
                     "sway's frame", "the compositor"),
}


class Failed(Exception):
    """A step that did not happen: said, and the end with status 1."""


def say(message):
    print(f"==> {message}", file=sys.stderr, flush=True)


def time_shows(clock, colour="#000000"):
    """The time can be read in the picture of the clock, in that colour."""
    reading, _ = clock.read_screen(colour)
    return TIME.match(reading.text) is not None


def style(clock):
    """The clock shows the time, is styled through its menu, and shows the
    time styled; a warning where it does not."""
    # The window is mapped before it is painted.
    if not poll(10, lambda: time_shows(clock)):
        say("warning: the time did not show within 10 seconds")
    say(f"Styling the clock through its menu: Tausta {BACKGROUND}, "
        f"Fontti {FONT} {FONT_SIZE} in {TEXT_COLOUR}")
    try:
        clock.set_background(BACKGROUND)
        clock.set_font(FONT, FONT_SIZE, TEXT_COLOUR)
    except ClockFailure as failure:
        raise Failed(f"could not style the clock through its dialogs: {failure}") from None
    if not poll(10, lambda: time_shows(clock, TEXT_COLOUR)):
        say(f"warning: the time did not show in {TEXT_COLOUR} within 10 seconds")


def photograph(clock, stage, screenshot):
    """The window with its frame as a person sees it while using it: with
    the keyboard back from the last dialog."""
    if not clock.session.focus(clock.window):
        say("warning: the clock did not get the keyboard back")
    screenshot.parent.mkdir(parents=True, exist_ok=True)
    if not clock.session.capture(clock.window, screenshot, frame=True):
        raise Failed("could not take the screenshot")
    say(f"Screenshot of the window with {stage.frame}: {screenshot}")


def report_end(clock):
    """Waits for the closed clock and reports its exit status and stderr;
    gives the status."""
    status = clock.wait_exit(10)
    if status is None:
        say("Noksu did not end within 10 seconds of being closed; stopping it.")
        clock.stop()
        status = 1
    else:
        say(f"Noksu ended with exit status {status}.")
    if clock.stderr:
        say("Noksu's stderr:")
        print(clock.stderr, end="", flush=True)
    return status


def show(stage, noksu, screenshot):
    try:
        with desktop.session(stage.kind) as session:
            return show_in(session, stage, noksu, screenshot)
    except SessionError as failure:
        raise Failed(f"could not start {stage.name}: {failure}") from None


def show_in(session, stage, noksu, screenshot):
    say(f"{stage.where(session)}; starting {noksu}")
    clock = Clock(session, noksu, name="noksu")
    try:
        clock.start()
    except ClockFailure as failure:
        raise Failed(str(failure)) from None
    style(clock)
    photograph(clock, stage, screenshot)
    say(f"Closing the window through {stage.closer}")
    session.close_window(clock.window)
    return report_end(clock)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m desktop.showcase",
        description=f"Shows {TITLE} styled in a private session and saves a screenshot.")
    parser.add_argument("--session", choices=sorted(STAGES), default="x11")
    parser.add_argument("noksu", type=Path)
    parser.add_argument("screenshot", type=Path)
    args = parser.parse_args(argv)
    try:
        return show(STAGES[args.session], args.noksu, args.screenshot.absolute())
    except Failed as failure:
        print(f"error: {failure}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
