# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# A private X session for driving Noksu from outside: an Xvfb server on a
# free display with openbox managing its windows and a D-Bus session with its
# accessibility bus, torn down when the shell that sourced this file exits;
# and windows as the window manager sees them.
#
# Used by the end-to-end tests, the unit tests (tests/with-xsession.sh), the
# Windows run and scripts/run-clock. Source it, then call xsession_start.
# Needs D-Bus, Xvfb, openbox, xdotool, wmctrl, x11-utils and ImageMagick.

here_xsession=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/processes.sh
source "$here_xsession/processes.sh"

XSESSION_XVFB_PID=""
XSESSION_WM_PID=""
XSESSION_BUS_PID=""

xsession_display_ready() {
    [[ -s $E2E_DIR/display ]] && [[ $(<"$E2E_DIR/display") == *[0-9]* ]]
}

# openbox runs its start-up command once it has started and manages windows.
# It names itself the window manager much earlier, before it loads its
# configuration and theme: a window mapped in between waits for it.
xsession_wm_ready() {
    [[ -e $E2E_DIR/wm-running ]]
}

# xsession_start [SCREEN]: starts Xvfb (default screen 1024x768x24) on the
# first free display, exports DISPLAY, starts openbox and waits until it
# manages windows, in a D-Bus session of its own. Everything is stopped at
# exit.
xsession_start() {
    local screen=${1:-1024x768x24}
    have_tools dbus-daemon Xvfb openbox xdotool wmctrl xprop xwininfo import convert || return 1

    e2e_workdir || return 1
    E2E_CLEANUPS+=(xsession_stop)

    # Other X servers may come and go on this machine as ours starts; one
    # that cannot be reached is given up for another.
    xsession_start_bus || return 1
    local attempt
    for attempt in 1 2 3; do
        xsession_try_start "$screen" && return 0
        e2e_log "the X session did not start (attempt $attempt of 3)"
        stop_process "$XSESSION_WM_PID"
        stop_process "$XSESSION_XVFB_PID"
        XSESSION_WM_PID=""
        XSESSION_XVFB_PID=""
    done
    return 1
}

xsession_try_start() {
    local screen=$1
    rm -f "$E2E_DIR/display"
    # Xvfb picks a free display itself and writes its number, once it
    # accepts connections, to the descriptor given with -displayfd. Without
    # -noreset it would reset whenever its last client left, as the probes
    # below do before openbox is connected, and refuse connections meanwhile.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
        3>"$E2E_DIR/display" >"$E2E_DIR/xvfb.log" 2>&1 &
    XSESSION_XVFB_PID=$!
    if ! poll 15 xsession_display_ready; then
        e2e_log "Xvfb did not start; its log:"
        cat "$E2E_DIR/xvfb.log" >&2
        return 1
    fi
    local number
    number=$(tr -dc '0-9' <"$E2E_DIR/display")
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    if ! poll 5 xsession_display_answers; then
        e2e_log "Xvfb said $DISPLAY but does not answer there; its log:"
        cat "$E2E_DIR/xvfb.log" >&2
        return 1
    fi

    # openbox with its system-wide defaults, whatever the user has set up.
    mkdir -p "$E2E_DIR/config"
    rm -f "$E2E_DIR/wm-running"
    XDG_CONFIG_HOME="$E2E_DIR/config" openbox --sm-disable \
        --startup "touch '$E2E_DIR/wm-running'" >"$E2E_DIR/openbox.log" 2>&1 &
    XSESSION_WM_PID=$!
    if ! poll 15 xsession_wm_ready; then
        e2e_log "openbox did not start on $DISPLAY; its log:"
        cat "$E2E_DIR/openbox.log" >&2
        return 1
    fi
}

# xsession_wm_state: one line on the window manager, for a failure's report:
# its process state, and what it said.
xsession_wm_state() {
    local state=gone
    [[ -r /proc/$XSESSION_WM_PID/stat ]] && state=$(awk '{ print $3 }' "/proc/$XSESSION_WM_PID/stat")
    echo "openbox: process state $state; said: $(tr '\n' ' ' <"$E2E_DIR/openbox.log" 2>/dev/null)"
}

