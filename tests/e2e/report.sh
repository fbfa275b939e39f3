# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# The checks of the test scripts and their report, in the Test Anything
# Protocol's words.

# Each check prints "ok - NAME" or "not ok - NAME"; e2e_finish prints the
# closing "N passed, N failed" line.
e2e_passed=0
e2e_failed=0

pass() {
    e2e_passed=$((e2e_passed + 1))
    echo "ok - $*"
}

fail() {
    e2e_failed=$((e2e_failed + 1))
    echo "not ok - $*"
}

# check NAME COMMAND...: passes if COMMAND succeeds.
check() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
    if [[ $2 == "$3" ]]; then
        pass "$1"
    else
        fail "$1: expected '$2', got '$3'"
    fi
}

# e2e_finish: the closing line; returns non-zero if any check failed or none
# ran.
e2e_finish() {
    echo "$e2e_passed passed, $e2e_failed failed"
    ((e2e_failed == 0 && e2e_passed > 0))
}

# skip REASON: the whole script cannot run here; CTest counts it as skipped.
skip() {
    echo "SKIP: $*"
    exit 77
}

# bail_out REASON: the script cannot go on.
bail_out() {
    echo "Bail out! $*"
    exit 1
}

# show_file LABEL FILE: FILE's lines as comments, if it has any.
show_file() {
    [[ -s $2 ]] || return 0
    echo "# $1:"
    sed 's/^/#   /' "$2"
}


# Output that means the program or the toolkit went wrong underneath, even
# when the window looks fine.
stderr_is_clean() {
    ! grep -Eiq 'critical|assert|error|segmentation|warning' "$1"
}
