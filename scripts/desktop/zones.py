# SPDX-License-Identifier: MIT
"""The system's time zone changed under a running program, the way the
system changes it, without touching the machine's own: the program runs in
a mount namespace of its own, with copies of /etc and the zone files bound
over the machine's, and the copies are changed."""

import functools
import os
import subprocess
import tempfile
from pathlib import Path

ZONEINFO = Path("/usr/share/zoneinfo")
# Run by the wrapper in the new namespace; $0 is the folder of the copies.
OWN_ZONE = ('mount --bind "$0/etc" /etc && mount --bind "$0/zoneinfo" /usr/share/zoneinfo '
            '&& exec "$@"')


def _works(command):
    return subprocess.run(command, capture_output=True).returncode == 0


def _mount_point(path):
    return subprocess.run(["stat", "-c", "%m", str(path)], capture_output=True,
                          text=True).stdout.strip()


def _mounts_stay_apart():
    """Whether a mount made in a new mount namespace that leaves the
    machine's mounts as they are stays in it: tried with a probe on the
    same mount as /etc and the zone files."""
    probe = Path(tempfile.mkdtemp())
    try:
        if len({_mount_point(p) for p in ("/etc", ZONEINFO, probe)}) != 1:
            return False
        if not _works(["unshare", "--mount", "--propagation", "unchanged",
                       "mount", "-t", "tmpfs", "noksu-probe", str(probe)]):
            return False
        if os.path.ismount(probe):
            subprocess.run(["umount", str(probe)])
            return False
        return True
    finally:
        probe.rmdir()


@functools.lru_cache(maxsize=None)
def own_mounts():
    """The command that runs a program in a mount namespace of its own
    whose mounts the machine never sees, or None where there is none.
    Where the root is a mount point, its mounts are made private. In a
    chroot it is none, and its mounts cannot be made private; they are left
    as they are where a mount made in a namespace of its own is seen to stay
    there. Else a user's namespace, which never passes its mounts on."""
    for command, usable in [
        (["unshare", "--mount", "--propagation", "private"], None),
        (["unshare", "--mount", "--propagation", "unchanged"], _mounts_stay_apart),
        (["unshare", "--user", "--map-root-user", "--mount"], None),
    ]:
        if usable is None and _works([*command, "true"]) or usable is not None and usable():
            return command
    return None


def namespace_problem():
    """Why a program cannot have a mount namespace of its own here, or None
    if it can."""
    if own_mounts() is not None:
        return None
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    return probe.stderr.strip() or "unshare failed"


class PrivateZone:
    """The system's time zone as a program started under wrapper() sees
    it, in copies kept in folder: changed there, each change one atomic
    step, as timedatectl takes it."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.etc = self.folder / "etc"
        self.zoneinfo = self.folder / "zoneinfo"
        subprocess.run(["cp", "-a", "/etc", self.etc], check=True)
        subprocess.run(["cp", "-a", ZONEINFO, self.zoneinfo], check=True)

    def wrapper(self):
        """The command a program is started under to see this zone."""
        return [*own_mounts(), "sh", "-c", OWN_ZONE, str(self.folder)]

    def link(self, zone):
        """/etc/localtime pointed at another zone."""
        new = self.etc / ".localtime.new"
        new.symlink_to(f"../usr/share/zoneinfo/{zone}")
        new.replace(self.etc / "localtime")

    def copy(self, zone):
        """/etc/localtime a copy of another zone's file."""
        new = self.etc / ".localtime.new"
        new.write_bytes((self.zoneinfo / zone).read_bytes())
        new.replace(self.etc / "localtime")

    def update(self, zone, rules):
        """The zone's file replaced with new rules (another zone's), as a
        tzdata update installs it."""
        new = self.zoneinfo / f"{zone}.dpkg-new"
        new.write_bytes((self.zoneinfo / rules).read_bytes())
        new.replace(self.zoneinfo / zone)

    def rewrite(self, zone, rules):
        """The same, written into the file that is there."""
        (self.zoneinfo / zone).write_bytes((self.zoneinfo / rules).read_bytes())