xsession_display_answers() {
    xprop -root _NET_SUPPORTED >/dev/null 2>&1
}

xsession_stop() {
    stop_process "$XSESSION_WM_PID"
    stop_process "$XSESSION_XVFB_PID"
    stop_process "$XSESSION_BUS_PID"
    XSESSION_WM_PID=""
    XSESSION_XVFB_PID=""
    XSESSION_BUS_PID=""
}

# xsession_start_bus: a D-Bus session of the session's own, as a desktop has
# one: the programs in it find their accessibility bus through it, and the
# tests read them there (tree.py).
xsession_start_bus() {
    local address=$E2E_DIR/bus-address
    # The accessibility bus puts its socket in the user's runtime folder:
    # sessions side by side each need their own.
    export XDG_RUNTIME_DIR=$E2E_DIR/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR" || return 1
    dbus-daemon --session --nofork --nosyslog --print-address=3 \
        3>"$address" >"$E2E_DIR/dbus.log" 2>&1 &
    XSESSION_BUS_PID=$!
    if ! poll 10 test -s "$address"; then
        e2e_log "the D-Bus session did not start; its log:"
        cat "$E2E_DIR/dbus.log" >&2
        return 1
    fi
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$address")
    export DBUS_SESSION_BUS_ADDRESS
    # Its accessibility bus and registry start when first asked for: asked
    # by a program as it starts, on a busy machine, they came too late for
    # it. So they are up before any program starts.
    if ! poll 30 xsession_accessibility_answers; then
        e2e_log "the accessibility bus did not answer; what it said:"
        cat "$E2E_DIR/accessibility.log" >&2
        return 1
    fi
}

xsession_accessibility_answers() {
    "$here_xsession/tree.py" ready 2>>"$E2E_DIR/accessibility.log"
}

# The visible, managed window whose title is exactly TITLE, if any.
xsession_find_exact() {
    local title=$1 id
    for id in $(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null); do
        [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$title" ]] || continue
        # Menus and tooltips bypass the window manager; they are no windows
        # of their own to a person.
        xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: no' || continue
        printf '%s\n' "$id"
        return 0
    done
    return 1
}

# xsession_wait_for_window TITLE SECONDS: prints the id of the visible window
# titled exactly TITLE (no regular expression characters) once it is there.
# xdotool's name search ignores case and also finds a program's menus, which
# GTK names after the program; the exact title is checked here.
xsession_wait_for_window() {
    local title=$1 seconds=$2
    local deadline=$(( $(now_us) + seconds * 1000000 ))
    local left
    while true; do
        left=$(( (deadline - $(now_us)) / 1000000 ))
        (( left > 0 )) || left=1
        timeout "$left" xdotool search --sync --onlyvisible --name "^${title}\$" \
            >/dev/null 2>&1 || true
        xsession_find_exact "$title" && return 0
        (( $(now_us) >= deadline )) && return 1
        sleep 0.1
    done
}

# xsession_wait_for_no_window TITLE SECONDS: returns 0 once no visible window
# is titled exactly TITLE.
xsession_wait_for_no_window() {
    poll "$2" xsession_no_window "$1"
}

xsession_no_window() {
    ! xsession_find_exact "$1" >/dev/null
}

# xsession_activate WID: raises and focuses the window, so that key presses
# sent with xdotool key go to it.
xsession_activate() {
    timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1
}

# xsession_capture WID FILE [frame]: saves the window's pixels as FILE; with
# "frame", the window manager's frame around it too.
xsession_capture() {
    local wid=$1 file=$2 frame=${3:-}
    local args=(-window "$wid")
    [[ $frame == frame ]] && args+=(-frame)
    import "${args[@]}" "$file" 2>/dev/null
}

# ----------------------------------------------------------------------------
# windows, as the window manager sees them
# ----------------------------------------------------------------------------

# xsession_window_size WID: WIDTHxHEIGHT of the window, without its frame.
xsession_window_size() {
    xwininfo -id "$1" 2>/dev/null \
        | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }'
}

