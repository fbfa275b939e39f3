# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# A private Wayland session for driving Noksu from outside: sway on a
# headless output, with a D-Bus session of its own (so the accessibility bus
# is the session's too), torn down when the shell that sourced this file
# exits.
#
# sway refuses to run as root: as root, the session and everything run in it
# belong to an unprivileged user made for the tests (WAYLAND_USER); anyone
# else runs it as themselves. Used by the Wayland end-to-end test and
# scripts/run-clock. Source it, then call wayland_start. Needs sway, swaymsg,
# grim, wtype, jq, dbus-daemon, setpriv and ImageMagick.
#
# Besides the session: its windows as sway sees them, pictures of them with
# grim, and keys sent with wtype.

here_wayland_session=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/e2e/processes.sh
source "$here_wayland_session/processes.sh"

# shellcheck disable=SC2034 # the state below is for the sourcing script too
WAYLAND_USER=noksu-e2e
# The session's own folder, which its user must reach: the configuration,
# the user's runtime and home folders, the programs it runs.
WAYLAND_DIR=""
# The prefix that runs a command as the session's user, in the session.
WAYLAND_AS_USER=()
WAYLAND_BUS_PID=""
WAYLAND_SWAY_PID=""
WAYLAND_KEEPER_PID=""

# wayland_start [WIDTHxHEIGHT]: starts the D-Bus session, sway with one
# headless output of that size (default 1024x768) and a virtual keyboard,
# and waits until each answers. Everything is stopped at exit.
wayland_start() {
    local size=${1:-1024x768}
    have_tools sway swaymsg grim wtype jq dbus-daemon setpriv || return 1
    e2e_workdir || return 1
    E2E_CLEANUPS+=(wayland_stop)
    # Not under TMPDIR, which may be private to root.
    WAYLAND_DIR=$(mktemp -d /tmp/noksu-wl.XXXXXX) || return 1
    wayland_prepare_user "$size" || return 1
    wayland_start_bus && wayland_start_sway && wayland_start_keyboard
}

# The user, its private runtime and home folders, the environment of its
# commands and sway's configuration.
wayland_prepare_user() {
    local size=$1 user_dir=$WAYLAND_DIR/user owner
    if ((EUID == 0)); then
        id -u "$WAYLAND_USER" >/dev/null 2>&1 \
            || useradd --system --user-group --no-create-home --home-dir /nonexistent \
                --shell /usr/sbin/nologin "$WAYLAND_USER" || return 1
        owner=$WAYLAND_USER
    else
        WAYLAND_USER=$(id -un)
        owner=$WAYLAND_USER
    fi
    chmod 0711 "$WAYLAND_DIR"
    mkdir -m 0700 "$user_dir" "$user_dir/run" "$user_dir/home" || return 1
    chown -R "$owner:" "$user_dir" || return 1

    local run=$user_dir/run
    WAYLAND_AS_USER=(setpriv)
    ((EUID == 0)) && WAYLAND_AS_USER+=(--reuid="$owner" --regid="$owner" --init-groups)
    # Nothing of the shell's environment (an outer X or Wayland session, a
    # disabled accessibility bridge) comes in; should the test shell be
    # killed, everything started here ends with it.
    WAYLAND_AS_USER+=(--reset-env --pdeathsig TERM
        env HOME="$user_dir/home" XDG_CACHE_HOME="$user_dir/home/cache"
        XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
        SWAYSOCK="$run/sway.sock" WAYLAND_DISPLAY=wayland-1)
    # sway takes the first free socket from wayland-1 on, and the runtime
    # folder is the session's alone.

    # The key that closes a window is that of sway's own configuration.
    cat >"$WAYLAND_DIR/sway.conf" <<EOF
xwayland disable
output HEADLESS-1 resolution ${size} position 0 0
bindsym Mod4+Shift+q kill
EOF
    chmod 0644 "$WAYLAND_DIR/sway.conf"
}

# wayland_run COMMAND...: runs COMMAND as the session's user, in the session.
wayland_run() {
    "${WAYLAND_AS_USER[@]}" "$@"
}

# wayland_launch OUT ERR COMMAND...: launch, as the session's user. The pid
# in $! is COMMAND's own: setpriv and env replace themselves with it.
wayland_launch() {
    local out=$1 err=$2
    shift 2
    launch "$out" "$err" "${WAYLAND_AS_USER[@]}" "$@"
}

