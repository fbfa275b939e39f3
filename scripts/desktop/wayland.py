# SPDX-License-Identifier: MIT
"""Private Wayland sessions: a compositor on a headless output, with a D-Bus
session and accessibility bus of its own, run as an unprivileged user.

PrivateWaylandSession is what every one shares. sway refuses to run as
root: as root, the session and everything run in it belong to an
unprivileged user made for the tests (USER); anyone else runs it as
themselves. Its kinds:

- WaylandSession: sway, and a virtual keyboard; its windows as sway sees
  them (through its IPC), pictures of them with grim and keys sent with
  wtype. The session has no pointer.
- kwin.KWinSession: KWin, driven through its D-Bus interfaces.

    with WaylandSession() as session:
        program = session.launch("noksu", [session.program_path("build/noksu")])
        window = session.wait_for_window("Noksu", 30)
"""

import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import i3ipc
from PIL import Image, ImageChops

from . import screen
from .processes import poll
from .base import HERE, Session, SessionError, log_of

# {command: Debian package}
SESSION_TOOLS = {"dbus-daemon": "dbus-daemon", "setpriv": "util-linux"}
TOOLS = {"sway": "sway", "grim": "grim", "wtype": "wtype", **SESSION_TOOLS}
USER = "noksu-e2e"
# sway leaves the screen where no window draws in this grey.
EMPTY_COLOUR = "#3F3F3F"
# xdotool's modifier names, as wtype knows them.
MODIFIERS = {"super": "logo", "alt": "alt", "ctrl": "ctrl", "shift": "shift"}
SANITIZERS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def ensure_user():
    """The unprivileged user the session runs as when it is started as root."""
    try:
        pwd.getpwnam(USER)
    except KeyError:
        made = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                               "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                               USER], capture_output=True, text=True)
        # Another test process may have made it in the meantime.
        if made.returncode != 0:
            try:
                pwd.getpwnam(USER)
            except KeyError:
                raise SessionError(f"useradd {USER}: {made.stderr.strip()}") from None
    return USER


class PrivateWaylandSession(Session):
    """A compositor's session (its kinds start the compositor) with a D-Bus
    session, as the unprivileged USER when started as root; its output
    `size`, default 1024x768."""

    kind = "wayland"
    compositor = ""
    # The compositor's socket in the runtime folder.
    display = ""

    def __init__(self, size="1024x768"):
        super().__init__()
        self.screen_size = size
        self.user = ensure_user() if os.geteuid() == 0 else pwd.getpwuid(os.getuid()).pw_name
        # What the session's user must reach: its runtime and home folders,
        # the configuration and the programs it runs. Not under TMPDIR, which
        # may be private to root.
        self.shared = Path(tempfile.mkdtemp(prefix="noksu-wl-", dir="/tmp"))
        self.shared.chmod(0o711)
        self.runtime = self.shared / "user" / "run"
        self.home = self.shared / "user" / "home"
        self.copies = {}

    @property
    def name(self):
        return f"wayland-{self.compositor}"

    def prepare_user(self):
        for folder in (self.runtime.parent, self.runtime, self.home):
            folder.mkdir(mode=0o700)
            shutil.chown(folder, self.user, self.user)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime}/bus",
            "WAYLAND_DISPLAY": self.display,
            "GDK_BACKEND": "wayland",
            "FONTCONFIG_FILE": str(self.readable_copy(self.fonts_conf, 0o644)),
        })
        self.env.update(self.sanitizer_options())

    def readable_copy(self, path, mode=0o755):
        """A copy of the file in the session's shared folder, which its user
        can read (the test's own files may be private to root); one a file,
        made once."""
        path = Path(path).resolve()
        if path not in self.copies:
            copy = self.shared / f"{len(self.copies) + 1}-{path.name}"
            shutil.copyfile(path, copy)
            copy.chmod(mode)
            self.copies[path] = copy
        return self.copies[path]

    def sanitizer_options(self):
        """The sanitizers' options of the test process, for the programs in
        the session, whose environment is their own; a suppressions file
        named there is copied where the user can read it."""
        options = {}
        for name in SANITIZERS:
            value = os.environ.get(name)
            if not value:
                continue
            for option in value.split(":"):
                if option.startswith("suppressions="):
                    path = option.removeprefix("suppressions=")
                    value = value.replace(path, str(self.readable_copy(path, 0o644)))
            options[name] = value
        return options

    def command(self, argv, env=None):
        """argv run as the session's user in the session's environment
        alone: nothing of the test's (an outer X or Wayland session, a
        disabled accessibility bridge) comes in. Should the test process
        die, the program ends with it. setpriv and env replace themselves
        with the program: its pid is the program's own."""
        user = ["--reuid", self.user, "--regid", self.user, "--init-groups"] \
            if os.geteuid() == 0 else []
        variables = {**self.env, **(env or {})}
        return ["setpriv", *user, "--reset-env", "--pdeathsig", "TERM",
                "env", *(f"{k}={v}" for k, v in variables.items()), *map(str, argv)]

    def fail_start(self, what, program, log=None):
        program.stop()
        raise SessionError(f"{what} did not start; its log: {log_of(log or program.err_path)}")

    def close(self):
        super().close()
        shutil.rmtree(self.shared, ignore_errors=True)

    # ------------------------------------------------------------------
    # the clock in the session
    # ------------------------------------------------------------------

    def library(self):
        """A copy of the library the session's user can read, made once."""
        copy = self.shared / "library"
        if not copy.exists():
            shutil.copytree(HERE, copy / HERE.name,
                            ignore=shutil.ignore_patterns("__pycache__"))
            for path in [copy, *copy.rglob("*")]:
                path.chmod(0o755 if path.is_dir() else 0o644)
        return copy

    def program_path(self, path):
        return self.readable_copy(path)


