# SPDX-License-Identifier: MIT
"""Programs started in the background and waits with deadlines."""

import ctypes
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

POLL_SECONDS = 0.1


class Timeout(AssertionError):
    """A wait whose condition did not come true in time: what was waited
    for, and what was seen last."""


def wait_until(what, seconds, probe, seen=None):
    """Calls probe() every tenth of a second until it returns something
    true, which is returned; raises Timeout once `seconds` have passed,
    naming what was waited for and, through seen() where given, what was
    there instead."""
    deadline = time.monotonic() + seconds
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Timeout(f"waited {seconds:g}s for {what}"
                          + (f"; saw {seen()}" if seen is not None else ""))
        time.sleep(POLL_SECONDS)


def poll(seconds, probe):
    """Like wait_until, but returns False instead of raising."""
    try:
        return wait_until("", seconds, probe)
    except Timeout:
        return False


def now_us():
    """The real time, in microseconds since the epoch."""
    return time.time_ns() // 1000


def _end_with_parent():
    """In the child: should the test process die, the program gets TERM, so
    that nothing of a session outlives it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Background:
    """A program started in the background, its output in files of its own.

    Ended with stop(): TERM, then KILL if it is still there two seconds
    later. Its exit status, once it has ended, is `status`."""

    def __init__(self, name, argv, folder, env=None, pass_fds=(), **popen):
        folder = Path(folder)
        self.name = name
        self.argv = [str(a) for a in argv]
        self.out_path = folder / f"{name}.out"
        self.err_path = folder / f"{name}.err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.popen = subprocess.Popen(
                self.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                env=env, pass_fds=pass_fds, preexec_fn=_end_with_parent, **popen)
        self.pid = self.popen.pid

    @property
    def status(self):
        return self.popen.poll()

    def running(self):
        return self.popen.poll() is None

    def wait_exit(self, seconds):
        """The exit status once it has ended within `seconds`, else None."""
        try:
            return self.popen.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def signal(self, number):
        if self.running():
            os.kill(self.pid, number)

    def stop(self):
        """Ends it if it still runs; returns its exit status."""
        if self.running():
            self.popen.terminate()
            if self.wait_exit(2) is None:
                self.popen.kill()
        return self.popen.wait()

    @property
    def stderr(self):
        return self.err_path.read_text(errors="replace")

    @property
    def stdout(self):
        return self.out_path.read_text(errors="replace")

    def cpu_ticks(self):
        """User and system CPU time so far, in clock ticks."""
        return cpu_ticks(self.pid)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the program's name (which may
    hold spaces and parentheses): the state first."""
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()


def cpu_ticks(pid):
    """The process's user and system CPU time so far, in clock ticks."""
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12])


def memory_kib(pid):
    """The process's memory as /proc/PID/smaps_rollup sums it up: {name:
    KiB}, e.g. Rss, Pss, Private_Dirty."""
    found = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        name, _, rest = line.partition(":")
        value = rest.split()
        if len(value) == 2 and value[1] == "kB":
            found[name] = int(value[0])
    return found


def pids_with_env(entry):
    """The processes that have `entry` (NAME=VALUE) in their environment."""
    wanted = entry.encode()
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if wanted in (proc / "environ").read_bytes().split(b"\0"):
                found.append(int(proc.name))
        except OSError:
            continue
    return found


def end_processes(pids, number=signal.SIGTERM):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


class MissingTool(AssertionError):
    """A tool the work needs is not installed: what it is, and the Debian
    package that brings it."""


def require(tools):
    """Raises MissingTool naming every tool of `tools` ({command: Debian
    package}) that is not a command here, with its package: the test
    command (scripts/run-tests) installs them all."""
    missing = {tool: package for tool, package in tools.items() if shutil.which(tool) is None}
    if missing:
        raise MissingTool("not installed: " + ", ".join(
            f"{tool} (Debian package {package})" for tool, package in missing.items())
            + "; scripts/run-tests installs them")
