# SPDX-License-Identifier: MIT
"""KWin on Wayland in a private session: kwin_wayland on a virtual output,
driven through its own D-Bus interfaces. Its scripting finds windows (known
by KWin's id for them) and acts on them, its global shortcuts (kglobalaccel,
which runs inside KWin) do what its keys do, and it tells a window's
geometry and states. Keys go in through its fake input (fakekeys.py). The
session has no pointer and takes no pictures.

kwin_wayland carries the file capability cap_sys_resource, which a
container may refuse to grant: the binary then cannot even be started. The
session runs a copy of it, which carries none.

    with KWinSession() as session:
        program = session.launch("noksu", [session.program_path("build/noksu")])
        window = session.wait_for_window("Noksu", 30)
"""

import json
import shutil

from .base import SessionError, log_of
from .processes import poll, wait_until
from .wayland import SESSION_TOOLS, PrivateWaylandSession

# {command: Debian package}
TOOLS = {"kwin_wayland": "kwin-wayland", "busctl": "systemd", **SESSION_TOOLS}
# What fakekeys.py exits with while KWin does not offer its fake input yet.
NO_FAKE_INPUT = 2
# KWin's global shortcuts for what is done to the active window. Its
# defaults bind Meta+PgUp to maximise, Meta+PgDown to minimise and Alt+F4 to
# close; nothing to fullscreen, move or resize, which its window menu
# (Alt+F3) has.
SHORTCUTS = {"maximise": "Window Maximize", "fullscreen": "Window Fullscreen",
             "minimise": "Window Minimize", "close": "Window Close"}
# The shortcuts that move or resize the active window with the arrow keys,
# and the window's property that is true while KWin does it.
BY_ARROWS = {"move": ("Window Move", "move"), "resize": ("Window Resize", "resize")}
# What a script asks of the window w.
SCRIPTS = {
    "maximise": "w.setMaximize(true, true)",
    "fullscreen": "w.fullScreen = true",
    "minimise": "w.minimized = true",
    "resize": "w.frameGeometry = {x: w.x, y: w.y, width: 400, height: 300}",
    "move": "w.frameGeometry = {x: w.x + 60, y: w.y + 40, width: w.width, height: w.height}",
    "close": "w.closeWindow()",
}
# What every script starts with: out(text) gives a line of its result, and
# windowOf(id) the window with KWin's id.
PRELUDE = """
function out(text) { print(%s + text); }
function windowOf(id) {
    return workspace.clientList().find(w => w.internalId.toString() == id) || null;
}
"""


def shortcut(name):
    return lambda session, window: session.shortcut(name)


def by_arrows(name, doing):
    return lambda session, window: session.by_arrows(window, name, doing)


def script(code):
    return lambda session, window: session.on_window(window, code)