def sway_command(command):
    return lambda session, con_id: session.sway_command(con_id, command)


def press(key):
    return lambda session, con_id: session.press(key)


class WaylandSession(PrivateWaylandSession):
    """sway (headless), its output at the display scale `scale`, and a
    virtual keyboard."""

    compositor = "sway"
    # sway's means to act on a window (see Session.means): the keys of its
    # configuration and its IPC. It has no maximised or minimised windows,
    # and the session no pointer.
    means = {
        "fullscreen": {"fullscreen enable": sway_command("fullscreen enable"),
                       "key super+f": press("super+f")},
        "resize": {"resize set 400 300": sway_command("resize set 400 300")},
        "move": {"move position 300 300": sway_command("move position 300 300")},
        "close": {"kill": sway_command("kill"), "key super+shift+q": press("super+shift+q")},
    }
    # sway takes the first free socket from wayland-1 on, and the runtime
    # folder is the session's alone.
    display = "wayland-1"

    def __init__(self, size="1024x768", scale=1):
        super().__init__(size)
        self.scale = scale
        self.sway = None
        self.ipc = None

    def start(self):
        self.require(TOOLS)
        self.prepare_user()
        self.start_bus()
        self.start_sway()
        self.start_keyboard()

    def prepare_user(self):
        super().prepare_user()
        self.env["SWAYSOCK"] = str(self.runtime / "sway.sock")

    def start_sway(self):
        config = self.shared / "sway.conf"
        # The keys that close a window and make it fullscreen are those of
        # sway's own configuration.
        config.write_text(f"xwayland disable\n"
                          f"output HEADLESS-1 resolution {self.screen_size} position 0 0 "
                          f"scale {self.scale}\n"
                          f"bindsym Mod4+Shift+q kill\n"
                          f"bindsym Mod4+f fullscreen\n")
        config.chmod(0o644)
        self.sway = self.launch("sway", ["sway", "--config", config], env={
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman"})
        if not poll(15, self.output_ready):
            self.fail_start("sway", self.sway)

    def output_ready(self):
        if self.ipc is None:
            try:
                self.ipc = i3ipc.Connection(socket_path=self.env["SWAYSOCK"])
            except OSError:
                return False
        return any(output.active for output in self.ipc.get_outputs())

    def start_keyboard(self):
        """A headless seat has no keyboard: the first key sent would make one
        and be lost. A wtype that sleeps keeps its virtual keyboard there
        all along."""
        keeper = self.launch("keyboard", ["wtype", "-s", "3600000"])
        if not poll(10, lambda: any(i.type == "keyboard" for i in self.ipc.get_inputs())):
            self.fail_start("the virtual keyboard", keeper)

    def close(self):
        self.ipc = None
        super().close()

    # ------------------------------------------------------------------
    # windows, as sway sees them
    # ------------------------------------------------------------------

    def views(self):
        """Every window sway shows, as i3ipc.Con."""
        return [con for con in self.ipc.get_tree().descendants() if con.pid]

    def view(self, con_id):
        return self.ipc.get_tree().find_by_id(con_id)

    def find_window(self, title):
        """sway's id of a window with exactly that title, or None."""
        found = [con.id for con in self.views() if con.name == title]
        return found[0] if found else None

    def titles(self):
        """The windows, for messages."""
        return ", ".join(f"'{con.name}' ({con.app_id})" for con in self.views()) or "no window"

    def room(self, con_id):
        """(x, y, width, height) of the room sway gives the window on the
        screen, inside its frame. sway's record has no size the program
        took: a window that keeps a smaller size than the room is drawn in
        the middle of it."""
        con = self.view(con_id)
        if con is None:
            return None
        return (con.rect.x + con.window_rect.x, con.rect.y + con.window_rect.y,
                con.window_rect.width, con.window_rect.height)

    def frame(self, con_id):
        """(x, y, width, height) of the window with sway's frame, the title
        bar above it included."""
        con = self.view(con_id)
        if con is None:
            return None
        return (con.rect.x, con.rect.y - con.deco_rect.height,
                con.rect.width, con.rect.height + con.deco_rect.height)

    def sway_command(self, con_id, command):
        """A sway command for that window ("resize set 300 200", "kill");
        True if sway did it."""
        return all(reply.success for reply in self.ipc.command(f"[con_id={con_id}] {command}"))

    def close_window(self, con_id):
        """sway's kill command: the window is asked to close."""
        return self.sway_command(con_id, "kill")

    # ------------------------------------------------------------------
    # sway's own means
    # ------------------------------------------------------------------

    def start_control(self, title, seconds=30):
        """See Session.start_control; floating, as the clock is, for it to be
        resized and moved the same way."""
        program, con_id = super().start_control(title, seconds)
        self.sway_command(con_id, "floating enable")
        return program, con_id

    def settle(self, con_id):
        """Returns once sway has done what was asked and drawn the window
        since: it answers a command once it has done it, and wtype returns
        once sway has handled its keys; a picture of the window is taken
        from a frame drawn after both."""
        self.drawn(con_id)

    def placement(self, con_id):
        """Where and how the window is: what a request that it may not
        follow must leave as it was. The size is the one the program draws
        (sway draws a smaller one in the middle of the room it gives, and
        its record keeps the size the window first asked for)."""
        con = self.view(con_id)
        return {"size": self.size(con_id), "position": (con.rect.x, con.rect.y),
                "border": con.border, "fullscreen": con.fullscreen_mode,
                "floating": con.type == "floating_con"}

    def focused(self, con_id):
        con = self.view(con_id)
        return con is not None and con.focused

    def focus(self, con_id, seconds=5):
        """The window has the keyboard: keys sent from now on go to it. sway
        focuses a new window, and the one under a closed dialog again."""
        return poll(seconds, lambda: self.focused(con_id))

    def size(self, con_id):
        """(width, height) of what the program draws of the window."""
        box = self.drawn_box(con_id)
        return (box[2] - box[0], box[3] - box[1]) if box else None

    def describe(self, pid):
        lines = [f"window {con.id} '{con.name}' ({con.app_id}): type {con.type}, "
                 f"visible {con.ipc_data.get('visible')}, focused {con.focused}"
                 for con in self.views() if con.pid == pid]
        state = "running" if self.sway.running() else f"ended with status {self.sway.status}"
        lines.append(f"sway: {state}; said: {log_of(self.sway.err_path)}")
        return "\n".join(lines)

    # ------------------------------------------------------------------
    # pictures and the keyboard
    # ------------------------------------------------------------------

    def grab(self, area):
        """A picture of (x, y, width, height) of the screen, by grim."""
        x, y, width, height = area
        path = self.home / "grab.png"
        result = self.run(["grim", "-g", f"{x},{y} {width}x{height}", path])
        if result.returncode != 0:
            return None
        image = screen.load(path)
        path.unlink()
        return image

    def drawn(self, con_id):
        """A picture of the window's room and the box (left, top, right,
        bottom) in it of what the program draws, found by trimming the empty
        grey around it."""
        room = self.room(con_id)
        image = self.grab(room) if room else None
        if image is None:
            return None, None
        empty = Image.new("RGB", image.size, screen.colour(EMPTY_COLOUR))
        box = ImageChops.difference(image, empty).convert("L").point(
            lambda v: 255 if v > 2 else 0).getbbox()
        return image, box

    def drawn_box(self, con_id):
        return self.drawn(con_id)[1]

    def capture(self, con_id, path, frame=False):
        """Saves what the program draws of the window as path; with frame,
        the whole room and sway's frame around it. True if it could."""
        if frame:
            area = self.frame(con_id)
            image = self.grab(area) if area else None
        else:
            image, box = self.drawn(con_id)
            image = image.crop(box) if box else None
        if image is None:
            return False
        image.save(path)
        return True

    def press(self, *keys):
        """Presses the keys (xdotool's names, "super+shift+q" for a chord) in
        the focused window. GTK leaves out the highest key code of the
        keymap wtype makes for each call, that of the last new key: a
        harmless F35 comes last."""
        args = []
        for key in keys:
            *held, last = key.split("+")
            held = [MODIFIERS[m.lower()] for m in held]
            args += [a for m in held for a in ("-M", m)] + ["-k", last] \
                + [a for m in reversed(held) for a in ("-m", m)]
        return self.run(["wtype", *args, "-k", "F35"]).returncode == 0
