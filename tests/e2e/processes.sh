# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# Processes of an end-to-end run and waiting on conditions: a private work
# folder, programs started in the background and ended when the shell that
# sourced this file exits, and polls with deadlines. Needs bash 5
# (EPOCHREALTIME). The functions also work under set -e.

# shellcheck disable=SC2034 # the state below is for the sourcing script too
# The run's own folder (e2e_workdir), removed at exit.
E2E_DIR=""
# Programs started in the background, ended at exit if they are still running.
E2E_PIDS=()
# What the sessions stop at exit, after the programs: one command each.
E2E_CLEANUPS=()
# Set by wait_for_exit.
EXIT_STATUS=""

e2e_log() {
    printf '%s\n' "$*" >&2
}

# Microseconds since the epoch, for deadlines finer than a second.
now_us() {
    local now=${EPOCHREALTIME/[.,]/}
    printf '%s\n' "$((10#$now))"
}

# poll SECONDS COMMAND...: runs COMMAND every tenth of a second until
# it succeeds (returns 0) or SECONDS have passed (returns 1).
poll() {
    local seconds=$1
    shift
    local deadline=$(( $(now_us) + seconds * 1000000 ))
    while true; do
        "$@" && return 0
        (( $(now_us) >= deadline )) && return 1
        sleep 0.1
    done
}

# e2e_workdir: makes E2E_DIR, once, and installs the clean-up as the shell's
# EXIT trap.
e2e_workdir() {
    [[ -n $E2E_DIR ]] && return 0
    E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/noksu-e2e.XXXXXX") || return 1
    trap e2e_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

e2e_cleanup() {
    local pid cleanup
    for pid in "${E2E_PIDS[@]}"; do
        stop_process "$pid"
    done
    E2E_PIDS=()
    for cleanup in "${E2E_CLEANUPS[@]}"; do
        $cleanup
    done
    E2E_CLEANUPS=()
    if [[ -n $E2E_DIR && -d $E2E_DIR ]]; then
        rm -rf -- "$E2E_DIR"
    fi
    E2E_DIR=""
}

# stop_process PID: TERM, then KILL if it is still there after two
# seconds. PID must be a child of this shell.
stop_process() {
    local pid=$1
    [[ -n $pid ]] || return 0
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null
        poll 2 process_gone "$pid" || kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null || true
    forget_process "$pid"
    return 0
}

# forget_process PID: once a process has been waited for, its pid may be
# given to another one: it is no longer ours to end.
forget_process() {
    local kept=() other
    for other in "${E2E_PIDS[@]}"; do
        [[ $other == "$1" ]] || kept+=("$other")
    done
    E2E_PIDS=("${kept[@]}")
}

running() {
    kill -0 "$1" 2>/dev/null
}

process_gone() {
    ! running "$1"
}

# launch OUT ERR COMMAND...: starts COMMAND in the background with its
# output in the files OUT and ERR, to be ended at exit. Its pid is in $!
# afterwards, as for any background job.
launch() {
    local out=$1 err=$2
    shift 2
    "$@" </dev/null >"$out" 2>"$err" &
    E2E_PIDS+=("$!")
}

# wait_for_exit PID SECONDS: returns 0 once the background job PID has
# ended, with its exit status in EXIT_STATUS; 1 if it is still
# running after SECONDS.
wait_for_exit() {
    local pid=$1 seconds=$2
    EXIT_STATUS=""
    poll "$seconds" process_gone "$pid" || return 1
    local status=0
    wait "$pid" || status=$?
    EXIT_STATUS=$status
    forget_process "$pid"
    return 0
}

# have_tools TOOL...: every TOOL is a command here; says which are missing.
have_tools() {
    local tool missing=()
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if ((${#missing[@]})); then
        e2e_log "missing tools: ${missing[*]} (scripts/run-tests installs them)"
        return 1
    fi
}
