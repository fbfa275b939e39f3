# SPDX-License-Identifier: MIT
"""The Windows program under Wine, in a private X session: a Wine prefix of
the session's own, made as the session starts, and one Wine server for all
its programs, ended with them.

    with WineSession() as session:
        program = session.launch("noksu", ["wine", "build-windows/noksu.exe"])
        window = session.wait_for_window("Noksu", 60)

Wine has no bridge to the accessibility tree: what the program shows is
read from the screen, and its menu is walked with the keyboard.

Run as a program, it runs a command in such a session:

    python3 -m desktop.wine -- wine PROGRAM.exe...
"""

import argparse
import re
import subprocess
import sys
from collections import Counter
import shutil
from pathlib import Path

from . import screen
from .clock import MENU_CHOICES, ClockFailure, step
from .processes import Timeout, wait_until
from .base import SessionError, log_of
from .x11 import XSession

# {command: Debian package}
TOOLS = {"wine": "wine", "wineboot": "wine", "wineserver": "wine",
         "tesseract": "tesseract-ocr"}
# A first prefix takes seconds here, on a busy machine a minute or more.
PREFIX_SECONDS = 300
# How long a dialog of the clock gets to open.
DIALOG_SECONDS = 20
# Windows' display scales as it keeps them, in dots per inch: 96 is 100 %.
STANDARD_DPI = 96


