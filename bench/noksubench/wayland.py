"""The Wayland part's sessions: a headless sway of its own for each
program, with no D-Bus session or keyboard, which a measurement does not
want, and windows floating at the size they ask for. sway will not run as
root: as root, the sessions and the programs in them run as the Wayland
end-to-end tests' user, made as they make it."""

import json
import os
import pwd
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from . import RAW
from .sessions import command_of, font_cache, program_env

WAYLAND_USER = "noksu-e2e"

# Every window keeps the size it asks for, as on an X server without a
# window manager: a tiled window would be drawn as large as the screen.
SWAY_CONFIG = """\
xwayland disable
output HEADLESS-1 resolution 1280x1024 position 0 0
for_window [shell=xdg_shell] floating enable
"""


def wayland_user():
    """The uid and gid the Wayland sessions run as."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    try:
        entry = pwd.getpwnam(WAYLAND_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                        "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                        WAYLAND_USER], check=True)
        entry = pwd.getpwnam(WAYLAND_USER)
    return entry.pw_uid, entry.pw_gid


class WaylandFolder:
    """What the sessions' user must reach, in a folder of its own under /tmp
    (the work tree may be private to whoever runs this): copies of the
    programs, a font cache, sway's configuration, and each session's
    runtime and home folders."""

    def __init__(self, bins, programs):
        uid, gid = wayland_user()
        self.owner = (uid, gid)
        self.as_user = dict(user=uid, group=gid, extra_groups=[]) if os.geteuid() == 0 else {}
        self.path = tempfile.mkdtemp(prefix="noksu-bench-wl.", dir="/tmp")
        os.chmod(self.path, 0o711)
        self.bins = {}
        for name in programs:
            self.bins[name] = os.path.join(self.path, name)
            shutil.copy(bins[name], self.bins[name])
            os.chmod(self.bins[name], 0o755)
        self.fonts = os.path.join(self.path, "fontconfig")
        font_cache(self.fonts)
        self.config = os.path.join(self.path, "sway.conf")
        with open(self.config, "w") as f:
            f.write(SWAY_CONFIG)
        os.chmod(self.config, 0o644)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class SwayIpc:
    """A connection to sway's IPC socket: messages of the i3 protocol, a
    magic string, the payload's length and type, then JSON."""

    HEADER = struct.Struct("=6sII")
    MAGIC = b"i3-ipc"
    SUBSCRIBE = 2
    GET_OUTPUTS = 3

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

    def wait_for_new_window(self, proc, timeout):
        """Waits for sway's event of a window of `proc` being mapped ("new",
        sent once its surface has its first picture); false when the time
        runs out or the process ends first. Subscribe to window events
        first."""
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            # Wake up now and then to notice a program that died early.
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                event = self.receive()
                if event.get("change") == "new" and event["container"].get("pid") == proc.pid:
                    return True
        return False


def stop_process(proc):
    """Ends the process with SIGTERM, or SIGKILL should it linger."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Sway:
    """A headless sway of its own, drawing with pixman, with no Xwayland and
    a private runtime folder, as the folder's user; its log and the
    programs' stderr named after `tag`. A context manager: leaving it ends
    sway."""

    server = "sway"

    def __init__(self, folder, tag):
        self.folder = folder
        self.path = tempfile.mkdtemp(prefix="sway-", dir=folder.path)
        os.chmod(self.path, 0o711)
        run, home = os.path.join(self.path, "run"), os.path.join(self.path, "home")
        for path in (run, home):
            os.mkdir(path, 0o700)
            os.chown(path, *folder.owner)
        self.socket = os.path.join(run, "sway.sock")
        self.log = open(os.path.join(RAW, "sway-%s.log" % tag), "w")
        self.errors = open(os.path.join(RAW, "stderr-%s.log" % tag), "w")
        self.proc = subprocess.Popen(
            ["sway", "--config", folder.config],
            env={"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": run,
                 "SWAYSOCK": self.socket, "WLR_BACKENDS": "headless",
                 "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"},
            stdout=self.log, stderr=self.log, **folder.as_user)
        self.server_pid = self.proc.pid
        self.wait_ready()
        # sway takes the first free socket name; the runtime folder is its alone.
        display = [name for name in os.listdir(run)
                   if name.startswith("wayland-") and not name.endswith(".lock")][0]
        self.env = program_env({"WAYLAND_DISPLAY": display, "XDG_RUNTIME_DIR": run,
                                "HOME": home, "GDK_BACKEND": "wayland",
                                "FONTCONFIG_FILE": os.path.join(folder.fonts, "fonts.conf")})

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def wait_ready(self):
        deadline = time.monotonic() + 20
        while not self.ready():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("sway did not start; see its log in %s" % self.log.name)
            time.sleep(0.05)

    def ready(self):
        """Whether sway answers and has its output on."""
        try:
            with SwayIpc(self.socket) as ipc:
                return any(output["active"] for output in ipc.request(SwayIpc.GET_OUTPUTS))
        except OSError:
            return False

    def launch(self, name, bins):
        """Starts the program and waits for sway to map its window; gives its
        pid, the milliseconds from starting it to the window mapped, and a
        function that ends it."""
        with SwayIpc(self.socket) as ipc:
            ipc.request(SwayIpc.SUBSCRIBE, ["window"])
            started = time.monotonic()
            proc = subprocess.Popen(command_of(name, bins), env=self.env,
                                    stdout=subprocess.DEVNULL, stderr=self.errors,
                                    **self.folder.as_user)
            if not ipc.wait_for_new_window(proc, 60):
                proc.kill()
                proc.wait()
                raise RuntimeError("%s did not show a window on sway" % name)
            started_ms = 1000 * (time.monotonic() - started)

        def end(seconds=10):
            stop_process(proc)
        return proc.pid, started_ms, end

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        self.errors.close()
        shutil.rmtree(self.path, ignore_errors=True)