# xsession_window_position WID: "X Y", the window's upper-left corner on the
# screen, without its frame.
xsession_window_position() {
    xwininfo -id "$1" 2>/dev/null \
        | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x, y }'
}

# xsession_frame_extents WID: "LEFT RIGHT TOP BOTTOM" of the window manager's
# frame.
xsession_frame_extents() {
    xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -o '[0-9][0-9]*' | xargs
}

# xsession_size_hints WID: "MINIMUM MAXIMUM" from WM_NORMAL_HINTS, each as
# WIDTHxHEIGHT, empty where the program set none.
xsession_size_hints() {
    local hints min max
    hints=$(xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null)
    min=$(sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
    max=$(sed -n 's/.*maximum size: \([0-9]*\) by \([0-9]*\).*/\1x\2/p' <<<"$hints")
    echo "$min $max"
}

xsession_is_viewable() {
    xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# xsession_window_gone WID: destroyed or unmapped: no longer seen.
xsession_window_gone() {
    ! xsession_is_viewable "$1"
}

# xsession_popup_of PID: the id of a visible window of the process that
# bypasses the window manager: an open menu.
xsession_popup_of() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        if xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
            printf '%s\n' "$id"
            return 0
        fi
    done
    return 1
}

# xsession_title_buttons WID: the buttons in the title bar of the window's
# frame, left to right, as a person sees them: one "X Y" line (the button's
# middle on the screen) for each group of dark columns in the title bar. With
# openbox's default layout (icon, title, iconify, maximise, close) the last
# three are the iconify, maximise and close buttons; a title too long for the
# frame is cut off before them.
xsession_title_buttons() {
    local wid=$1 left _right top _bottom x y size shot
    read -r left _right top _bottom <<<"$(xsession_frame_extents "$wid")"
    [[ -n $top && $top -gt 2 ]] || return 1
    read -r x y <<<"$(xsession_window_position "$wid")"
    size=$(xsession_window_size "$wid")
    shot=$E2E_DIR/title-bar.png
    xsession_capture "$wid" "$shot" frame || return 1
    # The darkest pixel of each column of the title bar, the frame's edges
    # left out.
    convert "$shot" -crop "${size%x*}x$((top - 2))+$left+1" +repage -colorspace Gray -depth 8 txt:- \
        | awk -F'[,:]' -v x0="$x" -v y0=$((y - top / 2)) '
            NR > 1 {
                split($0, value, "gray\\(")
                v = value[2] + 0
                if (!($1 in darkest) || v < darkest[$1]) darkest[$1] = v
                if ($1 > last) last = $1
            }
            END {
                start = -1
                for (c = 0; c <= last + 1; c++) {
                    dark = (c in darkest) && darkest[c] < 120
                    if (dark && start < 0) start = c
                    if (!dark && start >= 0) {
                        print x0 + int((start + c - 1) / 2), y0
                        start = -1
                    }
                }
            }'
}

# xsession_click_title_button WID N: clicks the Nth button of the window's
# title bar from the right: 1 closes, 2 maximises, 3 iconifies (openbox's
# default layout).
xsession_click_title_button() {
    local x y
    read -r x y <<<"$(xsession_title_buttons "$1" | tail -n "$2" | head -n 1)"
    [[ -n $y ]] || return 1
    xdotool mousemove "$x" "$y" click 1
}

# xsession_drag_title WID DX DY: drags the window by its title bar, DX and DY
# pixels, with pauses the window manager needs to see a drag.
xsession_drag_title() {
    local wid=$1 buttons icon iconify y
    buttons=$(xsession_title_buttons "$wid") || return 1
    # Between the window's icon and the iconify button: the title.
    read -r icon y <<<"$(head -n 1 <<<"$buttons")"
    read -r iconify _ <<<"$(tail -n 3 <<<"$buttons" | head -n 1)"
    [[ -n $icon && -n $iconify ]] || return 1
    xdotool mousemove $(((icon + iconify) / 2)) "$y"
    xdotool mousedown 1
    sleep 0.1
    xdotool mousemove_relative -- 10 10
    sleep 0.1
    xdotool mousemove_relative -- $(($2 - 10)) $(($3 - 10))
    sleep 0.1
    xdotool mouseup 1
}
