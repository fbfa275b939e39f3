"""The run's figures as a table for people and rows for the CSV: each
part's programs with their ratios to both floors, the instructions per
tick and per second, and what changed from a revision."""

import os
import statistics
import sys

from . import BEFORE, FLOOR, FLOORS, NOT_ON_WAYLAND, TICKING_FLOOR
from .callgrind import TICK_PARTS
from .instructions import SCENARIOS

METRICS = [
    # key, label, unit
    ("cpu_pct", "CPU, program", "% of a core"),
    ("server_cpu_pct", "CPU, its {server}", "% of a core"),
    ("private", "private memory", "MiB"),
    ("private_dirty", "  of which dirty", "MiB"),
    ("pss", "Pss", "MiB"),
    ("rss", "Rss", "MiB"),
    ("startup_ms", "start-up to window mapped", "ms"),
]

CSV_COLUMNS = ["metric", "program", "unit", "n", "median", "q1", "q3", "min", "max",
               "ratio_to_floor", "floor_ratio_min", "floor_ratio_max",
               "ratio_to_tickfloor", "tickfloor_ratio_min", "tickfloor_ratio_max"]

# The width of the label column of each part's tables.
LABEL_WIDTH = 28


def summary(values):
    values = sorted(values)
    if len(values) >= 2:
        q1, _, q3 = statistics.quantiles(values, n=4, method="inclusive")
    else:
        q1 = q3 = values[0]
    return {"n": len(values), "median": statistics.median(values), "q1": q1, "q3": q3,
            "min": values[0], "max": values[-1]}


def exact_row(metric, program, unit, n, value):
    """A CSV row of a figure measured once, or exactly."""
    return {"metric": metric, "program": program, "unit": unit, "n": n, "median": value,
            "q1": value, "q3": value, "min": value, "max": value}


def paired_ratios(samples, name, key, floor_name):
    """Ratios to a floor, each sample against the floor's sample taken in
    the same round (and, for start-up, at the same turn)."""
    ratios = []
    for mine, floor in zip(samples[name], samples[floor_name]):
        if floor[key] > 0:
            ratios.append(mine[key] / floor[key])
    return ratios


