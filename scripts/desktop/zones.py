# SPDX-License-Identifier: MIT
"""The system's time zone changed under a running program, the way the
system changes it, without touching the machine's own: the program runs in
a mount namespace of its own, with copies of /etc and the zone files bound
over the machine's, and the copies are changed."""

import subprocess
from pathlib import Path

ZONEINFO = Path("/usr/share/zoneinfo")
# Run by the wrapper in the new namespace; $0 is the folder of the copies.
OWN_ZONE = ('mount --bind "$0/etc" /etc && mount --bind "$0/zoneinfo" /usr/share/zoneinfo '
            '&& exec "$@"')


def namespace_problem():
    """Why a program cannot have a mount namespace of its own here, or None
    if it can."""
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    return None if probe.returncode == 0 else probe.stderr.strip() or "unshare failed"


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
        return ["unshare", "--mount", "--propagation", "private",
                "sh", "-c", OWN_ZONE, str(self.folder)]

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
