# SPDX-License-Identifier: MIT
"""Reading callgrind's files: the totals, the calls to functions by name,
and callgrind_annotate's function lists."""

import re
import subprocess

ANNOTATE_LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(\S.*)$")
CALLEE = re.compile(r"\((\d+)\)(?:\s+(.*))?$")

# The parts of a tick, each the inclusive cost of the call that does it.
TICK_PARTS = [
    ("format", "formatting the time (timeText)", [r"^timeText\("]),
    ("read", "reading the text (wxTextCtrl::GetValue)",
     [r"^wxTextCtrl::GetValue\(", r"^wxTextEntryBase::GetValue\(", r"^wxTextEntry::GetValue\("]),
    ("compare", "comparing (changedSegments)", [r"^changedSegments\("]),
    ("zone", "looking at the time zone (tzset)", [r"^(__)?tzset$", r"^(__)?tzset\("]),
    # The toolkit's Replace(), or on GTK the view's own replacement that
    # keeps the user's selection.
    ("replace", "replacing (Replace, replaceKeepingSelection)",
     [r"^wxTextCtrl::Replace\(", r"^wxTextEntryBase::Replace\(", r"^wxTextEntry::Replace\(",
      r"^\(anonymous namespace\)::replaceKeepingSelection\(", r"^replaceKeepingSelection\("]),
]


def annotate_costs(text, inclusive):
    """The function list of callgrind_annotate's text as a cost by
    function, the function without its file and object. Code inlined from
    headers is listed under each file it came from: self costs add up over
    those, inclusive ones are the largest of them."""
    costs = {}
    for line in text.splitlines():
        match = ANNOTATE_LINE.match(line)
        if not match or "PROGRAM TOTALS" in line:
            continue
        function = re.sub(r"\s+\[[^\]]*\]$", "", match.group(2))
        function = function.split(":", 1)[1] if ":" in function else function
        cost = int(match.group(1).replace(",", ""))
        costs[function] = max(costs.get(function, 0), cost) if inclusive \
            else costs.get(function, 0) + cost
    return costs


def annotate(outfile, inclusive):
    """callgrind_annotate's function list as (instructions, function) pairs,
    largest first; its text is kept beside the file."""
    text = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100",
                           "--inclusive=" + ("yes" if inclusive else "no"), outfile],
                          check=True, stdout=subprocess.PIPE).stdout.decode(errors="replace")
    with open(outfile + (".inclusive.txt" if inclusive else ".self.txt"), "w") as f:
        f.write(text)
    costs = annotate_costs(text, inclusive)
    return sorted(((cost, function) for function, cost in costs.items()), reverse=True)


def total_instructions(outfile):
    with open(outfile) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    return 0


def calls_to(outfile, pattern):
    """How often functions whose names match `pattern` were called, and the
    instructions of those calls (inclusive), from the call records of a
    callgrind file. Calls from within a matching function are not counted
    again."""
    names = {}
    wanted = re.compile(pattern)
    count = cost = 0
    caller = callee = None
    take_cost = False
    with open(outfile) as f:
        for line in f:
            if take_cost:
                take_cost = False
                fields = line.split()
                cost += int(fields[1]) if len(fields) > 1 else 0
            elif line.startswith("fn=") or line.startswith("cfn="):
                name = function_name(line.split("=", 1)[1].strip(), names)
                if line.startswith("fn="):
                    caller, callee = name, None
                else:
                    callee = name
            elif line.startswith("calls=") and callee is not None:
                if wanted.search(callee) and not (caller and wanted.search(caller)):
                    count += int(line[6:].split()[0])
                    take_cost = True
    return count, cost


def function_name(value, names):
    """The name in an fn= or cfn= line: callgrind names a function once, as
    "(ID) NAME", and then by "(ID)" alone; `names` keeps them."""
    match = CALLEE.match(value)
    if not match:
        return value
    if match.group(2):
        names[match.group(1)] = match.group(2)
    return names.get(match.group(1), "")


def inclusive(outfile, patterns):
    """Instructions spent in calls to the first of `patterns` that was called:
    the same work shows up under thunks and wrappers, which must not add up."""
    for pattern in patterns:
        count, cost = calls_to(outfile, pattern)
        if count:
            return cost
    return 0


def tick_parts(outfile, ticks):
    """Instructions per tick, by part, the whole tick and the rest."""
    total = total_instructions(outfile)
    parts = {key: inclusive(outfile, patterns) / ticks for key, _, patterns in TICK_PARTS}
    parts["total"] = total / ticks
    parts["other"] = parts["total"] - sum(parts[key] for key, _, _ in TICK_PARTS)
    return parts


def top_functions(outfile, ticks, total):
    """The top fifteen functions per tick, by self and by inclusive cost;
    the inclusive list below the tick itself and what calls it."""
    top_self = [(cost / ticks, function) for cost, function in annotate(outfile, False)[:15]]
    top_inclusive = [(cost / ticks, function) for cost, function in annotate(outfile, True)
                     if cost < 0.999 * total][:15]
    return top_self, top_inclusive