# wayland_fail_start WHAT PID LOG: says that WHAT did not start, with its log.
wayland_fail_start() {
    e2e_log "$1 did not start; its log:"
    cat "$3" >&2
    stop_process "$2"
    return 1
}

wayland_start_bus() {
    local address=$E2E_DIR/bus-address
    # dbus-daemon prints its address once it listens there.
    : >"$address"
    wayland_launch /dev/null "$E2E_DIR/dbus.log" dbus-daemon --session --nofork \
        --address="unix:path=$WAYLAND_DIR/user/run/bus" --print-address=3 3>"$address"
    WAYLAND_BUS_PID=$!
    poll 10 test -s "$address" \
        || wayland_fail_start "The D-Bus session" "$WAYLAND_BUS_PID" "$E2E_DIR/dbus.log" \
        || return 1
    # The accessibility bus and registry are up before any program starts (see
    # xsession_start_bus), asked through a copy of tree.py the user can read.
    install -m 0755 "$here_wayland_session/tree.py" "$WAYLAND_DIR/tree.py" || return 1
    poll 30 wayland_accessibility_answers \
        || wayland_fail_start "The accessibility bus" "$WAYLAND_BUS_PID" "$E2E_DIR/accessibility.log"
}

wayland_accessibility_answers() {
    wayland_run "$WAYLAND_DIR/tree.py" ready 2>>"$E2E_DIR/accessibility.log"
}

wayland_output_ready() {
    wayland_run swaymsg -t get_outputs 2>/dev/null | jq -e 'any(.[]; .active)' >/dev/null
}

wayland_start_sway() {
    wayland_launch "$E2E_DIR/sway.out" "$E2E_DIR/sway.log" \
        env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        sway --config "$WAYLAND_DIR/sway.conf"
    WAYLAND_SWAY_PID=$!
    poll 15 wayland_output_ready \
        || wayland_fail_start sway "$WAYLAND_SWAY_PID" "$E2E_DIR/sway.log"
}

wayland_has_keyboard() {
    wayland_run swaymsg -t get_inputs 2>/dev/null | jq -e 'any(.[]; .type == "keyboard")' >/dev/null
}

# A headless seat has no keyboard: the first key sent would make one and be
# lost. A wtype that sleeps keeps its virtual keyboard there all along.
wayland_start_keyboard() {
    wayland_launch /dev/null "$E2E_DIR/keyboard.log" wtype -s 3600000
    WAYLAND_KEEPER_PID=$!
    poll 10 wayland_has_keyboard \
        || wayland_fail_start "The virtual keyboard" "$WAYLAND_KEEPER_PID" "$E2E_DIR/keyboard.log"
}

# The processes that run in the session: those started here and those the
# buses started for them (the accessibility bus, say), which are no children
# of ours. Each has the session's runtime folder in its environment.
wayland_session_pids() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        grep -qzxF "XDG_RUNTIME_DIR=$WAYLAND_DIR/user/run" "$environ" 2>/dev/null && echo "$pid"
    done
}

wayland_session_empty() {
    [[ -z $(wayland_session_pids) ]]
}

# wayland_stop: ends the session: the keyboard, sway, the D-Bus session and
# whatever the bus started, and removes its folder; returns 1 if a process of
# the session was left.
wayland_stop() {
    local pid left=0
    stop_process "$WAYLAND_KEEPER_PID"
    stop_process "$WAYLAND_SWAY_PID"
    stop_process "$WAYLAND_BUS_PID"
    WAYLAND_KEEPER_PID=""
    WAYLAND_SWAY_PID=""
    WAYLAND_BUS_PID=""
    [[ -n $WAYLAND_DIR && -d $WAYLAND_DIR ]] || return 0
    # What the bus started ends once the bus has gone.
    if ! poll 3 wayland_session_empty; then
        left=1
        for pid in $(wayland_session_pids); do
            kill -TERM "$pid" 2>/dev/null
        done
        poll 2 wayland_session_empty
    fi
    rm -rf -- "$WAYLAND_DIR"
    WAYLAND_DIR=""
    return "$left"
}

# ----------------------------------------------------------------------------
# windows, as sway sees them
# ----------------------------------------------------------------------------

