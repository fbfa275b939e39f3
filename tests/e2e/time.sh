#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# End-to-end: the time the clock shows, read from its accessibility tree (and
# from the screen where the clock is held up and cannot answer), against the
# clock of the system it runs on: as it is, held up, and moved with
# libfaketime past midnight, back and forth, and through the night a daylight
# saving time ends; and against the system's time zone changed under it in
# every way a system changes it.
#
# The zone is changed in a mount namespace of the script's own (zones.sh):
# the machine's own zone is never touched. That takes root, or a user
# namespace.
#
# Usage: time.sh PATH/TO/noksu
#
# Prints "ok - ..." / "not ok - ..." for each check and a closing
# "N passed, N failed" line; exits non-zero if any check failed.

set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=zones.sh
source "$here/zones.sh"
zones_own_mounts "$0" "$@"
# shellcheck source=e2e.sh
source "$here/e2e.sh"

e2e_begin "$@"
work=$E2E_DIR

# ----------------------------------------------------------------------------
# watching the clock
# ----------------------------------------------------------------------------

# record SECONDS: reads the time the clock shows from its accessibility tree,
# one reading after another, for SECONDS (tenths allowed), into
# $work/readings, one "BEFORE AFTER TEXT" line each: the real time just before
# and after the reading (microseconds since the epoch) and the time read.
record() {
    local end
    end=$(($(now_us) + $(awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }')))
    : >"$work/readings"
    while (($(now_us) < end)); do
        clock_read_time >>"$work/readings" || break
    done
}

readings() {
    cat "$work/readings"
}

# expect_readings_match NAME [EARLIER SINCE [WITHIN]]: every recorded reading
# is the time within a second. With EARLIER, a command that takes a reading
# ("BEFORE AFTER TEXT"), the readings may be what EARLIER accepts until the
# first one is the time, which must come within WITHIN milliseconds (a second
# unless given) of SINCE (microseconds since the epoch). Sets first_current
# to when the first reading that is the time was taken.
expect_readings_match() {
    local name=$1 earlier=${2:-} since=${3:-} within=${4:-1000} before after text
    local wrong=() count=0 first=""
    while read -r before after text; do
        count=$((count + 1))
        if clock_time_matches "$before" "$after" "$text"; then
            [[ -n $first ]] || first=$before
        elif [[ -z $first && -n $earlier ]] && "$earlier" "$before" "$after" "$text"; then
            continue
        else
            wrong+=("read $text, expected $(clock_expected "$before" "$after")")
        fi
    done < <(readings)
    first_current=$first
    if ((count == 0 || ${#wrong[@]} > 0)); then
        fail "$name: ${#wrong[@]} of $count readings wrong: ${wrong[*]:0:5}"
    elif [[ -z $earlier ]]; then
        pass "$name ($count readings)"
    elif [[ -z $first ]]; then
        fail "$name: none of $count readings is the time"
    elif ((first - since > within * 1000)); then
        fail "$name: the time shows only $(((first - since) / 1000)) ms later"
    else
        pass "$name ($count readings; the time shows $(((first - since) / 1000)) ms later)"
    fi
}

# For expect_readings_match: the time left on a clock held up.
is_stale() {
    [[ $3 == "$stale" ]]
}

# For expect_readings_match: the time on the clock before it was set.
on_old_clock() {
    CLOCK_TIME_OFFSET=$old_offset clock_time_matches "$@"
}

# times_since MICROSECONDS: how many times the readings taken since then
# found.
times_since() {
    readings | awk -v since="${1:-0}" '$1 >= since { print $3 }' | uniq | wc -l
}

# shown_times: the times the recorded readings found, one a line, each once
# in the order shown.
shown_times() {
    readings | awk '{ print $3 }' | uniq
}

# expect_shown_in_turn NAME TIME...: the clock showed these times one right
# after the other.
expect_shown_in_turn() {
    local name=$1
    shift
    local wanted shown
    wanted=$(printf '%s\n' "$@")
    shown=$(shown_times)
    if [[ $'\n'$shown$'\n' == *$'\n'$wanted$'\n'* ]]; then
        pass "$name"
    else
        fail "$name: shown in turn: $(xargs <<<"$shown")"
    fi
}

# ----------------------------------------------------------------------------
# the clock as it is
# ----------------------------------------------------------------------------

if start_clock real; then
    record 2.5
    expect_readings_match "the time shown is the system's, within a second, for 2.5 seconds"
    check "the time shown goes on" test "$(shown_times | wc -l)" -ge 2

    # Held up: no tick comes while the process is stopped, and the first one
    # after it goes on shows the time as it is then, not the next second of
    # those it missed.
    stopped=$(now_us)
    kill -STOP "$clock_pid"
    sleep 3
    # The tree cannot be asked: the program answers nothing while it is held.
    read -r _ _ stale <<<"$(clock_read_screen)"
    if clock_time_matches "$stopped" "$stopped" "$stale"; then
        pass "a clock held up shows the time it was stopped at ($stale)"
    else
        fail "a clock held up shows $stale, not the time it was stopped at, $(clock_expected "$stopped" "$stopped")"
    fi
    kill -CONT "$clock_pid"
    resumed=$(now_us)
    record 1.5
    expect_readings_match "after 3 s held up the clock shows the time at once, and nothing in between" \
        is_stale "$resumed"

    clock_choose Sulje
    expect_exit "closed after the clock was held up"
fi

# ----------------------------------------------------------------------------
# the system's time zone changed under the clock
# ----------------------------------------------------------------------------

# For expect_readings_match: the time in the zone before the change.
in_old_zone() {
    CLOCK_TZ=$old_zone clock_time_matches "$@"
}

# change_zone NAME SHOWN COMMAND...: changes the system's zone with COMMAND;
# the clock shows the next second in the zone SHOWN: from the first tick of
# that second on, within a second and a half at most.
change_zone() {
    local name=$1 shown=$2 changed
    shift 2
    old_zone=$CLOCK_TZ
    changed=$(now_us)
    if ! "$@"; then
        fail "$name: the zone could not be changed: $*"
        return 1
    fi
    CLOCK_TZ=$zones/$shown
    record 2.5
    expect_readings_match "$name: the next second is shown in the new zone" \
        in_old_zone "$changed" 1500
}

# Each change: what it is, the zone then shown, and the change.
zone_changes=(
    "pointed at a zone hours away|Asia/Tokyo|link_zone Asia/Tokyo"
    "pointed back|Etc/UTC|link_zone Etc/UTC"
    "a copy of a zone half an hour off|America/St_Johns|copy_zone America/St_Johns"
    "pointed at a zone another hour away|Europe/Helsinki|link_zone Europe/Helsinki"
    "its zone file updated|Asia/Kolkata|update_zone Europe/Helsinki Asia/Kolkata"
    "its zone file written over|Pacific/Chatham|rewrite_zone Europe/Helsinki Pacific/Chatham"
)

# The changes one after the other under one clock, from UTC.
watch_zone_changes() {
    link_zone Etc/UTC && CLOCK_TZ=$zones/Etc/UTC && start_clock zone env -u TZ || return 1
    expect_time "in UTC the time shown is the system's"
    for case in "${zone_changes[@]}"; do
        IFS='|' read -r name shown command <<<"$case"
        # shellcheck disable=SC2086 # the command and its arguments
        change_zone "/etc/localtime $name" "$shown" $command
    done
    clock_choose Sulje
    expect_exit "closed after the changes of zone"
}

# With TZ set, TZ rules: the system's zone changes nothing.
watch_zone_change_under_tz() {
    link_zone Etc/UTC && CLOCK_TZ=$zones/Europe/Paris \
        && start_clock zone-tz env TZ=Europe/Paris || return 1
    expect_time "with TZ set the time shown is in its zone"
    link_zone Asia/Tokyo
    record 2.5
    expect_readings_match "with TZ set a change of the system's zone changes nothing"
    clock_choose Sulje
    expect_exit "with TZ set: closed"
}

CLOCK_TIME_OFFSET=0
if zones_apart "$work"; then
    watch_zone_changes
    watch_zone_change_under_tz
    zones_restore
else
    fail "the system's zone cannot be changed apart from the machine's: no mount namespace of our own"
fi
CLOCK_TZ=""

# ----------------------------------------------------------------------------
# the clock moved with libfaketime
# ----------------------------------------------------------------------------

if ! mapfile -t faketime < <(e2e_faketime_env) || ((${#faketime[@]} == 0)); then
    fail "libfaketime is not installed (scripts/run-tests installs it)"
    e2e_finish
    exit
fi

# The clock's time is the real one moved by the number of seconds in this
# file, which libfaketime reads at every look at the clock. The monotonic
# clock, which paces GLib's timers, is left as it is: setting the system's
# clock never moves it. (Moved back with the rest, it would hold the timer
# up until it had caught up again: an hour without a tick.)
faked=$work/faked-offset

# set_clock TZ 'YYYY-MM-DD HH:MM:SS': from now on the clock's time runs from
# that local time in the time zone TZ.
set_clock() {
    local zone=$1 at
    at=$(TZ=$zone date -d "$2" +%s) || return 1
    CLOCK_TIME_OFFSET=$((at - $(date +%s)))
    CLOCK_TZ=$zone
    printf '%+d\n' "$CLOCK_TIME_OFFSET" >"$faked.new"
    mv "$faked.new" "$faked"
}

# start_faked NAME TZ 'YYYY-MM-DD HH:MM:SS': the clock started in the time
# zone TZ, and set to that local time once its window is up: however long the
# start takes, what comes next is there to watch. Until the clock shows the
# time it was set to, it may show the time it started at (on_old_clock),
# for up to a second from set_at.
start_faked() {
    set_clock "$2" "$3" || return 1
    start_clock "$1" env TZ="$2" FAKETIME_TIMESTAMP_FILE="$faked" FAKETIME_NO_CACHE=1 \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "${faketime[@]}" || return 1
    old_offset=$CLOCK_TIME_OFFSET
    set_at=$(now_us)
    set_clock "$2" "$3"
}

# Past midnight, and past the last second of a year. The watching starts as
# soon as the clock is set, two seconds before: on a busy machine starting the
# clock can take longer than a second.
if start_faked midnight UTC '2026-12-31 23:59:57'; then
    record 4
    expect_readings_match "from 23:59:57 for 4 seconds the time shown is the clock's" \
        on_old_clock "$set_at"
    expect_shown_in_turn "the time shown goes from 23:59:59 to 00:00:00" 23:59:59 00:00:00
    clock_choose Sulje
    expect_exit "closed after midnight"
fi

# The clock set back or forward while the program runs: the time shown
# follows within a second and goes on from there. Each case: where the clock starts, where
# it is set.
set_cases=(
    "back an hour and more|2026-12-11 10:00:05|2026-12-11 08:58:50"
    "back a few seconds, across a minute|2026-06-15 12:00:01|2026-06-15 11:59:58"
    "forward some hours|2026-12-11 10:00:05|2026-12-11 15:30:00"
    "forward a few seconds, across a minute|2026-06-15 11:59:55|2026-06-15 12:00:03"
)
for case in "${set_cases[@]}"; do
    IFS='|' read -r name from to <<<"$case"
    start_faked "set-${name//[^a-z]/-}" UTC "$from" || continue
    if ! poll 2 clock_shows_the_time; then
        fail "set $name: the clock does not show the time it was set to, $from"
    fi
    expect_time "set $name: before, the time shown is the clock's"
    old_offset=$CLOCK_TIME_OFFSET
    set_at=$(now_us)
    set_clock UTC "$to"
    record 2
    expect_readings_match "set $name: the time shown follows within a second" on_old_clock "$set_at"
    check "set $name: the time shown goes on" test "$(times_since "$first_current")" -ge 2
    clock_choose Sulje
    expect_exit "set $name: closed"
done

# Daylight saving time ends in Finland on the last Sunday of October at
# 04:00 summer time, when the clocks go back to 03:00: 03:00:00 follows
# 03:59:59.
if start_faked fall-back Europe/Helsinki '2026-10-25 03:59:57 EEST'; then
    record 4
    expect_readings_match "in Helsinki from 03:59:57 summer time for 4 seconds the time shown is the clock's" \
        on_old_clock "$set_at"
    expect_shown_in_turn "when summer time ends the time shown goes from 03:59:59 back to 03:00:00" \
        03:59:59 03:00:00
    clock_choose Sulje
    expect_exit "closed after summer time"
fi

e2e_finish
