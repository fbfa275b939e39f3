#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# End-to-end smoke test: runs the real noksu binary in a private X session
# (Xvfb + openbox) and uses it as a person would, through the command line,
# the window manager, the keyboard and the mouse, checking from outside what
# the program shows (on the screen, and in its accessibility tree, as a
# screen reader reads it) and how it ends.
#
# Usage: smoke.sh PATH/TO/noksu
#
# Prints "ok - ..." / "not ok - ..." for each check and a closing
# "N passed, N failed" line; exits non-zero if any check failed.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=e2e.sh
source "$here/e2e.sh"

e2e_begin "$@"
work=$E2E_DIR
title=Noksu
info_title=NoksuInfo
background_title=Taustaväri
text_colour_title='Tekstin väri'

# ----------------------------------------------------------------------------
# command line: usage on stderr, no window, exit status 255
# ----------------------------------------------------------------------------

sync_count=0

# Makes the X server tell the spying xprop something after all that came
# before, and waits until it has written it.
spy_sync() {
    local log=$1
    sync_count=$((sync_count + 1))
    xprop -root -f _NOKSU_E2E_SYNC 32c -set _NOKSU_E2E_SYNC "$sync_count"
    poll 5 grep -q "_NOKSU_E2E_SYNC(CARDINAL) = $sync_count\$" "$log"
}

ended_or_window_listed() {
    ! running "$1" || grep -q '^_NET_CLIENT_LIST.*0x' "$2"
}

# run_without_window NAME ARGS...: runs noksu with ARGS, watching the window
# manager's list of managed windows all the while. Sets run_status,
# run_windows (the window ids the list ever held) and the files run_err and
# run_out.
run_without_window() {
    local name=$1
    shift
    run_out=$work/$name.out
    run_err=$work/$name.err
    local spy_log=$work/$name.spy

    xprop -root -f _NOKSU_E2E_SYNC 32c -set _NOKSU_E2E_SYNC 0
    : >"$spy_log"
    xprop -root -spy _NET_CLIENT_LIST _NOKSU_E2E_SYNC >"$spy_log" 2>&1 &
    local spy=$!
    E2E_PIDS+=("$spy")
    # The spy prints the current values first: from then on it is watching.
    poll 5 grep -q '_NOKSU_E2E_SYNC' "$spy_log"

    launch "$run_out" "$run_err" "$NOKSU" "$@"
    local pid=$!
    # It should end at once; a window on the list means it went on to run.
    poll 15 ended_or_window_listed "$pid" "$spy_log"
    if wait_for_exit "$pid" 0; then
        run_status=$EXIT_STATUS
    else
        run_status="still running"
        stop_process "$pid"
    fi

    spy_sync "$spy_log"
    stop_process "$spy"
    run_windows=$(grep '^_NET_CLIENT_LIST' "$spy_log" | grep -o '0x[0-9a-f]*' | sort -u | xargs)
}

# Each case: the arguments, then the text stderr must hold besides the usage.
usage_cases=(
    "--help|"
    "-h|"
    "--no-such-option|'no-such-option'"
    "-Z|'Z'"
    "stray-argument|'stray-argument'"
)

