# SPDX-License-Identifier: MIT
"""A private X session: an Xvfb server on a free display, a window manager
(window_managers), and a D-Bus session with its accessibility bus. Its
windows are read as xwindows reads them, driven as xinput drives them,
and asked of the window manager as ewmh asks.

    with XSession() as session:
        program = session.launch("noksu", ["build/noksu"])
        window = session.wait_for_window("Noksu", 30)

Run as a program, it runs a command in such a session:

    python3 -m desktop.x11 [--screen 1280x1024x24] -- COMMAND...
"""

import argparse
import subprocess
import sys

from Xlib import display as xdisplay

from .base import Session, SessionError, log_of
from .ewmh import EwmhRequests
from .processes import Timeout, wait_until
from .window_managers import WINDOW_MANAGERS, WindowManagerMeans
from .xinput import KEYS_SECONDS, XInput
from .xwindows import XWindows

# {command: Debian package}
SHOWING_TOOLS = {"Xvfb": "xvfb"}
TOOLS = {**SHOWING_TOOLS, "dbus-daemon": "dbus-daemon", "xdotool": "xdotool",
         "import": "imagemagick", "wmctrl": "wmctrl"}


class XSession(WindowManagerMeans, XWindows, XInput, EwmhRequests, Session):
    """Xvfb (default screen 1024x768x24) on the first free display, a D-Bus
    session of its own, and a window manager (openbox unless named).

    A session whose programs are not driven (driven=False) has no D-Bus
    session and needs none of the tools that drive programs: the bench
    only shows the programs it measures, and a bus would be more to
    measure. Its GTK programs draw at the display scale `scale`, as X11
    desktops set it for them (GDK_SCALE)."""

    kind = "x11"

    def __init__(self, wm="openbox", screen="1024x768x24", driven=True, scale=1):
        super().__init__()
        self.screen = screen
        self.driven = driven
        if scale != 1:
            self.env["GDK_SCALE"] = str(scale)
        self.wm = WINDOW_MANAGERS[wm](self)
        self.display_name = None
        self.x = None
        self.xvfb = None

    @property
    def name(self):
        return f"x11-{self.wm.name}"

    def start(self):
        self.require({**(TOOLS if self.driven else SHOWING_TOOLS), **self.wm.tools})
        self.runtime.mkdir(mode=0o700)
        # What the desktop's programs keep of their own (a window manager's
        # settings and shortcuts, the accessibility flag) stays with the
        # session: sessions side by side and one after another each start
        # from the defaults.
        home = self.folder / "home"
        home.mkdir()
        self.env["HOME"] = str(home)
        if self.driven:
            self.start_bus()
        # Other X servers may come and go on this machine as ours starts;
        # one that cannot be reached is given up for another.
        for attempt in range(3):
            try:
                self.start_x()
                break
            except SessionError as failure:
                print(f"the X session did not start (attempt {attempt + 1} of 3): {failure}",
                      file=sys.stderr)
                self.stop_x()
        else:
            raise SessionError("the X session did not start")

    def start_x(self):
        # Xvfb picks a free display itself and writes its number to the
        # descriptor given with -displayfd once it accepts connections.
        # Without -noreset it would reset whenever its last client left.
        self.xvfb, number = self.launch_reporting("xvfb", lambda fd: [
            "Xvfb", "-displayfd", str(fd), "-screen", "0", self.screen, "-nolisten", "tcp",
            "-noreset"])
        if not number.isdigit():
            raise SessionError(f"Xvfb did not start: {log_of(self.xvfb.err_path)}")
        self.display_name = f":{number}"
        self.env["DISPLAY"] = self.display_name
        self.env["WAYLAND_DISPLAY"] = ""
        try:
            self.x = xdisplay.Display(self.display_name)
        except Exception as failure:  # python-xlib raises several kinds
            raise SessionError(f"Xvfb said {self.display_name} but does not answer there: "
                               f"{failure}") from None
        self.root = self.x.screen().root
        self.wm.start()
        try:
            wait_until(f"{self.wm.name} to manage windows", 15, self.wm.ready)
            wait_until(f"{self.wm.name} to hold its keys {', '.join(self.wm.held_keys)}",
                       KEYS_SECONDS, lambda: all(map(self.key_held, self.wm.held_keys)),
                       seen=lambda: "free: " + ", ".join(
                           key for key in self.wm.held_keys if not self.key_held(key)))
        except Timeout as timeout:
            raise SessionError(f"{timeout}; {self.wm.state()}") from None

    def stop_x(self):
        for program in (self.wm.program, self.xvfb):
            if program is not None:
                program.stop()
                self.forget(program)
        if self.x is not None:
            self.x.close()
            self.x = None

    def kill_server(self, number, seconds=5):
        """Ends the X server with the signal, as a crash or a shutdown
        does, and waits for it to be gone: what its clients do then is
        theirs to show. The session cannot be used after it."""
        self.xvfb.signal(number)
        if self.xvfb.wait_exit(seconds) is None:
            raise SessionError(f"Xvfb still runs {seconds}s after signal {number}")

    def close(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:  # the server may be gone already
                pass
            self.x = None
        super().close()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m desktop.x11",
        description="Runs COMMAND in a private X session (Xvfb, a window manager, "
                    "a D-Bus session) and exits with its status.")
    parser.add_argument("--screen", default="1024x768x24", help="WIDTHxHEIGHTxDEPTH")
    parser.add_argument("--wm", default="openbox", choices=sorted(WINDOW_MANAGERS))
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    with XSession(wm=args.wm, screen=args.screen) as session:
        return subprocess.run(args.command, env=session.environment()).returncode


if __name__ == "__main__":
    sys.exit(main())
