# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# What every end-to-end script of the clock sources: the session, the screen,
# the clock's driver, the report, and the checks they share.

here_e2e=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/clock.sh
source "$here_e2e/clock.sh"
# shellcheck source=tests/e2e/report.sh
source "$here_e2e/report.sh"

# e2e_setup NOKSU: checks the argument, sets NOKSU and the locale GTK's
# dialogs are driven in (by their English labels and mnemonics).
e2e_setup() {
    if [[ $# -ne 1 || ! -x $1 ]]; then
        echo "usage: $0 PATH/TO/noksu" >&2
        exit 2
    fi
    NOKSU=$1
    # LeakSanitizer looks through the whole heap as the program ends, which
    # on a busy machine can take longer than the clock itself needs.
    if e2e_sanitized; then
        E2E_EXIT_TIMEOUT=3
    fi
    export LC_ALL=C.UTF-8
    unset LANGUAGE
}

# e2e_begin NOKSU: e2e_setup, and starts the X session.
e2e_begin() {
    e2e_setup "$@"
    xsession_start 1024x768x24 || bail_out "no X session"
    echo "# X session on $DISPLAY"
}

# start_clock NAME [COMMAND...]: clock_start with NOKSU, a failed check if no
# window comes.
start_clock() {
    local name=$1
    shift
    "$CLOCK_START" "$name" "$NOKSU" "$@" && return 0
    fail "$name: no window titled 'Noksu' within ${CLOCK_WINDOW_TIMEOUT}s"
    show_file "stderr" "$clock_err"
    if clock_running; then
        echo "# it runs, $(awk '{ print $14 + $15 }' "/proc/$clock_pid/stat") ticks of CPU so far; the windows:"
        "$CLOCK_WINDOWS" | sed 's/^/#   /'
    fi
    stop_process "$clock_pid"
    return 1
}

# e2e_sanitized: NOKSU is built with AddressSanitizer, which valgrind cannot
# run and whose quarantine holds on to memory freed.
e2e_sanitized() {
    readelf -d "$NOKSU" 2>/dev/null | grep -q 'NEEDED.*libasan\.'
}

# e2e_faketime_env: the environment (NAME=VALUE, one a line) that brings
# libfaketime into the clock; nothing if it is not installed. The variables
# that say what to fake are the caller's.
e2e_faketime_env() {
    local library
    for library in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
        [[ -e $library ]] || continue
        echo "LD_PRELOAD=$library"
        # AddressSanitizer wants to be the first library loaded, and refuses
        # to start otherwise; behind libfaketime it works all the same. A
        # program without it never reads this.
        echo "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
        return 0
    done
    return 1
}

# How long the clock gets to end once told to, and whether what it says on
# stderr is checked then.
E2E_EXIT_TIMEOUT=1
E2E_CHECK_STDERR=1
# What succeeds once the clock's window is gone: in the X session unless the
# session's driver says otherwise.
E2E_WINDOW_GONE=(xsession_no_window Noksu)

# expect_exit NAME [SECONDS]: the clock ends within SECONDS (E2E_EXIT_TIMEOUT)
# with status 0, its window is gone, and (unless E2E_CHECK_STDERR is 0) it said
# nothing alarming on stderr.
expect_exit() {
    local name=$1 seconds=${2:-$E2E_EXIT_TIMEOUT}
    if ! wait_for_exit "$clock_pid" "$seconds"; then
        fail "$name: still running ${seconds}s later"
        stop_process "$clock_pid"
        return 1
    fi
    expect_eq "$name: exit status" 0 "$EXIT_STATUS"
    check "$name: the window is gone" "${E2E_WINDOW_GONE[@]}"
    ((E2E_CHECK_STDERR)) || return 0
    if stderr_is_clean "$clock_err"; then
        pass "$name: nothing alarming on stderr"
    else
        fail "$name: stderr"
        show_file "stderr" "$clock_err"
    fi
}

# expect_time NAME [#RRGGBB]: the clock shows the time within a second, read
# from its accessibility tree, and drawn in that colour on the screen if one
# is given; what was read is left in time_read.
time_read=""
expect_time() {
    local name=$1 colour=${2:-} before after text
    time_read=""
    if ! read -r before after text < <(clock_read_time); then
        fail "$name: the time could not be read from the tree"
        return 1
    fi
    time_read=$text
    if ! clock_time_matches "$before" "$after" "$text"; then
        fail "$name: read '$text' for $(clock_expected "$before" "$after")"
        return 1
    fi
    if [[ -n $colour ]] && ! poll 3 clock_shows_colour "$colour"; then
        fail "$name: the time ($text) is not drawn in $colour on the screen"
        return 1
    fi
    pass "$name ($text)"
}

# expect_time_on_screen NAME [#RRGGBB]: the time within a second, read from a
# picture of the clock: whole and readable where a person looks, which the
# tree cannot tell. Text recognition now and then misreads a digit, so a
# reading that does not match is taken again, from a new picture, up to three
# times: a clock that shows a wrong time fails every one of them.
expect_time_on_screen() {
    local name=$1 reading before after text attempt misread=()
    for attempt in 1 2 3; do
        if ! reading=$(clock_read_screen "${2:-}"); then
            fail "$name: no picture of the clock"
            return 1
        fi
        read -r before after text <<<"$reading"
        if clock_time_matches "$before" "$after" "$text"; then
            pass "$name ($text${misread[*]:+, after misreading ${misread[*]}})"
            return 0
        fi
        misread+=("'$text' for $(clock_expected "$before" "$after")")
    done
    fail "$name: read ${misread[*]}"
    return 1
}

# expect_ticking NAME [#RRGGBB]: the clock shows the time, then a new one,
# again the time.
expect_ticking() {
    expect_time "$1: the time shown is the system's" "${2:-}" || return 1
    check "$1: the time shown goes on" clock_wait_ticks 1
    expect_time "$1: then too" "${2:-}"
}

# expect_step NAME WALK ARG...: the walk (clock_set_background or
# clock_set_font) goes through, or fails at the step it names; a dialog it
# leaves open is closed with Escape.
expect_step() {
    local name=$1
    shift
    if "$@"; then
        pass "$name"
        return 0
    fi
    fail "$name: $clock_step"
    clock_keys Escape
    return 1
}

# expect_closed_by CASE...: for each "NAME|ACTION" case, a clock of its own,
# closed by the function ACTION, ends as expect_exit expects.
expect_closed_by() {
    local case name action
    for case in "$@"; do
        name=${case%%|*}
        action=${case#*|}
        start_clock "$action" || continue
        if "$action"; then
            expect_exit "closed with $name"
        else
            fail "closed with $name: could not do it"
            stop_process "$clock_pid"
        fi
    done
}