for usage in "${usage_cases[@]}"; do
    option=${usage%%|*}
    mention=${usage#*|}
    run_without_window "args${option//[^a-zA-Z]/_}" "$option"
    expect_eq "noksu $option exits with status 255" 255 "$run_status"
    expect_eq "noksu $option shows no window" "" "$run_windows"
    check "noksu $option prints the usage on stderr" grep -q '^Usage: ' "$run_err"
    if [[ -n $mention ]]; then
        check "noksu $option names $mention on stderr" grep -qF -- "$mention" "$run_err"
    fi
    expect_eq "noksu $option prints nothing on stdout" "" "$(cat "$run_out")"
done

# ----------------------------------------------------------------------------
# helpers for the running clock
# ----------------------------------------------------------------------------

# On the window manager's list of the windows it manages.
is_managed() {
    wmctrl -l | awk '{ print $1 }' | grep -qix "$(printf '0x%08x' "$1")"
}

# has_word WORD TEXT: TEXT has WORD as a whole word.
has_word() {
    grep -qw -- "$1" <<<"$2"
}

not_in() {
    ! has_word "$@"
}

display_has_text() {
    local dark
    dark=$(clock_in_display screen_dark_pixels "") || return 1
    ((dark >= 20))
}

# ----------------------------------------------------------------------------
# the clock window, seen from outside
# ----------------------------------------------------------------------------

if start_clock main; then
    wid=$clock_wid

    expect_eq "the window belongs to the started process" "$clock_pid" \
        "$(xdotool getwindowpid "$wid" 2>/dev/null)"
    expect_eq "one window titled '$title'" 1 \
        "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null \
           | while read -r id; do xdotool getwindowname "$id"; done | grep -cx "$title")"
    check "the window is mapped" xsession_is_viewable "$wid"
    check "the window manager manages it" is_managed "$wid"

    # Fixed size: the program asks for a minimum and a maximum equal to the
    # size it has, and the window manager offers no resizing.
    size=$(xsession_window_size "$wid")
    read -r min max <<<"$(xsession_size_hints "$wid")"
    echo "# window size $size, minimum '$min', maximum '$max'"
    expect_eq "the minimum size is the window's size" "$size" "$min"
    expect_eq "the maximum size is the window's size" "$size" "$max"
    actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
    for action in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
        check "the window manager does not offer $action" \
            not_in "_NET_WM_ACTION_$action" "$actions"
    done
    check "the window manager offers CLOSE" has_word "_NET_WM_ACTION_CLOSE" "$actions"

    # Ask for a bigger window, then move it: once the move has been done the
    # resize request has been dealt with too.
    read -r x y <<<"$(xsession_window_position "$wid")"
    xdotool windowsize "$wid" $(( ${size%x*} + 200 )) $(( ${size#*x} + 150 ))
    timeout 3 xdotool windowmove --sync "$wid" $((x + 10)) $((y + 10)) >/dev/null 2>&1
    expect_eq "a request to resize the window is refused" "$size" "$(xsession_window_size "$wid")"

    # What it shows: the menu bar on top, the time below it, ticking.
    if poll 5 display_has_text; then
        pass "the time display below the menu bar is not blank"
    else
        fail "the time display below the menu bar is blank: $(clock_in_display screen_dark_pixels "") dark pixels"
    fi
    shot=$(clock_shot)
    display=$(clock_display_geometry "$shot")
    colours=$(screen_colours "$shot" "$display")
    check "the time display has text and background ($colours colours)" test "$colours" -ge 2
    # Above the time: the menu bar.
    menu_bar=$(awk -F'[x+]' '{ print $1 "x" $4 "+0+0" }' <<<"$display")
    menu_dark=$(screen_dark_pixels "$shot" "$menu_bar")
    check "the menu bar shows its title ($menu_dark dark pixels)" test "$menu_dark" -ge 10
    check "the time shown changes" clock_display_changes
    # The time, read where a person reads it and where a screen reader does.
    expect_time_on_screen "the time on the screen is whole, readable and the system's"
    expect_time "the time in the accessibility tree is the system's"

    # Toiminnot > Info: a message box of its own, over the clock.
    if clock_choose Info && info=$(xsession_wait_for_window "$info_title" 10); then
        pass "Toiminnot > Info opens a window titled '$info_title'"
        transient=$(xprop -id "$info" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*')
        expect_eq "the info box belongs to the clock window" "$(printf '0x%x' "$wid")" "$transient"
        check "the info box reads, to a screen reader too" \
            clock_dialog_says Information "Noksu 1.1 by Ukko Viisari"
        xsession_activate "$info"
        xdotool key Return
        check "Return closes the info box" xsession_wait_for_no_window "$info_title" 5
        check "the clock is still running after the info box" running "$clock_pid"
        check "the time shown changes after the info box" clock_display_changes
    else
        fail "Toiminnot > Info opens a window titled '$info_title'"
        # Whatever did open instead is in the way of what follows.
        xdotool key Escape
    fi

    # Toiminnot > Tausta: the colour chosen is behind the time and stays there
    # as the time changes; a cancelled choice changes nothing.
    blue='#0000FF'
    if clock_choose Tausta && dialog=$(xsession_wait_for_window "$background_title" 10); then
        pass "Toiminnot > Tausta opens a window titled '$background_title'"
        xsession_activate "$dialog"
        xdotool key Escape
        check "Escape closes the colour dialog" \
            xsession_wait_for_no_window "$background_title" 5
        expect_eq "a cancelled colour changes nothing" 0 "$(clock_colour_pixels "$blue")"
    else
        fail "Toiminnot > Tausta opens a window titled '$background_title'"
        xdotool key Escape
    fi
    if expect_step "Toiminnot > Tausta takes $blue" clock_set_background key "$blue"; then
        check "the chosen colour shows behind the time" poll 3 clock_shows_colour "$blue"
        check "the time shown changes in the new colours" clock_display_changes
        check "the colour stays as the time changes" clock_shows_colour "$blue"
    fi

    # Toiminnot > Fontti: a cancelled choice changes nothing; a bigger font
    # in red makes the window grow to fit the time, and keep its new size.
    red='#FF0000'
    size_before=$(xsession_window_size "$wid")
    if clock_choose Fontti && dialog=$(clock_wait_for_dialog 10); then
        pass "Toiminnot > Fontti opens a dialog over the clock"
        xsession_activate "$dialog"
        xdotool key Escape
        check "Escape closes the font dialog" poll 5 xsession_window_gone "$dialog"
        check "a cancelled font asks for no colour" clock_no_dialog
        expect_eq "a cancelled font leaves the size as it was" "$size_before" "$(xsession_window_size "$wid")"
    else
        fail "Toiminnot > Fontti opens a dialog over the clock"
        xdotool key Escape
    fi
    if expect_step "Toiminnot > Fontti takes DejaVu Sans Mono Bold 24 in $red" \
        clock_set_font key 'DejaVu Sans Mono Bold' 24 "$red"; then
        check "the window grows for the bigger font" \
            poll 3 clock_larger_than "$size_before"
        size=$(xsession_window_size "$wid")
        read -r min max <<<"$(xsession_size_hints "$wid")"
        echo "# window size now $size"
        expect_eq "the new minimum size is the window's size" "$size" "$min"
        expect_eq "the new maximum size is the window's size" "$size" "$max"
        check "the time shows in the chosen colour" poll 3 clock_shows_colour "$red"
        check "the background chosen before stays" clock_shows_colour "$blue"
        check "the time shown changes in the new font" clock_display_changes
        check "the text colour stays as the time changes" clock_shows_colour "$red"
    fi

    # Closed by the window manager, as its close command does.
    wmctrl -i -c "$wid"
    expect_exit "closed by the window manager"
fi

# ----------------------------------------------------------------------------
# the other ways a person ends the clock
# ----------------------------------------------------------------------------

close_with_alt_f4() {
    xsession_activate "$clock_wid" && xdotool key alt+F4
}

# The close button sits at the right end of openbox's title bar.
close_with_close_box() {
    xsession_click_title_button "$clock_wid" 1
}

close_with_menu() {
    # Sulje is the last item of Toiminnot.
    clock_choose Sulje
}

close_with_menu_and_mouse() {
    clock_menu_click Sulje
}

close_cases=(
    "Alt+F4|close_with_alt_f4"
    "the close box|close_with_close_box"
    "Toiminnot > Sulje|close_with_menu"
    "Toiminnot > Sulje chosen with the mouse|close_with_menu_and_mouse"
)

expect_closed_by "${close_cases[@]}"

e2e_finish
