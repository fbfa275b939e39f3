# SPDX-License-Identifier: MIT
"""CPU, memory and start-up of the programs, each in a session of its own,
round by round."""

import glob
import os
import statistics
import time
from dataclasses import dataclass, field
from typing import Callable

from desktop.processes import cpu_ticks, memory_kib

from . import log


def cpu_seconds(pid):
    """CPU time of a process, in seconds: from the scheduler's nanosecond
    counts of all its threads where the kernel has them, else from the
    clock-tick counts of /proc/PID/stat."""
    try:
        total = 0
        for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
            with open(path) as f:
                total += int(f.read().split()[0])
        if total:
            return total / 1e9, "schedstat"
    except (OSError, ValueError, IndexError):
        pass
    return cpu_ticks(pid) / os.sysconf("SC_CLK_TCK"), "stat"


def machine_busy():
    """(busy, total) jiffies of the whole machine, from /proc/stat."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + (values[4] if len(values) > 4 else 0)
    return sum(values) - idle, sum(values)


def memory(pid):
    """Rss, Pss and private memory in KiB, from smaps_rollup."""
    found = memory_kib(pid)
    return {
        "rss": found.get("Rss", 0),
        "pss": found.get("Pss", 0),
        "private": found.get("Private_Clean", 0) + found.get("Private_Dirty", 0),
        "private_dirty": found.get("Private_Dirty", 0),
    }


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def snapshot(pid, server_pid):
    """The CPU times of the program and of its server, the machine's
    jiffies and the time, taken together."""
    cpu, source = cpu_seconds(pid)
    server_cpu, _ = cpu_seconds(server_pid)
    busy, total = machine_busy()
    return {"cpu": cpu, "server_cpu": server_cpu, "busy": busy, "total": total,
            "wall": time.monotonic(), "source": source}


def steady_figures(first, last, mem, started_ms):
    """One steady run's figures, from the snapshots at the window's ends and
    the memory at its end."""
    wall = last["wall"] - first["wall"]
    return {
        "startup_ms": started_ms,
        "cpu_pct": 100 * (last["cpu"] - first["cpu"]) / wall,
        "server_cpu_pct": 100 * (last["server_cpu"] - first["server_cpu"]) / wall,
        "rss": mem["rss"] / 1024,
        "pss": mem["pss"] / 1024,
        "private": mem["private"] / 1024,
        "private_dirty": mem["private_dirty"] / 1024,
        "machine_busy_pct": 100 * (last["busy"] - first["busy"])
        / max(1, last["total"] - first["total"]),
        "cpu_source": first["source"],
    }


def steady_run(open_server, name, bins, warmup, seconds, tag):
    """Starts the program in a session of its own, made by `open_server`
    (an X server or a sway), lets it settle, and measures its CPU share, its
    server's, and its memory over `seconds`."""
    with open_server("%s-%s" % (tag, name)) as server:
        pid, started_ms, end = server.launch(name, bins)
        time.sleep(warmup)
        first = snapshot(pid, server.server_pid)
        time.sleep(seconds)
        last = snapshot(pid, server.server_pid)
        mem = memory(pid)
        end()
    return steady_figures(first, last, mem, started_ms)


def start_once(name, bins, server):
    """Milliseconds from exec to the program's window being mapped."""
    _, started_ms, end = server.launch(name, bins)
    end()
    return started_ms


@dataclass
class Part:
    """The programs measured in one kind of session, on X or on Wayland,
    and their figures: steady runs, each in a session of its own made by
    `open_server`, and start-ups, round by round. `server` names what shows
    their windows; `tag` starts the names of their logs and of their
    figures in the CSV."""

    title: str
    server: str
    open_server: Callable
    programs: list
    bins: dict
    tag: str
    runs: dict = field(init=False)
    starts: dict = field(init=False)

    def __post_init__(self):
        self.runs = {name: [] for name in self.programs}
        self.starts = {name: [] for name in self.programs}

    def warm_up(self):
        """One start of each, unmeasured: the first start after a build
        pays for the page cache and the font caches."""
        with self.open_server(self.tag + "warm") as server:
            for name in self.programs:
                start_once(name, self.bins, server)

    def order(self, round_):
        """The programs in the round's order, turned by its number."""
        turn = round_ % len(self.programs)
        return self.programs[turn:] + self.programs[:turn]

    def measure_round(self, round_, args):
        """A steady run of each and their start-ups, in the round's order."""
        order = self.order(round_)
        for name in order:
            self.measure_steady(name, round_, args)
        self.measure_starts(order, round_, args.starts)
        log("  start-ups: " + ", ".join(
            "%s %.1f ms" % (name, statistics.median(s["startup_ms"] for s in self.starts[name]))
            for name in self.programs))

    def measure_steady(self, name, round_, args):
        log("round %d/%d, %s: %s for %g s" % (round_ + 1, args.rounds, self.title, name,
                                              args.seconds))
        run = steady_run(self.open_server, name, self.bins, args.warmup, args.seconds,
                         "%sr%d" % (self.tag, round_ + 1))
        self.runs[name].append(run)
        log("  cpu %.3f%% (%s %.3f%%), private %.2f MiB, rss %.2f MiB, "
            "mapped after %.1f ms, machine %.0f%% busy"
            % (run["cpu_pct"], self.server, run["server_cpu_pct"], run["private"],
               run["rss"], run["startup_ms"], run["machine_busy_pct"]))

    def measure_starts(self, order, round_, starts):
        """`starts` start-ups of each in turn, in one session."""
        with self.open_server("%sstarts-r%d" % (self.tag, round_ + 1)) as server:
            # Unmeasured, so that every counted start is on a server where
            # programs started before: the first GTK program on an X server
            # probes its GL visuals and leaves them on the root window.
            for name in order:
                start_once(name, self.bins, server)
            for _ in range(starts):
                for name in order:
                    self.starts[name].append({"startup_ms": start_once(name, self.bins, server)})
                    time.sleep(0.2)
