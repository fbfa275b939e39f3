# SPDX-License-Identifier: MIT
# shellcheck shell=bash
#
# The system's time zone changed under a running clock, the way the system
# changes it, without touching the machine's own: in a mount namespace of the
# test's own, /etc and the zone files are overlaid with folders of the test's.
#
# Source it first thing and call zones_own_mounts "$0" "$@": the script runs
# again in a namespace of its own where it can (as root, or as a user with
# user namespaces). Then zones_apart DIR before the first change.

zoneinfo=/usr/share/zoneinfo
# The zones as they were before any change, set by zones_apart: the times
# expected are reckoned in these.
zones=""

# zones_own_mounts SCRIPT ARG...: runs the script again in a mount namespace
# of its own, where it can; otherwise goes on, and zones_apart will fail.
zones_own_mounts() {
    [[ -z ${NOKSU_OUTER_MOUNTS:-} ]] || return 0
    NOKSU_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt)
    export NOKSU_OUTER_MOUNTS
    if unshare --mount --propagation private true 2>/dev/null; then
        exec unshare --mount --propagation private bash "$@"
    fi
    # In a chroot the root is no mount point, so its mounts cannot be made
    # private; they are left as they are where a mount made in a namespace
    # of its own is seen to stay there.
    if zones_mounts_stay_apart; then
        exec unshare --mount --propagation unchanged bash "$@"
    fi
    # A user's namespace never passes its mounts on.
    if unshare --user --map-root-user --mount true 2>/dev/null; then
        exec unshare --user --map-root-user --mount bash "$@"
    fi
}

# zones_mounts_stay_apart: a mount made in a new namespace, on the file
# system that holds /etc and the zones, is not seen outside it.
zones_mounts_stay_apart() {
    local probe status=0
    probe=$(mktemp -d) || return 1
    [[ $(stat -c %m /etc) == "$(stat -c %m "$zoneinfo")" \
        && $(stat -c %m /etc) == "$(stat -c %m "$probe")" ]] \
        && unshare --mount --propagation unchanged mount -t tmpfs noksu-probe "$probe" 2>/dev/null \
        || status=1
    if mountpoint -q "$probe"; then
        umount "$probe"
        status=1
    fi
    rmdir "$probe"
    return "$status"
}

# zones_overlay DIR WORK: from now on, changes to DIR stay in this namespace.
zones_overlay() {
    local layer=$2/overlay${1//\//-}
    mkdir -p "$layer/upper" "$layer/work" \
        && mount -t overlay overlay -o "lowerdir=$1,upperdir=$layer/upper,workdir=$layer/work" "$1"
}

# zones_apart WORK: makes the zone changeable here, apart from the machine's,
# with the test's layers in the folder WORK; fails where that cannot be.
zones_apart() {
    [[ -n ${NOKSU_OUTER_MOUNTS:-} && $(readlink /proc/self/ns/mnt) != "$NOKSU_OUTER_MOUNTS" ]] \
        || return 1
    zones=$1/zones
    cp -r "$zoneinfo" "$zones" && zones_overlay /etc "$1" && zones_overlay "$zoneinfo" "$1"
}

# zones_restore: the machine's zone again, for whatever the test does next.
zones_restore() {
    umount /etc "$zoneinfo"
}

# The ways the system changes the zone, each one atomic step, as timedatectl
# and dpkg take it.

# link_zone NAME: /etc/localtime pointed at another zone.
link_zone() {
    ln -s "../usr/share/zoneinfo/$1" /etc/.localtime.new && mv -T /etc/.localtime.new /etc/localtime
}

# copy_zone NAME: /etc/localtime a copy of another zone's file.
copy_zone() {
    cp "$zoneinfo/$1" /etc/.localtime.new && mv -T /etc/.localtime.new /etc/localtime
}

# update_zone NAME RULES: the zone file of NAME replaced with new rules, as a
# tzdata update installs it (here, another zone's).
update_zone() {
    cp "$zoneinfo/$2" "$zoneinfo/$1.dpkg-new" && mv -T "$zoneinfo/$1.dpkg-new" "$zoneinfo/$1"
}

# rewrite_zone NAME RULES: the same, written into the file that is there.
rewrite_zone() {
    cat "$zoneinfo/$2" >"$zoneinfo/$1"
}