class WineSession(XSession):
    """An X session (see x11.XSession) whose programs run in a Wine prefix
    of its own (`prefix`), in English, with Wine's messages off, at the
    display scale `dpi` (see set_dpi)."""

    kind = "wine"
    has_tree = False
    # Wine says things of its own on the program's stderr.
    stderr_is_the_programs = False

    def __init__(self, wm="openbox", screen="1024x768x24", dpi=STANDARD_DPI):
        super().__init__(wm=wm, screen=screen)
        self.dpi = dpi
        self.prefix = self.folder / "prefix"
        self.server = None
        self.server_folder = None
        self.env.update({
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No offers to install Mono or Gecko into the prefix, no
            # entries copied into the Linux desktop's menus, and no debugger
            # waiting on a program that crashes: it ends, with the crash's
            # status.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d",
            # Wine's dialogs in English, whatever the machine's language:
            # the keys that drive them are the mnemonics of their labels.
            "LC_ALL": "C.UTF-8",
            "LANGUAGE": "",
        })

    @property
    def name(self):
        return f"wine-{self.wm.name}-{self.dpi}dpi"

    def start(self):
        self.require(TOOLS)
        super().start()
        self.start_server()
        self.make_prefix()
        self.set_dpi(self.dpi)

    def set_dpi(self, dpi):
        """The display scale, set as Windows' settings set it (LogPixels,
        in dots per inch: 120 is 125 %, 144 is 150 %, 192 is 200 %). A
        program takes it as it starts: those started after this run at it."""
        result = self.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop",
                           "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                          timeout=PREFIX_SECONDS)
        if result.returncode != 0:
            raise SessionError(f"could not set the display scale to {dpi} dpi: "
                               f"{result.stderr.strip()}")
        self.dpi = dpi

    def start_server(self):
        """One Wine server for the whole session, in the foreground and
        persistent: the programs start faster, and each one's exit status is
        its own."""
        self.prefix.mkdir()
        self.server = self.launch("wineserver", ["wineserver", "-f", "-p"])
        try:
            wait_until("the Wine server's socket", 30,
                       lambda: self.find_server_folder() or not self.server.running())
        except Timeout as timeout:
            raise SessionError(f"{timeout}: {log_of(self.server.err_path)}") from None
        if not self.server.running():
            raise SessionError(f"the Wine server ended: {log_of(self.server.err_path)}")
        self.server_folder = self.find_server_folder()

    def find_server_folder(self):
        """Where the Wine server keeps its socket, once it is there: the
        programs find it through the prefix, where Debian's Wine names it.
        One started before the socket is there starts a server of its own."""
        named = self.prefix / "wineserver"
        name = named.read_text().strip() if named.exists() else ""
        folder = Path("/tmp", name)
        return folder if name and any(folder.glob("server-*/socket")) else None

    def make_prefix(self):
        """The prefix made by wineboot, which leaves Wine's own services
        running with the server. Their output goes to wineboot's files: had
        they a tool's pipes, the tool's output would never end."""
        boot = self.launch("wineboot", ["wineboot", "-i"])
        status = boot.wait_exit(PREFIX_SECONDS)
        if status != 0:
            boot.stop()
            raise SessionError(f"wineboot could not set up {self.prefix} (status {status}): "
                               f"{log_of(boot.err_path)}")
        self.forget(boot)

    def close(self):
        # Wine's own services (explorer, services, winedevice, ...) outlive
        # a server that is only stopped, and run on without it, one of them
        # busy: the server is told to end them all first.
        if self.server is not None:
            self.run(["wineserver", "-k"], timeout=30)
            self.server.wait_exit(10)
            self.server = None
        super().close()
        # Wine leaves the server's folder behind, with its lock.
        if self.server_folder is not None:
            shutil.rmtree(self.server_folder, ignore_errors=True)

    def system_dlls(self):
        """The names of the DLLs Windows itself has in the prefix, in lower
        case."""
        return {path.name.lower() for path in (self.prefix / "drive_c/windows/system32").iterdir()}

    def install_msi(self, package, *options):
        """Installs a Windows Installer package into the prefix, without a
        user interface; the CompletedProcess."""
        return self.run(["wine", "msiexec", "/i", package, "/qn", *options],
                        timeout=PREFIX_SECONDS)

    # ------------------------------------------------------------------
    # the clock
    # ------------------------------------------------------------------

    def launch_clock(self, clock):
        """wine PROGRAM: the program runs as the process started, so its
        pid and exit status are the program's."""
        return self.launch(clock.name, [*clock.wrapper, "wine", clock.program],
                           env=clock.extra_env)

    def select_menu_item(self, clock, menu, item):
        """With the menu bar selected (F10), opens the menu on its first item
        and moves down to the item: without a tree, Wine's menu is walked by
        the place of each item (the separator is skipped)."""
        clock.keys("Down")
        wait_until(f"the menu '{menu}' open", clock.ui_seconds,
                   lambda: self.popup_of(clock.pid))
        for _ in range(MENU_CHOICES.index(item)):
            clock.keys("Down")

    # ------------------------------------------------------------------
    # the Windows common dialogs, from the keyboard
    # ------------------------------------------------------------------

    def open_dialog(self, clock, item, title):
        """Chooses item from the clock's menu with the keyboard; the window
        titled title that it opens, which must be the clock's own."""
        with step(f"Toiminnot > {item} opens the window '{title}'"):
            clock.choose(item)
            dialog = self.wait_for_window(title, DIALOG_SECONDS)
        if self.transient_for(dialog) != clock.window:
            raise ClockFailure(f"'{title}' is not the clock's dialog")
        return dialog

    def press_in(self, window, *keys):
        """Focuses the window, then presses the keys."""
        if not self.focus(window):
            raise ClockFailure(f"window 0x{window:x} did not get the keyboard")
        if not self.press(*keys):
            raise ClockFailure(f"could not press {keys}")

    def type_in(self, window, field_key, text):
        """Moves to a field by its mnemonic and types text there."""
        self.press_in(window, field_key)
        if not self.type_text(text, delay_ms=40):
            raise ClockFailure(f"could not type {text}")

    def fill_in(self, clock, item, title, steps, close="Return"):
        """Chooses item and fills in the dialog titled title that it opens
        from the keyboard: each step a key, or a field's mnemonic and the
        text typed there; then the key close (Return to confirm, Escape to
        cancel), which must close it."""
        dialog = self.open_dialog(clock, item, title)
        for keys in steps:
            if isinstance(keys, str):
                self.press_in(dialog, keys)
            else:
                self.type_in(dialog, *keys)
        self.press_in(dialog, close)
        with step(f"{close} closes the dialog '{title}'"):
            self.wait_for_no_window(title, 5)

    def display_box(self, image):
        """Wine draws the menu bar inside the window: the display's frame
        starts at the first row below it that is all one colour, other than
        the menu bar's. The time is inside the frame, a pixel in from each
        side."""
        width, height = image.size
        menu_bar = image.getpixel((0, 0))
        for y in range(1, height):
            row = image.crop((0, y, width, y + 1)).getcolors(1)
            if row is not None and row[0][1] != menu_bar:
                return 1, y + 1, width - 1, height - 1
        raise RuntimeError("no time display below the menu bar")

    def read_line(self, image, box, colour, characters):
        """The fonts Wine finds differ from machine to machine, and a thin one
        is drawn in greys that a cut by the text's colour wipes out: the time
        is read in its own shades (see screen.read_shaded), whatever its
        colour. A small font's 3 reads as a 5 or a 6 at some sizes (four
        times its size among them) and right at others: it is read at three
        sizes, and what most of them read is the time. What was read, if no
        time is in it."""
        readings = []
        for scale in (2, 5, 6):
            said = screen.read_shaded(image, box, "--psm", "7",
                                      "-c", f"tessedit_char_whitelist={characters}",
                                      scale=scale)
            said = " ".join(said.split())
            found = re.search(r"\d\d:\d\d:\d\d", said.replace(" ", ""))
            readings.append(found.group(0) if found else said)
        times = [r for r in readings if re.fullmatch(r"\d\d:\d\d:\d\d", r)]
        if not times:
            return "/".join(readings)
        return Counter(times).most_common(1)[0][0]


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m desktop.wine",
        description="Runs COMMAND in a Wine session (a private X session with a Wine prefix "
                    "of its own and its Wine server) and exits with its status.")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    with WineSession() as session:
        return subprocess.run(args.command, env=session.environment()).returncode


if __name__ == "__main__":
    sys.exit(main())