def fmt(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return "%.2f" % value


def fmt_count(value):
    return "{:,.0f}".format(value)


def titled(title):
    """A table's title line and the rule under it."""
    return [title, "-" * len(title)]


# ---------------------------------------------------------------------------
# each part's programs
# ---------------------------------------------------------------------------

def figures_table(part):
    """Each metric's median [min-max] by program; gives (lines, rows by
    (metric, program))."""
    lines = titled("%-*s %-8s" % (LABEL_WIDTH, "", "unit")
                   + "".join("%-24s" % p for p in part.programs))
    rows = {}
    for key, label, unit in METRICS:
        samples = part.starts if key == "startup_ms" else part.runs
        cells = []
        for name in part.programs:
            s = summary([sample[key] for sample in samples[name]])
            cells.append("%s [%s-%s]" % (fmt(s["median"]), fmt(s["min"]), fmt(s["max"])))
            rows[key, name] = dict({"metric": part.tag + key, "program": name, "unit": unit},
                                   **s)
        lines.append("%-*s %-8s" % (LABEL_WIDTH, label.format(server=part.server),
                                    unit if len(unit) <= 8 else "%core")
                     + "".join("%-24s" % c for c in cells))
    return lines, rows


def memory_over_floor(part):
    """Memory is judged by the difference in MiB, not only by the ratio.
    Private_Clean counts library pages that no other process maps at that
    moment, so it moves with whatever else runs; Private_Dirty does not.
    Gives (lines, rows)."""
    lines, rows = [], []
    for key, label in [("private", "private over floor"), ("private_dirty", "dirty over floor")]:
        cells = []
        for name in part.programs:
            if name == FLOOR:
                cells.append("")
                continue
            s = summary([mine[key] - floor[key]
                         for mine, floor in zip(part.runs[name], part.runs[FLOOR])])
            rows.append(dict({"metric": part.tag + key + "_over_floor", "program": name,
                              "unit": "MiB"}, **s))
            cells.append("%+.2f [%+.2f, %+.2f]" % (s["median"], s["min"], s["max"]))
        lines.append("%-*s %-8s" % (LABEL_WIDTH, label, "MiB")
                     + "".join("%-24s" % c for c in cells))
    return lines, rows


def ratios_table(part, figure_rows):
    """The ratios: to the idle floor, what the toolkit costs anyway; to the
    ticking floor, what a clock that redraws its text once a second does.
    Each median also goes into its program's row of `figure_rows`."""
    pairs = [(name, FLOOR) for name in part.programs if name != FLOOR] \
        + [(name, TICKING_FLOOR) for name in part.programs if name not in FLOORS]
    column = max(20, max(len("%s/%s" % pair) for pair in pairs) + 2)
    lines = ["", "Ratios, paired round by round: median [min-max]"]
    lines += titled("%-*s %-8s" % (LABEL_WIDTH, "", "")
                    + "".join("%-*s" % (column, "%s/%s" % pair) for pair in pairs))
    for key, label, _ in METRICS:
        samples = part.starts if key == "startup_ms" else part.runs
        cells = []
        for name, floor_name in pairs:
            ratios = paired_ratios(samples, name, key, floor_name)
            if not ratios:
                cells.append("-")
                continue
            r = summary(ratios)
            cells.append("%.2fx [%.2f-%.2f]" % (r["median"], r["min"], r["max"]))
            figure_rows[key, name].update({"ratio_to_" + floor_name: r["median"],
                                           floor_name + "_ratio_min": r["min"],
                                           floor_name + "_ratio_max": r["max"]})
        lines.append("%-*s %-8s" % (LABEL_WIDTH, label.format(server=part.server), "")
                     + "".join("%-*s" % (column, c) for c in cells))
    return lines


def part_tables(part):
    """The figures of one part's programs and their ratios to both floors,
    paired round by round; gives (lines, rows). The CSV's metrics start with
    the part's tag."""
    lines, figure_rows = figures_table(part)
    more_lines, memory_rows = memory_over_floor(part)
    lines += more_lines
    lines += ratios_table(part, figure_rows)
    return lines, list(figure_rows.values()) + memory_rows


# ---------------------------------------------------------------------------
# instructions
# ---------------------------------------------------------------------------

def tick_table(name, results, ticks, top):
    """The table of one program's tick costs, by part and scenario, with its
    top functions when `top`; gives (lines, rows)."""
    rows = []
    lines = ["", "Instructions per tick of %s's timer handler (callgrind, %d ticks each, "
             "exact; inclusive costs)" % (name, ticks)]
    lines += titled("%-44s" % "" + "".join("%-22s" % label for _, label in SCENARIOS))
    for key, label in [(k, l) for k, l, _ in TICK_PARTS] + [("other", "the rest"),
                                                             ("total", "whole tick")]:
        cells = []
        for scenario, _ in SCENARIOS:
            value = results[scenario]["parts"][key]
            total = results[scenario]["parts"]["total"]
            cells.append("%s (%.0f%%)" % (fmt_count(value), 100 * value / total))
            rows.append(exact_row("tick_%s_%s" % (scenario, key), name, "instructions", ticks,
                                  value))
        lines.append("%-44s" % label + "".join("%-22s" % c for c in cells))
    if top:
        lines += top_functions_lines(results["same"])
    return lines, rows


def top_functions_lines(same):
    lines = []
    for kind, heading in [("top_self", "self"), ("top_inclusive", "inclusive")]:
        lines += ["", "Top functions of a no-change tick by %s instructions per tick:" % heading]
        for cost, function in same[kind][:12]:
            lines.append("  %10s  %s" % (fmt_count(cost), function[:110]))
    return lines


def steady_ratios(steady, key):
    """noksu (and noksu-before) and the ticking floor to the floors, as
    they were measured under callgrind."""
    found = []
    for name, floor_name in [("noksu", FLOOR), (BEFORE, FLOOR), (TICKING_FLOOR, FLOOR),
                             ("noksu", TICKING_FLOOR), (BEFORE, TICKING_FLOOR)]:
        if name in steady and floor_name in steady and steady[floor_name][key] > 0:
            found.append("%s/%s %.2fx" % (name, floor_name,
                                          steady[name][key] / steady[floor_name][key]))
    return ["  " + "; ".join(found)] if found else []


def steady_section(args, steady, names):
    """Instructions per second of steady running; gives (lines, rows)."""
    lines = ["", "Whole process, instructions per second of steady running (callgrind; "
             "%d s from mid-second to mid-second, after %g s)" % (args.steady, args.steady_warmup)]
    rows = []
    for name in steady:
        s = steady[name]
        lines.append("  %-*s %14s per second, of which the timer's handler %s (%.0f%%); "
                     "%d ticks, %d redraws" % (names, name, fmt_count(s["per_second"]),
                                               fmt_count(s["timer_per_second"]),
                                               100 * s["timer_per_second"] / s["per_second"],
                                               s["ticks"], s["redraws"]))
        if "handler_per_tick" in s:
            lines.append("  %-*s Window::onTimer: %s per tick on average (nine ticks in ten "
                         "change nothing), of which getting the time (and formatting it, "
                         "where showTime takes a text) %s"
                         % (names, "", fmt_count(s["handler_per_tick"]),
                            fmt_count(s["handler_time_per_tick"])))
        rows += [exact_row("steady_instructions_" + key, name, "instructions", s["ticks"], s[key])
                 for key in ("per_second", "timer_per_second", "handler_per_tick",
                             "handler_time_per_tick") if key in s]
    return lines + steady_ratios(steady, "per_second"), rows


def startup_section(steady, names):
    """Instructions of each start-up; gives (lines, rows)."""
    lines = ["", "Start-up instructions, from exec until a second after the window is "
             "mapped (callgrind)"]
    rows = []
    for name in steady:
        value = steady[name]["startup"]
        scan = steady[name]["startup_font_scan"]
        lines.append("  %-*s %14s" % (names, name, fmt_count(value))
                     + ("   (of which fontconfig re-reading the font files, its cache out of "
                        "date: %s)" % fmt_count(scan) if scan > 0.01 * value else ""))
        rows.append(exact_row("startup_instructions", name, "instructions", 1, value))
    return lines + steady_ratios(steady, "startup"), rows


# ---------------------------------------------------------------------------
# before and after
# ---------------------------------------------------------------------------

def change(before, after):
    """From `before` to `after`, in percent."""
    return 100 * (after - before) / before if before else float("nan")


def compared_figures(runs, ticks, steady):
    """(key, label, before, after, format) of each figure compared: the
    instructions of the ticks and of a second of steady running, which are
    exact, and the CPU share as a ratio to each floor, which is what stays
    comparable on a machine whose load moves."""
    figures = []
    if ticks:
        for scenario, label in SCENARIOS:
            figures.append(("tick_%s" % scenario, "instructions per tick, %s" % label,
                            ticks[BEFORE][scenario]["parts"]["total"],
                            ticks["noksu"][scenario]["parts"]["total"], fmt_count))
    if steady:
        figures.append(("steady_per_second", "instructions per second, whole process",
                        steady[BEFORE]["per_second"], steady["noksu"]["per_second"], fmt_count))
    for floor_name in FLOORS:
        before, after = (summary(paired_ratios(runs, name, "cpu_pct", floor_name))["median"]
                         for name in (BEFORE, "noksu"))
        figures.append(("cpu_ratio_to_" + floor_name, "CPU, ratio to %s" % floor_name,
                        before, after, lambda ratio: "%.2fx" % ratio))
    return figures


def before_after(args, runs, ticks, steady):
    """What changed from noksu-before to noksu, each with the change in
    percent; gives (lines, rows)."""
    after_name = "noksu" + (" (%s)" % args.noksu if args.noksu else "")
    lines = ["", "Before -> after: %s (%s, %s) -> %s" % (BEFORE, args.before,
                                                        args.before_commit[:10], after_name)]
    lines += titled("%-44s%-16s%-16s%s" % ("", "before", "after", "change"))
    rows = []
    for key, label, before, after, shown in compared_figures(runs, ticks, steady):
        value = change(before, after)
        lines.append("%-44s%-16s%-16s%+.1f%%" % (label, shown(before), shown(after), value))
        rows.append(exact_row("change_" + key, "noksu", "% from " + BEFORE, 1, value))
    return lines, rows


# ---------------------------------------------------------------------------
# the whole report
# ---------------------------------------------------------------------------

def header_lines(args, parts, started, ended, load_start, load_end):
    """What was run, when, and how busy the machine was."""
    steady_runs = [run for part in parts for name in part.programs for run in part.runs[name]]
    busy = [run["machine_busy_pct"] for run in steady_runs]
    sources = sorted({run["cpu_source"] for run in steady_runs})
    command = "bench/run" + ("" if len(sys.argv) == 1 else " " + " ".join(sys.argv[1:]))
    header = [
        "Noksu benchmark, %s to %s" % (started.strftime("%Y-%m-%d %H:%M"), ended.strftime("%H:%M")),
        "command: %s" % command,
        "machine: %d cores; load average %s at start, %s at end; whole machine %.0f%% busy "
        "(median of the steady windows, min %.0f%%, max %.0f%%; 100%% = all cores)"
        % (os.cpu_count(), load_start, load_end, statistics.median(busy), min(busy), max(busy)),
        "runs: %d rounds x %d programs, %g s steady after %g s warm-up each, in an Xvfb of its "
        "own, order turning each round; %d start-ups per program per round in a shared Xvfb; "
        "CPU from %s" % (args.rounds, len(parts[0].programs), args.seconds, args.warmup,
                         args.starts, "/".join(sources)),
    ]
    for part in parts[1:]:
        header.append(
            "%s: the same rounds, in turn with the X runs, for %s (not %s, an X client only), "
            "each under a headless sway of its own (pixman, no Xwayland, windows floating); "
            "start-up to sway's window event" % (part.title, ", ".join(part.programs),
                                                 ", ".join(NOT_ON_WAYLAND)))
    header.append("figures: median [min-max]; ratios to the idle floor (floor) and to the "
                  "ticking floor (tickfloor), paired round by round: median [min-max]")
    if args.before:
        header.append("%s: noksu built from %s, commit %s" % (BEFORE, args.before,
                                                              args.before_commit))
    return header


def sections(args, parts, ticks, steady):
    """Every table after the header, in order; gives (lines, rows)."""
    lines, rows = [], []

    def add(more):
        lines.extend(more[0])
        rows.extend(more[1])

    for part in parts:
        if len(parts) > 1:
            lines += ["", "On %s" % part.title]
        lines.append("")
        add(part_tables(part))
    for name in ticks or {}:
        add(tick_table(name, ticks[name], args.ticks, name == "noksu"))
    if steady:
        names = max(9, max(len(name) for name in steady))
        add(steady_section(args, steady, names))
        add(startup_section(steady, names))
    if args.before:
        add(before_after(args, parts[0].runs, ticks, steady))
    return lines, rows


def report(args, parts, ticks, steady, started, ended, load_start, load_end):
    """The header, the CSV's rows, and the table's lines."""
    header = header_lines(args, parts, started, ended, load_start, load_end)
    lines, rows = sections(args, parts, ticks, steady)
    return header, rows, header + lines


def write_csv(path, header, rows):
    with open(path, "w") as f:
        for line in header:
            f.write("# %s\n" % line)
        f.write(",".join(CSV_COLUMNS) + "\n")
        for row in rows:
            cells = []
            for column in CSV_COLUMNS:
                value = row.get(column, "")
                if isinstance(value, float):
                    value = "%.6g" % value
                cells.append(str(value))
            f.write(",".join(cells) + "\n")