# wayland_windows: every window sway manages, one "APP_ID<tab>TITLE" line
# each.
wayland_windows() {
    wayland_run swaymsg -t get_tree | jq -r '.. | objects | select(.pid?) | "\(.app_id)\t\(.name)"'
}

# wayland_window APP_ID TITLE: sway's record of that window, as JSON; fails
# if there is none.
wayland_window() {
    wayland_run swaymsg -t get_tree \
        | jq -ce --arg app "$1" --arg title "$2" \
            'first(.. | objects | select(.pid? and .app_id == $app and .name == $title))'
}

# wayland_window_field APP_ID TITLE FILTER: a jq FILTER on the window's record.
wayland_window_field() {
    local record
    record=$(wayland_window "$1" "$2") || return 1
    jq -r "$3" <<<"$record"
}

# wayland_window_room APP_ID TITLE: "X Y WIDTH HEIGHT" of the room sway gives
# the window on the screen, inside its frame. sway's record has no size the
# program took: a window that keeps a smaller size than the room is drawn in
# the middle of it.
wayland_window_room() {
    wayland_window_field "$1" "$2" \
        '"\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height)"'
}

# wayland_window_frame APP_ID TITLE: "X Y WIDTH HEIGHT" of the window with
# sway's frame, the title bar above it included.
wayland_window_frame() {
    wayland_window_field "$1" "$2" \
        '"\(.rect.x) \(.rect.y - .deco_rect.height) \(.rect.width) \(.rect.height + .deco_rect.height)"'
}

# sway leaves the screen where no window draws in this grey.
WAYLAND_EMPTY_COLOUR='#3F3F3F'

# wayland_capture APP_ID TITLE FILE [frame]: saves what the program draws of
# the window as FILE; with "frame", the whole room and sway's frame around
# it.
wayland_capture() {
    local app=$1 title=$2 file=$3 frame=${4:-} x y w h drawn
    if [[ $frame == frame ]]; then
        read -r x y w h <<<"$(wayland_window_frame "$app" "$title")"
    else
        read -r x y w h <<<"$(wayland_window_room "$app" "$title")"
    fi
    [[ -n $h ]] || return 1
    wayland_run grim -g "$x,$y ${w}x$h" - >"$file" || return 1
    [[ $frame == frame ]] && return 0
    # Bordered with the empty grey, the picture trims to what was drawn.
    drawn=$(convert "$file" -bordercolor "$WAYLAND_EMPTY_COLOUR" -border 1 -fuzz 1% -trim \
        -format '%wx%h%O' info:) || return 1
    [[ $drawn =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
    convert "$file" -crop "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}+$((BASH_REMATCH[3] - 1))+$((BASH_REMATCH[4] - 1))" \
        +repage "$file"
}

# wayland_drawn_size APP_ID TITLE: WIDTHxHEIGHT of what the program draws of
# the window.
wayland_drawn_size() {
    local shot=$E2E_DIR/drawn-$BASHPID.png
    wayland_capture "$1" "$2" "$shot" && identify -format '%wx%h' "$shot"
}

wayland_has_window() {
    wayland_window "$1" "$2" >/dev/null
}

wayland_no_window() {
    ! wayland_has_window "$1" "$2"
}

# wayland_wait_for_window APP_ID TITLE SECONDS
wayland_wait_for_window() {
    poll "$3" wayland_has_window "$1" "$2"
}

# wayland_wait_for_no_window APP_ID TITLE SECONDS
wayland_wait_for_no_window() {
    poll "$3" wayland_no_window "$1" "$2"
}

# wayland_command APP_ID TITLE COMMAND...: a sway command for that window,
# such as "resize set 300 200" or "kill".
wayland_command() {
    local app=$1 title=$2
    shift 2
    wayland_run swaymsg "[app_id=\"^${app//./\\.}\$\" title=\"^${title}\$\"]" "$@" >/dev/null
}

# ----------------------------------------------------------------------------
# the keyboard
# ----------------------------------------------------------------------------

# wayland_keys ARG...: wtype ARG... (keys -k, text, modifiers -M/-m). GTK
# leaves out the highest key code of the keymap wtype makes for each call,
# that of the last new key: a harmless F35 comes last.
wayland_keys() {
    wayland_run wtype "$@" -k F35
}
