"""The programs' instructions, counted by valgrind's callgrind: the clock's
tick driven by bench/tick_cost.cpp, and whole processes at start-up and
while running steadily."""

import glob
import math
import os
import subprocess
import time

from . import RAW, log
from .callgrind import annotate, calls_to, tick_parts, top_functions, total_instructions
from .measure import start_once
from .sessions import x_server

SCENARIOS = [
    ("same", "no change"),
    ("seconds", "seconds change"),
    ("all", "all segments change"),
]


def tick_costs(tick_cost, ticks, tag=""):
    """Instructions per tick, split into its parts, for each scenario, from
    the tick program `tick_cost`; `tag` tells its raw files apart."""
    with x_server("callgrind-ticks%s" % tag) as server:
        return {scenario: tick_cost_of(server, tick_cost, scenario, ticks, tag)
                for scenario, _ in SCENARIOS}


def tick_cost_of(server, tick_cost, scenario, ticks, tag):
    """One scenario's ticks under callgrind, its parts and top functions."""
    outfile = os.path.join(RAW, "callgrind-tick%s-%s.out" % (tag, scenario))
    log("callgrind: %d ticks, %s%s" % (ticks, scenario, tag))
    with open(os.path.join(RAW, "callgrind-tick%s-%s.log" % (tag, scenario)), "w") as err:
        subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=noksu_bench::tick*",
                        "--callgrind-out-file=" + outfile, tick_cost, scenario, str(ticks)],
                       env=server.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=err, timeout=1200)
    total = total_instructions(outfile)
    if total == 0:
        raise RuntimeError("callgrind counted no tick of %s (a tail call?)" % tick_cost)
    top_self, top_inclusive = top_functions(outfile, ticks, total)
    return {"parts": tick_parts(outfile, ticks), "top_self": top_self,
            "top_inclusive": top_inclusive}


def callgrind_control(option, pid):
    subprocess.run(["callgrind_control", option, str(pid)], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)


def sleep_until(moment):
    time.sleep(max(0, moment - time.time()))


def steady_instructions(name, bins, warmup, seconds):
    """The whole process's instructions under callgrind: for its start-up,
    and per second of steady running afterwards, with how many of those go
    to the timer's handler."""
    outfile = os.path.join(RAW, "callgrind-steady-%s.out" % name)
    for old in glob.glob(outfile + "*"):
        os.remove(old)
    dump_under_callgrind(name, bins, outfile, warmup, seconds)
    dumps = sorted(glob.glob(outfile + ".*[0-9]"), key=lambda p: int(p.rsplit(".", 1)[1]))
    if len(dumps) < 2:
        raise RuntimeError("no callgrind dumps from %s" % name)
    result = startup_figures(dumps[0])
    result.update(steady_figures(name, dumps[1], seconds))
    return result


def dump_under_callgrind(name, bins, outfile, warmup, seconds):
    """Runs the program under callgrind and dumps its counts twice: its
    start-up, and `seconds` of steady running after `warmup`.

    The steady window runs from the middle of one second of the wall clock to
    the middle of another, so that it holds exactly `seconds` changes of the
    time shown and their redrawing. A window of so many ticks would hold one
    change more or less now and then, a tenth of a clock's drawing."""
    with x_server("callgrind-steady-%s" % name) as server:
        # A start outside valgrind first, so that the start-up counted is
        # not the server's first, which probes the GL visuals: as the start
        # of a program on a desktop where others have started before.
        start_once(name, bins, server)
        log("callgrind: %s running steadily for %g s" % (name, seconds))
        pid, _, end = server.start(bins["mapwait"], [
            "valgrind", "--tool=callgrind", "--callgrind-out-file=" + outfile, bins[name]],
            timeout=120)
        # The first dump is the start-up: from exec until a second after the
        # window was mapped, time for its first drawing under valgrind.
        time.sleep(1)
        callgrind_control("-d", pid)
        time.sleep(max(0, warmup - 1))
        start = math.floor(time.time() + 1) + 0.5
        sleep_until(start)
        callgrind_control("-z", pid)
        sleep_until(start + seconds)
        callgrind_control("-d", pid)
        end(60)


def startup_figures(dump):
    """The start-up's instructions, and how many of them fontconfig spent
    reading every font file again: it does when its cache is missing or out
    of date, e.g. while fonts are being installed, which is not the
    program's own cost, and is marked so."""
    font_scan = max([cost for cost, function in annotate(dump, True)
                     if function.startswith("FcFreeTypeQueryAll")] or [0])
    return {"startup": total_instructions(dump), "startup_font_scan": font_scan}


def steady_figures(name, dump, seconds):
    """Instructions per second of steady running, the timer handler's share,
    and, in the clock itself, its handler's per tick."""
    ticks, handler = calls_to(dump, r"^wxTimer::Notify\(\)")
    total = total_instructions(dump)
    annotate(dump, True)
    if ticks == 0:
        raise RuntimeError("%s did not tick under callgrind" % name)
    redraws, _ = calls_to(dump, r"^wxWindow::GTKSendPaintEvents\(")
    result = {
        "ticks": ticks,
        "redraws": redraws,
        "per_second": total / seconds,
        "timer_per_second": handler / seconds,
    }
    result.update(handler_figures(dump))
    return result


def handler_figures(dump):
    """In the clock itself: the handler per call, and what it does outside
    showTime(): getting the time, and formatting it where showTime() takes
    the text (timeText() is inlined into the handler there, so the two are
    not told apart). Nothing for the floors."""
    calls, cost = calls_to(dump, r"^Window::onTimer\(")
    if not calls:
        return {}
    _, shown = calls_to(dump, r"^Window::showTime\(")
    return {"handler_per_tick": cost / calls, "handler_time_per_tick": (cost - shown) / calls}