class KWinSession(PrivateWaylandSession):
    """kwin_wayland on a virtual output, with its defaults: a home of its
    own holds no configuration."""

    compositor = "kwin"
    # KWin's means to act on a window (see Session.means): its global
    # shortcuts, which act on the active window, the arrow keys after
    # those that move or resize, and its scripting.
    means = {
        action: {
            **({f"shortcut '{SHORTCUTS[action]}'": shortcut(SHORTCUTS[action])}
               if action in SHORTCUTS else {}),
            **({f"shortcut '{BY_ARROWS[action][0]}' and arrows": by_arrows(*BY_ARROWS[action])}
               if action in BY_ARROWS else {}),
            "script": script(SCRIPTS[action]),
        }
        for action in SCRIPTS
    }
    display = "wayland-0"

    def __init__(self, size="1024x768"):
        super().__init__(size)
        self.kwin = None
        self.scripts = 0

    def start(self):
        self.require(TOOLS)
        self.prepare_user()
        self.start_bus()
        self.start_kwin()
        self.wait_for_keyboard()

    def start_kwin(self):
        width, height = self.screen_size.split("x")
        # The copy carries no file capability (see above).
        binary = self.readable_copy(shutil.which("kwin_wayland"))
        # Without its permission checks, KWin lets the fake keyboard in.
        self.kwin = self.launch("kwin", [binary, "--virtual", "--no-lockscreen",
                                         "--socket", self.display,
                                         "--width", width, "--height", height],
                                env={"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"})
        if not poll(30, self.scripting_answers):
            self.fail_start("KWin", self.kwin)

    def wait_for_keyboard(self):
        """KWin offers its fake input a moment after its D-Bus interfaces:
        the session is ready once it does."""
        said = []

        def offered():
            result = self.fake_keys()
            said.append(result.stderr.strip())
            if result.returncode not in (0, NO_FAKE_INPUT):
                raise SessionError(f"KWin's fake input: {said[-1]}")
            return result.returncode == 0
        if not poll(10, offered):
            raise SessionError(f"KWin offers no fake input: {said[-1] if said else ''}")

    def scripting_answers(self):
        if not self.kwin.running():
            self.fail_start("KWin", self.kwin)
        return self.run(["busctl", "--user", "call", "org.kde.KWin", "/Scripting",
                         "org.freedesktop.DBus.Peer", "Ping"]).returncode == 0

    # ------------------------------------------------------------------
    # KWin's D-Bus interfaces
    # ------------------------------------------------------------------

    def call(self, service, path, interface, method, signature="", *args):
        """A method of the session's D-Bus (busctl, as the session's user):
        its reply's values, as JSON has them."""
        argv = ["busctl", "--user", "--json=short", "call", service, path, interface, method]
        if signature:
            argv += [signature, *map(str, args)]
        result = self.run(argv)
        if result.returncode != 0:
            raise SessionError(f"{interface}.{method} on {service}{path}: "
                               f"{result.stderr.strip()}")
        return json.loads(result.stdout)["data"] if result.stdout.strip() else []

    def shortcut(self, name):
        """Does what KWin's global shortcut of that name does ("Window
        Maximize"), as its key would."""
        self.call("org.kde.kglobalaccel", "/component/kwin", "org.kde.kglobalaccel.Component",
                  "invokeShortcut", "s", name)

    def script(self, body, seconds=10):
        """Runs body (JavaScript, with PRELUDE's functions) in KWin and
        returns the lines it gave with out() once it has run to its end.
        KWin loads a script in the background and prints what it prints on
        its stderr, where each line is found by the script's name."""
        self.scripts += 1
        name = f"noksu-{self.scripts}"
        path = self.shared / f"{name}.js"
        path.write_text(PRELUDE % json.dumps(f"[{name}] ") + body + "\nout('done');\n")
        path.chmod(0o644)
        start = self.kwin.err_path.stat().st_size
        number, = self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                            "loadScript", "ss", path, name)
        try:
            self.call("org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run")
            lines = wait_until(f"KWin to run its script {name}", seconds,
                               lambda: self.script_output(name, start),
                               seen=lambda: self.said_since(start) or "nothing said")
        finally:
            self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                      "unloadScript", "s", name)
            path.unlink()
        return lines[:-1]

    def script_output(self, name, start):
        """The lines the script gave, its last 'done', once it has given
        that; raises SessionError once KWin says that it failed."""
        said = self.said_since(start)
        if f"/{name}.js:" in said:
            raise SessionError(f"KWin's script {name} failed: {said.strip()}")
        mark = f"[{name}] "
        lines = [line.partition(mark)[2] for line in said.splitlines() if mark in line]
        return lines if lines[-1:] == ["done"] else None

    def said_since(self, offset):
        with open(self.kwin.err_path, errors="replace") as err:
            err.seek(offset)
            return err.read()

    def on_window(self, window, code):
        """Runs code (JavaScript) with w, the window; False if it has gone."""
        return self.script(f"const w = windowOf({json.dumps(window)});\n"
                           f"if (w) {{ {code}; out('found'); }}") == ["found"]

    def info(self, window):
        """What KWin tells of the window (its getWindowInfo): {} once it has
        gone."""
        reply, = self.call("org.kde.KWin", "/KWin", "org.kde.KWin", "getWindowInfo",
                           "s", window)
        return {name: value["data"] for name, value in reply.items()}

    # ------------------------------------------------------------------
    # windows, as KWin sees them
    # ------------------------------------------------------------------

    def find_window(self, title):
        """KWin's id of a window shown with exactly that title, or None: a
        minimised one is not shown."""
        found = self.script("for (const w of workspace.clientList())\n"
                            f"    if (w.caption == {json.dumps(title)} && !w.minimized)\n"
                            "        out(w.internalId);")
        return found[0] if found else None

    def titles(self):
        """The windows, for messages."""
        shown = self.script("for (const w of workspace.clientList())\n"
                            "    out(`'${w.caption}' (${w.resourceClass})`);")
        return ", ".join(shown) or "no window"

    def placement(self, window):
        """Where and how the window is: what a request that it may not
        follow must leave as it was. Its size is that of KWin's frame, title
        bar included: a window that lost its title bar has another."""
        info = self.info(window)
        if not info:
            return None
        return {"size": (info["width"], info["height"]), "position": (info["x"], info["y"]),
                "fullscreen": info["fullscreen"], "minimised": info["minimized"],
                "maximised": (bool(info["maximizeHorizontal"]), bool(info["maximizeVertical"]))}

    def minimised(self, window):
        return self.info(window).get("minimized", False)

    def activate(self, window):
        """Makes the window the active one, as a click on it in a task bar
        does: True if it is now."""
        return self.script(f"const w = windowOf({json.dumps(window)});\n"
                           "if (w) { workspace.activeClient = w; out(w.active); }") == ["true"]

    def focus(self, window, seconds=5):
        """The window has the keyboard: keys sent from now on go to it."""
        return poll(seconds, lambda: self.activate(window))

    def restore(self, window):
        """Brings a minimised window back, as a click on it in a task bar
        does."""
        self.activate(window)

    def settle(self, window):
        """KWin has done what was asked of it so far: a script runs only
        after the calls and keys that came before it."""
        self.script("")

    def close_window(self, window):
        """What KWin's close command does: the window is asked to close."""
        return self.on_window(window, "w.closeWindow()")

    def describe(self, pid):
        if not self.kwin.running():
            return f"kwin: ended with status {self.kwin.status}; said: {self.kwin_said()}"
        lines = self.script("for (const w of workspace.clientList())\n"
                            f"    if (w.pid == {int(pid)})\n"
                            "        out(`window ${w.internalId} '${w.caption}' "
                            "(${w.resourceClass}): active ${w.active}, "
                            "minimised ${w.minimized}, fullscreen ${w.fullScreen}, "
                            "frame ${JSON.stringify(w.frameGeometry)}`);")
        return "\n".join([*lines, f"kwin: running; said: {self.kwin_said()}"])

    def kwin_said(self):
        """The last of what KWin said itself, without the scripts' lines."""
        return "\n".join([line for line in log_of(self.kwin.err_path).splitlines()
                          if "[noksu-" not in line][-10:])

    # ------------------------------------------------------------------
    # KWin's own means
    # ------------------------------------------------------------------

    def by_arrows(self, window, shortcut, doing):
        """The shortcut, then the arrows to move the window or widen it and
        Return, once KWin is moving or resizing it: keys that came before
        would go to the window. KWin will not resize one that cannot be
        resized."""
        def is_doing():
            return self.script(f"out(windowOf({json.dumps(window)}).{doing})") == ["true"]
        self.shortcut(shortcut)
        if poll(2, is_doing):
            self.press("Right", "Right", "Down", "Down", "Return")
            wait_until(f"KWin to end '{shortcut}'", 5, lambda: not is_doing())

    # ------------------------------------------------------------------
    # the keyboard
    # ------------------------------------------------------------------

    def press(self, *keys):
        """Presses the keys (xdotool's names, "alt+F4" for a chord) in the
        focused window."""
        return self.fake_keys(*keys).returncode == 0

    def fake_keys(self, *keys):
        return self.run_helper("desktop.fakekeys", *keys)
