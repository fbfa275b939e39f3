#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Presses keys in a KWin Wayland session through KWin's fake input
(org_kde_kwin_fake_input, version 4), as xdotool does on X11.

    python3 -m desktop.fakekeys KEY...

Each KEY is xdotool's name of a key, or a chord ("alt+F4"); they are pressed
in turn in the focused window, and the program returns once KWin has
handed them on. Without keys it only checks that KWin offers its fake
input. Exits 0 when done, 2 when KWin does not offer it (yet: it does a
moment after it starts), 1 on any other failure, saying why on stderr.

It runs as the session's user: KWin offers its fake input only to a client
whose program it can see, and only when started with its permission checks
off (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). It speaks the Wayland protocol on
the socket itself, which is little more than a few numbers.
"""

import os
import socket
import struct
import sys

# Linux's codes (linux/input-event-codes.h) of the keys pressed here, by
# xdotool's names.
KEY_CODES = {
    "Escape": 1, "Tab": 15, "Return": 28, "space": 57,
    "ctrl": 29, "shift": 42, "alt": 56, "super": 125,
    "Up": 103, "Page_Up": 104, "Left": 105, "Right": 106, "Down": 108, "Page_Down": 109,
    **{f"F{n}": 58 + n for n in range(1, 11)}, "F11": 87, "F12": 88,
}
SECONDS = 10


class NoFakeInput(RuntimeError):
    """KWin does not offer its fake input to this client."""


class FakeKeyboard:
    """The fake input of the compositor at the socket path."""

    # The display's object id; the server takes new ones only in turn, after
    # it.
    DISPLAY = 1
    # The requests' opcodes.
    SYNC, GET_REGISTRY, BIND, AUTHENTICATE, KEYBOARD_KEY = 0, 1, 0, 0, 10

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(SECONDS)
        self.socket.connect(path)
        self.received = b""
        self.last_id = self.DISPLAY
        self.registry = self.new_id()
        self.send(self.DISPLAY, self.GET_REGISTRY, uint(self.registry))
        found = self.roundtrip()
        name, version = found.get("org_kde_kwin_fake_input", (0, 0))
        if version < 4:
            raise NoFakeInput(f"no fake input among {', '.join(sorted(found))}")
        self.fake_input = self.new_id()
        self.send(self.registry, self.BIND, uint(name) + string("org_kde_kwin_fake_input")
                  + uint(4) + uint(self.fake_input))
        self.send(self.fake_input, self.AUTHENTICATE, string("noksu tests") + string("keys"))
        self.roundtrip()

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, target, opcode, arguments=b""):
        self.socket.sendall(struct.pack("=II", target, (8 + len(arguments)) << 16 | opcode)
                            + arguments)

    def press(self, *keys):
        for key in keys:
            codes = [key_code(name) for name in key.split("+")]
            for code in codes:
                self.send(self.fake_input, self.KEYBOARD_KEY, uint(code) + uint(1))
            for code in reversed(codes):
                self.send(self.fake_input, self.KEYBOARD_KEY, uint(code) + uint(0))
        self.roundtrip()

    def roundtrip(self):
        """Asks for a callback and reads the events until it comes:
        everything sent before has been dealt with. Returns the globals
        announced meanwhile, {interface: (name, version)}."""
        callback = self.new_id()
        self.send(self.DISPLAY, self.SYNC, uint(callback))
        found = {}
        while True:
            target, opcode, body = self.event()
            if target == self.DISPLAY and opcode == 0:
                _, code = struct.unpack_from("=II", body)
                raise RuntimeError(f"KWin refused a request (error {code}): {text_at(body, 8)}")
            if target == self.registry and opcode == 0:
                name, = struct.unpack_from("=I", body)
                interface = text_at(body, 4)
                version, = struct.unpack_from("=I", body, 8 + padded(len(interface) + 1))
                found[interface] = (name, version)
            if target == callback:
                return found

    def event(self):
        """The next event: (object id, opcode, arguments)."""
        while True:
            if len(self.received) >= 8:
                target, header = struct.unpack_from("=II", self.received)
                size = header >> 16
                if len(self.received) >= size:
                    body, self.received = self.received[8:size], self.received[size:]
                    return target, header & 0xFFFF, body
            chunk = self.socket.recv(65536)
            if not chunk:
                raise RuntimeError("KWin closed the connection")
            self.received += chunk


def key_code(name):
    """Modifiers are known in any case ("Alt+F4")."""
    return KEY_CODES.get(name) or KEY_CODES[name.lower()]


def uint(value):
    return struct.pack("=I", value)


def padded(length):
    return (length + 3) & ~3


def string(text):
    data = text.encode() + b"\0"
    return uint(len(data)) + data + b"\0" * (padded(len(data)) - len(data))


def text_at(body, offset):
    length, = struct.unpack_from("=I", body, offset)
    return body[offset + 4:offset + 4 + length - 1].decode(errors="replace")


def main(keys):
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
    try:
        FakeKeyboard(path).press(*keys)
    except NoFakeInput as failure:
        print(failure, file=sys.stderr)
        return 2
    except (OSError, RuntimeError, KeyError) as failure:
        print(f"{type(failure).__name__}: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
