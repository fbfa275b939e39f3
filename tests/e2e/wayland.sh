#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# End-to-end on Wayland: the real noksu binary in a private sway session
# (headless, with no pointer), used from the keyboard and through the
# compositor, and checked from outside: sway's view of its windows, the
# pixels grim takes of them, the time on the screen and in the accessibility
# tree, exit statuses and stderr.
#
# Usage: wayland.sh PATH/TO/noksu
#
# Prints "ok - ..." / "not ok - ..." for each check and a closing
# "N passed, N failed" line; exits non-zero if any check failed.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=e2e.sh
source "$here/e2e.sh"
# shellcheck source=wayland-clock.sh
source "$here/wayland-clock.sh"

e2e_setup "$@"
E2E_WINDOW_GONE=(wayland_clock_no_window)
wayland_start 1024x768 || bail_out "no Wayland session"
echo "# sway as $WAYLAND_USER in $WAYLAND_DIR"
work=$E2E_DIR
app=$WAYLAND_CLOCK_APP

# The record sway keeps of the clock window, one field of it.
clock_field() {
    wayland_window_field "$app" Noksu "$1"
}

clock_size_is() {
    [[ $(clock_size) == "$1" ]]
}

# room_over WxH: sway gives the clock window more room than that, both ways.
room_over() {
    local _x _y w h
    read -r _x _y w h <<<"$(wayland_window_room "$app" Noksu)"
    [[ -n $h ]] && ((w > ${1%x*} && h > ${1#*x}))
}

# ----------------------------------------------------------------------------
# start-up, and the compositor's resize
# ----------------------------------------------------------------------------

if start_clock main; then
    pass "a window titled 'Noksu' with the app id '$app'"
    expect_eq "the window belongs to the started process" "$clock_pid" "$(clock_field .pid)"
    expect_eq "the window is mapped" true "$(clock_field .visible)"
    # sway floats a window whose minimum and maximum size are the same.
    expect_eq "sway floats the window of fixed size" floating_con "$(clock_field .type)"
    # Read from the screen, the whole time: nothing of it cut off or missing.
    poll 5 clock_shows_colour '#000000'
    expect_time_on_screen "at start, the time on the screen is whole, readable and the system's"
    expect_time "at start, the time in the accessibility tree is the system's"
    size=$(clock_size)
    echo "# the clock drawn at $size"
    if [[ -s $clock_err ]]; then
        fail "nothing on stderr at start"
        show_file "stderr" "$clock_err"
    else
        pass "nothing on stderr at start"
    fi

    # What a person sees of a resize sway forces: its frame around the
    # bigger room, the clock at its own size in the middle of it. sway shows
    # the new room only once the clock has answered it (or let it pass), so
    # the clock's answer is on the screen by then.
    wayland_command "$app" Noksu resize set $((${size%x*} + 200)) $((${size#*x} + 150))
    check "sway resizes the window's room" poll 5 room_over "$size"
    # The screen may show the old frame a moment longer, never the clock's
    # own size unless it kept it.
    if poll 3 clock_size_is "$size"; then
        pass "the clock keeps its size in it"
    else
        fail "the clock keeps its size in it: drawn at $(clock_size)"
    fi
    expect_time_on_screen "in the bigger room, the time shown is whole and the system's"

    # ------------------------------------------------------------------------
    # the menu, from the keyboard
    # ------------------------------------------------------------------------

    if clock_choose Info && wayland_wait_for_window "$app" NoksuInfo "$CLOCK_DIALOG_TIMEOUT"; then
        pass "F10, then Info, opens a dialog titled 'NoksuInfo'"
        check "the info box says who made the clock" \
            clock_dialog_says Information "Noksu 1.1 by Ukko Viisari"
        wayland_wait_for_focus NoksuInfo "$CLOCK_UI_TIMEOUT" && wayland_press Return
        check "Return closes the info box" \
            wayland_wait_for_no_window "$app" NoksuInfo "$CLOCK_UI_TIMEOUT"
        check "the clock is still running after the info box" clock_running
    else
        fail "F10, then Info, opens a dialog titled 'NoksuInfo'"
        wayland_press Escape
    fi

    blue='#0000FF'
    if expect_step "Tausta: $blue chosen in 'Taustaväri'" clock_set_background key "$blue"; then
        check "the chosen colour shows behind the time" poll 3 clock_shows_colour "$blue"
        expect_time "on $blue, the time shown is the system's"
    fi

    red='#FF0000'
    size_before=$(clock_size)
    if expect_step "Fontti: DejaVu Sans Mono Bold, 24 points, then $red in 'Tekstin väri'" \
        clock_set_font key 'DejaVu Sans Mono Bold' 24 "$red"; then
        check "the clock grows for the bigger font" poll 3 clock_larger_than "$size_before"
        echo "# the clock drawn at $(clock_size) now"
        check "the time shows in the chosen colour" poll 3 clock_shows_colour "$red"
        check "the background chosen before stays" clock_shows_colour "$blue"
        expect_time "in the new font, the time shown is the system's, in $red" "$red"
    fi

    clock_choose Sulje
    expect_exit "closed with Toiminnot > Sulje"
fi

# ----------------------------------------------------------------------------
# the other ways a person ends the clock on sway
# ----------------------------------------------------------------------------

# GTK leaves the window's frame to sway, whose title bar has no buttons, and
# the session has no pointer: the ways left are the keyboard's and sway's.

close_with_kill() {
    wayland_command "$app" Noksu kill
}

# sway's own configuration binds its kill command to Mod4+Shift+Q.
close_with_kill_key() {
    wayland_wait_for_focus Noksu "$CLOCK_UI_TIMEOUT" && wayland_keys -M logo -M shift -k q -m shift -m logo
}

close_cases=(
    "sway's kill command|close_with_kill"
    "sway's key for kill, Mod4+Shift+Q|close_with_kill_key"
)

expect_closed_by "${close_cases[@]}"

check "the session ends with nothing of it left running" wayland_stop

e2e_finish
