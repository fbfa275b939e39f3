"""The Wayland part's sessions: the session library's Wayland session
(headless sway, as an unprivileged user when run as root), with sway alone
in it, one for each program."""

import json
import os
import select
import shutil
import socket
import struct
import tempfile
import time
from contextlib import contextmanager

from desktop.wayland import WaylandSession

from .sessions import alone, command_of, font_cache, keep_logs, program_env

SCREEN = "1280x1024"


class MeasuredSway(WaylandSession):
    """sway alone: no D-Bus session, accessibility bus or keyboard, which
    drive a program but would be more to measure; and every window floating
    at the size it asks for, as on an X server without a window manager:
    tiled, a window would be drawn as large as the screen."""

    def start(self):
        self.prepare_user()
        self.start_sway()
        self.ipc.command("for_window [shell=xdg_shell] floating enable")


class WaylandFolder:
    """What the sessions' user must reach for the whole run, in a folder of
    its own under /tmp (the work tree may be private to whoever runs this):
    copies of the programs and a font cache."""

    def __init__(self, bins, programs):
        self.path = tempfile.mkdtemp(prefix="noksu-bench-wl.", dir="/tmp")
        os.chmod(self.path, 0o711)
        self.bins = {}
        for name in programs:
            self.bins[name] = os.path.join(self.path, name)
            shutil.copy(bins[name], self.bins[name])
            os.chmod(self.bins[name], 0o755)
        self.fonts = os.path.join(self.path, "fontconfig")
        font_cache(self.fonts)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class SwayIpc:
    """A connection to sway's IPC socket that waits for its window events:
    messages of the i3 protocol, a magic string, the payload's length and
    type, then JSON."""

    HEADER = struct.Struct("=6sII")
    MAGIC = b"i3-ipc"
    SUBSCRIBE = 2

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.sock.close()

    def request(self, kind, payload=None):
        data = b"" if payload is None else json.dumps(payload).encode()
        self.sock.sendall(self.HEADER.pack(self.MAGIC, len(data), kind) + data)
        return self.receive()

    def receive(self):
        _, length, _ = self.HEADER.unpack(self.read(self.HEADER.size))
        return json.loads(self.read(length))

    def read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise OSError("sway closed its IPC socket")
            data += chunk
        return data

    def wait_for_new_window(self, program, timeout):
        """Waits for sway's event of a window of `program` (a Background)
        being mapped ("new", sent once its surface has its first picture);
        false when the time runs out or the program ends first. Subscribe
        to window events first."""
        deadline = time.monotonic() + timeout
        while program.running() and time.monotonic() < deadline:
            # Wake up now and then to notice a program that died early.
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                event = self.receive()
                if event.get("change") == "new" and event["container"].get("pid") == program.pid:
                    return True
        return False


class SwayServer:
    """A MeasuredSway with the programs' environment."""

    server = "sway"

    def __init__(self, session, folder):
        self.session = session
        self.server_pid = session.sway.pid
        self.env = program_env({"WAYLAND_DISPLAY": session.env["WAYLAND_DISPLAY"],
                                "XDG_RUNTIME_DIR": str(session.runtime),
                                "HOME": str(session.home), "GDK_BACKEND": "wayland",
                                "FONTCONFIG_FILE": os.path.join(folder.fonts, "fonts.conf")})

    def launch(self, name, bins):
        """Starts the program and waits for sway to map its window; gives its
        pid, the milliseconds from starting it to the window mapped, and a
        function that ends it. Its stderr is kept as the session's log
        named stderr."""
        with SwayIpc(self.session.env["SWAYSOCK"]) as ipc:
            ipc.request(SwayIpc.SUBSCRIBE, ["window"])
            started = time.monotonic()
            program = self.session.launch("stderr", alone(self.env, command_of(name, bins)))
            if not ipc.wait_for_new_window(program, 60):
                program.stop()
                raise RuntimeError("%s did not show a window on sway" % name)
            started_ms = 1000 * (time.monotonic() - started)

        def end(seconds=10):
            program.stop()
        return program.pid, started_ms, end


@contextmanager
def sway_server(folder, tag):
    """A sway of its own, its logs kept under `tag`."""
    with MeasuredSway(size=SCREEN) as session:
        session.on_close(lambda: keep_logs(session.folder, tag))
        yield SwayServer(session, folder)
