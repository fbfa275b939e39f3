"""The command line and the order of the run: build, measure each part
round by round, count instructions, then report."""

import argparse
import datetime
import os
from contextlib import contextmanager

from . import BEFORE, BENCH, FLOORS, FONTS, NOT_ON_WAYLAND, PROGRAMS, RAW, ROOT, log
from .build import build, build_before, install_packages
from .instructions import steady_instructions, tick_costs
from .measure import Part, loadavg
from .plot import plot
from .report import report, write_csv
from .sessions import font_cache, x_server

# The full run's settings, and the short ones of --quick.
DEFAULTS = {"rounds": (3, 2), "seconds": (60, 10), "warmup": (5, 2), "starts": (5, 3),
            "ticks": (500, 100), "steady": (10, 4)}


def parse_args(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--quick", action="store_true",
                        help="a short sanity run: 2 rounds of 10 s, fewer starts and ticks")
    parser.add_argument("--rounds", type=int, help="rounds of steady runs (3)")
    parser.add_argument("--seconds", type=float, help="steady window of each run, in s (60)")
    parser.add_argument("--warmup", type=float, help="wait after the window shows, in s (5)")
    parser.add_argument("--starts", type=int, help="start-ups per program per round (5)")
    parser.add_argument("--ticks", type=int, help="ticks per callgrind scenario (500)")
    parser.add_argument("--steady", type=int,
                        help="steady window under callgrind, in whole s (10)")
    parser.add_argument("--noksu", help="measure this noksu binary instead of the one built "
                        "from the work tree (e.g. a build with a change to try)")
    parser.add_argument("--before", metavar="REV",
                        help="also build noksu as it was at this git revision (e.g. main) and "
                        "measure it beside the work tree's, as noksu-before")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the callgrind part")
    parser.add_argument("--wayland", action=argparse.BooleanOptionalAction, default=True,
                        help="measure noksu and both floors on Wayland as well, each under a "
                        "headless sway of its own (on by default)")
    parser.add_argument("--out", default=os.path.join(BENCH, "results"),
                        help="folder for latest.csv, latest.txt and latest.png")
    args = parser.parse_args()
    for key, (full, short) in DEFAULTS.items():
        if getattr(args, key) is None:
            setattr(args, key, short if args.quick else full)
    args.steady_warmup = 3 if args.quick else 5
    return args


def programs_built(args):
    """The paths of everything measured, and the programs' names."""
    bins = build()
    if args.noksu:
        bins["noksu"] = os.path.abspath(args.noksu)
    if not args.before:
        return bins, PROGRAMS
    before_bins, args.before_commit = build_before(args.before)
    bins.update(before_bins)
    return bins, ["noksu", BEFORE] + PROGRAMS[1:]


@contextmanager
def parts_of(args, bins, programs):
    """The parts measured: on X, and on Wayland unless --no-wayland, whose
    folder of copies is removed at the end."""
    parts = [Part("X", "X server", x_server, programs, bins, "")]
    if not args.wayland:
        yield parts
        return
    # Imported once the run has installed the packages the library needs.
    from .wayland import WaylandFolder, sway_server
    on_wayland = [name for name in programs if name not in NOT_ON_WAYLAND]
    folder = WaylandFolder(bins, on_wayland)
    try:
        parts.append(Part("Wayland", "sway", lambda tag: sway_server(folder, tag), on_wayland,
                          folder.bins, "wayland_"))
        yield parts
    finally:
        folder.remove()


def measure_parts(args, parts):
    # The parts take turns in each round too, so that the machine's load
    # falls on both alike.
    for part in parts:
        part.warm_up()
    for round_ in range(args.rounds):
        for part in parts:
            part.measure_round(round_, args)


def count_instructions(args, bins):
    """The ticks' and the whole processes' instructions; (None, None) with
    --no-callgrind."""
    if args.no_callgrind:
        return None, None
    ticks = {"noksu": tick_costs(bins["tick_cost"], args.ticks)}
    if args.before:
        ticks[BEFORE] = tick_costs(bins["tick_cost-before"], args.ticks, "-before")
    steady = {name: steady_instructions(name, bins, args.steady_warmup, args.steady)
              for name in ["noksu"] + ([BEFORE] if args.before else []) + FLOORS}
    return ticks, steady


def write_results(args, header, rows, lines, parts, ticks, steady):
    text = "\n".join(lines) + "\n"
    print()
    print(text, end="")
    with open(os.path.join(args.out, "latest.txt"), "w") as f:
        f.write(text)
    write_csv(os.path.join(args.out, "latest.csv"), header, rows)
    plot(os.path.join(args.out, "latest.png"), parts, ticks, steady, header)
    log("\nwrote %s/latest.csv, latest.txt and latest.png; raw files in %s"
        % (os.path.relpath(args.out, ROOT), os.path.relpath(RAW, ROOT)))


def main(description):
    args = parse_args(description)
    install_packages()
    os.makedirs(RAW, exist_ok=True)
    font_cache(FONTS)
    os.makedirs(args.out, exist_ok=True)
    bins, programs = programs_built(args)

    started = datetime.datetime.now()
    load_start = loadavg()
    log("load average %s; %d cores" % (load_start, os.cpu_count()))
    with parts_of(args, bins, programs) as parts:
        measure_parts(args, parts)
    ticks, steady = count_instructions(args, bins)

    ended = datetime.datetime.now()
    header, rows, lines = report(args, parts, ticks, steady, started, ended, load_start,
                                 loadavg())
    write_results(args, header, rows, lines, parts, ticks, steady)
