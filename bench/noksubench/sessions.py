"""The sessions the programs are measured in, and what the programs get of
the environment there. The X servers are the shared session library's
(scripts/desktop), without a window manager or a D-Bus session: a plain X
display, nothing on it but the program measured."""

import glob
import os
import re
import shutil
import signal
import subprocess
import time
from contextlib import contextmanager

from . import FONTS, RAW

SCREEN = "1280x1024x24"


def program_env(session):
    """What the programs get of the environment: the same for all, and
    nothing that would make them look for a desktop session that is not
    there. The session adds its display, a home and a font configuration."""
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
        "GSETTINGS_BACKEND": "memory",
    }
    if "TZ" in os.environ:
        env["TZ"] = os.environ["TZ"]
    env.update(session)
    return env


def alone(env, argv):
    """argv run with env as its whole environment: nothing of the caller's
    or of the session's comes in."""
    return ["env", "-i"] + ["%s=%s" % item for item in sorted(env.items())] + list(argv)


def font_cache(folder):
    """The system's font configuration with a font cache of the run's own,
    in `folder`.
    Whoever else uses the machine may leave the shared cache out of date for
    a while, and a program starting then reads every font file again (some
    0.3 s here, billions of instructions under valgrind); this cache is
    written once here and only read afterwards."""
    os.makedirs(os.path.join(folder, "cache"), exist_ok=True)
    with open("/etc/fonts/fonts.conf") as f:
        config = f.read()
    config = re.sub(r"[ \t]*<cachedir[^>]*>[^<]*</cachedir>\n", "", config)
    config = config.replace(">conf.d</include>", ">/etc/fonts/conf.d</include>")
    config = config.replace("</fontconfig>", "\t<cachedir>%s</cachedir>\n</fontconfig>"
                            % os.path.join(folder, "cache"))
    with open(os.path.join(folder, "fonts.conf"), "w") as f:
        f.write(config)
    subprocess.run(["fc-cache"], env=dict(os.environ, FONTCONFIG_FILE=os.path.join(
        folder, "fonts.conf")), check=True, stdout=subprocess.DEVNULL)


def command_of(name, bins):
    if name == "xclock":
        return ["xclock", "-digital", "-update", "1"]
    return [bins[name]]


def keep_logs(folder, tag):
    """The session's logs (NAME.err: its server's, the programs') kept in
    the raw results as NAME-TAG.log, before the session's folder goes."""
    for path in glob.glob(os.path.join(folder, "*.err")):
        name = os.path.basename(path)[:-len(".err")]
        shutil.copy(path, os.path.join(RAW, "%s-%s.log" % (name, tag)))


def mapped_line(waiter):
    """The start-up timer's first line once it has one, or whatever it said
    once it has ended; None while it still waits."""
    ended = not waiter.running()
    first = (waiter.stdout.splitlines() or [""])[0]
    return first if first.startswith("mapped ") or ended else None


def wait_for_line(waiter, seconds):
    """The start-up timer's first line, looked for every hundredth of a
    second: the callgrind run counts a second from the window mapped."""
    deadline = time.monotonic() + seconds
    line = mapped_line(waiter)
    while line is None and time.monotonic() < deadline:
        time.sleep(0.01)
        line = mapped_line(waiter)
    return line


class XServer:
    """An X session of the library's, with the programs' environment."""

    server = "X server"

    def __init__(self, session):
        self.session = session
        self.server_pid = session.xvfb.pid
        self.env = program_env({"DISPLAY": session.display_name,
                                "HOME": os.environ.get("HOME", "/root"),
                                "FONTCONFIG_FILE": os.path.join(FONTS, "fonts.conf")})

    def start(self, mapwait, argv, timeout=60):
        """Starts argv through the start-up timer `mapwait` and waits for its
        window to be mapped; gives its pid, the milliseconds from exec to the
        window mapped, and a function that ends it (waiting `seconds` for
        it). Its stderr is kept as the session's log named stderr."""
        waiter = self.session.launch("stderr", alone(self.env, [
            mapwait, "--timeout", str(timeout), "--stay", "--"] + list(argv)))
        line = wait_for_line(waiter, 1.5 * timeout)
        if not line or not line.startswith("mapped "):
            waiter.stop()
            raise RuntimeError("%s did not show a window" % argv[-1])
        _, started_ms, pid = line.split()
        pid = int(pid)

        def end(seconds=15):
            os.kill(pid, signal.SIGTERM)
            waiter.wait_exit(seconds)
            waiter.stop()
        return pid, float(started_ms), end

    def launch(self, name, bins):
        return self.start(bins["mapwait"], command_of(name, bins))


@contextmanager
def x_server(tag):
    """A plain X server of its own, its logs kept under `tag`."""
    # Imported once the run has installed the packages the library needs.
    import desktop
    with desktop.session("x11-none", driven=False, screen=SCREEN) as session:
        session.on_close(lambda: keep_logs(session.folder, tag))
        yield XServer(session)
