# SPDX-License-Identifier: MIT
"""A real screen reader in a session: Orca, speaking nowhere, and what it
would have said, read from its debug log.

    with ScreenReader(session, folder) as reader:
        mark = reader.mark()
        ... focus the clock ...
        reader.wait_spoken("Noksu frame.", 10, since=mark)

Speech goes through a speech-dispatcher of the reader's own, whose only
voice is a generic module that runs `true`, with libao's null driver for
sound: nothing is heard, but Orca speaks as it would to a blind user and
logs each utterance as a SPEECH OUTPUT line.
"""

import os
import re
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

from .processes import Timeout, require, wait_until
from .base import SessionError, log_of

# {command: Debian package}
TOOLS = {"orca": "orca", "speech-dispatcher": "speech-dispatcher", "pgrep": "procps"}

# Every line Orca says, as its debug log records it: the text, then the
# voice it was said in.
SPEECH_OUTPUT = re.compile(r"SPEECH OUTPUT: '(.*)'\s*(?:voice=\S+)?\s*(?:\{.*\})?$")
STARTED = "Screen reader on."
# What Orca says as it ends at once, finding another of the same user.
OTHER_ORCA = "Another screen reader process is already running"
# How long a run beside this one may keep its Orcas going.
SHARED_SECONDS = 120

SPEECHD_CONF = """\
AudioOutputMethod "libao"
AddModule "silent" "sd_generic" "silent.conf"
DefaultModule "silent"
"""
# One voice, whose synthesizer is `true`: it takes the text and makes no sound.
SILENT_MODULE = """\
GenericExecuteSynth "true"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "silent"
"""
LIBAO = "default_driver=null\n"
# Without line buffering the log reaches the file in blocks of 8 KiB,
# long after Orca has spoken.
CUSTOMIZATIONS = """\
import orca.debug
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
"""


class ScreenReader:
    """Orca in the session, with a home, preferences and speech-dispatcher
    of its own, logging into folder/orca.log (a test's own folder keeps the
    log after the session has gone). A context manager: entering it starts
    Orca and waits until it has said that it is on."""

    def __init__(self, session, folder, seconds=30):
        self.session = session
        self.home = Path(tempfile.mkdtemp(prefix="screen-reader-", dir=session.folder))
        self.socket = self.home / "speechd.sock"
        self.log = Path(folder) / "orca.log"
        self.seconds = seconds
        self.speech = None
        self.orca = None

    def __enter__(self):
        require(TOOLS)
        # What a failed start began is ended before the failure goes on.
        with ExitStack() as undo:
            undo.callback(self.stop)
            self.start()
            undo.pop_all()
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        """Orca and speech-dispatcher look for their settings and sound in
        the home and XDG folders: here, the reader's own. Orca finds its
        speech-dispatcher by SPEECHD_ADDRESS (else it would start one)."""
        return {"HOME": str(self.home),
                "SPEECHD_ADDRESS": f"unix_socket:{self.socket}",
                "XDG_CONFIG_HOME": str(self.home / "config"),
                "XDG_DATA_HOME": str(self.home / "data"),
                "XDG_CACHE_HOME": str(self.home / "cache")}

    def start(self):
        self.start_speech()
        prefs = self.home / "orca"
        prefs.mkdir()
        (prefs / "orca-customizations.py").write_text(CUSTOMIZATIONS)
        # Orca refuses to start beside another Orca of the same user: one
        # in a test run beside this one is waited for, and a start that
        # loses the race to it is made again.
        deadline = time.monotonic() + SHARED_SECONDS
        while True:
            wait_until("no other Orca of this user", SHARED_SECONDS,
                       lambda: not self.other_orcas(),
                       seen=lambda: f"Orca running as {', '.join(self.other_orcas())}")
            # "-d speech" would leave out Orca's own messages: speech stays on.
            self.orca = self.session.launch("orca", ["orca", "-u", prefs, "--debug-file",
                                                     self.log], env=self.env())
            wait_until("Orca on, or ended", self.seconds,
                       lambda: STARTED in self.spoken() or not self.orca.running(),
                       seen=lambda: f"Orca said on stderr: {log_of(self.orca.err_path)}")
            if self.orca.running():
                return
            if OTHER_ORCA not in self.orca.stdout or time.monotonic() > deadline:
                raise SessionError(f"Orca ended with status {self.orca.status}: "
                                   f"{self.orca.stdout} {log_of(self.orca.err_path)}")
            self.session.forget(self.orca)

    def other_orcas(self):
        """The process ids of the Orcas of this user."""
        found = self.session.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"])
        return found.stdout.split()

    def start_speech(self):
        """speech-dispatcher on the reader's own socket, speaking through
        the silent module."""
        config = self.home / "config" / "speech-dispatcher"
        (config / "modules").mkdir(parents=True)
        (config / "speechd.conf").write_text(SPEECHD_CONF)
        (config / "modules" / "silent.conf").write_text(SILENT_MODULE)
        (self.home / ".libao").write_text(LIBAO)
        logs = self.home / "speech-dispatcher"
        logs.mkdir()
        self.speech = speech = self.session.launch(
            "speech-dispatcher",
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", config,
             "--communication-method", "unix_socket", "--socket-path", self.socket,
             "--log-dir", logs], env=self.env())
        try:
            wait_until("speech-dispatcher's socket", self.seconds,
                       lambda: self.socket.exists() or not speech.running())
        except Timeout as timeout:
            raise SessionError(f"{timeout}; it said: {log_of(speech.err_path)}") from None
        if not speech.running():
            raise SessionError(f"speech-dispatcher ended with status {speech.status}: "
                               f"{log_of(speech.err_path)}")

    def stop(self):
        """Ends Orca, then its speech-dispatcher."""
        for program in (self.orca, self.speech):
            if program is not None:
                program.stop()
                self.session.forget(program)
        self.orca = self.speech = None

    # ------------------------------------------------------------------
    # what it said
    # ------------------------------------------------------------------

    def spoken(self):
        """Everything Orca has said so far, one utterance a line."""
        try:
            text = self.log.read_text(errors="replace")
        except FileNotFoundError:
            return []
        return [found.group(1) for found in map(SPEECH_OUTPUT.search, text.splitlines())
                if found]

    def mark(self):
        """Where what is said from now on begins, for spoken_since."""
        return len(self.spoken())

    def spoken_since(self, mark):
        return self.spoken()[mark:]

    def said(self, mark):
        """What Orca said since mark, quoted for a message, and where its
        whole log is."""
        lines = "\n".join(f"  {line!r}" for line in self.spoken_since(mark)) or "  (nothing)"
        return f"Orca said:\n{lines}\n(its log: {self.log})"

    def wait_spoken(self, text, seconds, since=0):
        """Waits until Orca has said exactly text after mark since; returns
        the mark just after it, so that what follows can be waited for in
        order."""
        def probe():
            said = self.spoken()
            for index in range(since, len(said)):
                if said[index] == text:
                    return index + 1
            return None
        return wait_until(f"Orca to say {text!r}", seconds, probe,
                          seen=lambda: self.said(since))

    def next_spoken(self, seconds, since):
        """Waits for the first thing Orca says after mark since; returns it
        and the mark just after it."""
        said = wait_until("Orca to say anything", seconds,
                          lambda: self.spoken_since(since), seen=lambda: self.said(since))
        return said[0], since + 1
