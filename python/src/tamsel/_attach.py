"""What to say when the library does not answer.

The five calls cannot say why: a library that could not attach to the capture
area answers every call as if its lock were taken. So, as tamsel-monitor does,
the report looks at the area's objects itself. It does not know which names
the loaded copy uses (a test copy's carry a tag), so on Linux it lists every
Tamsel object of this user in /dev/shm with what the library would refuse.
"""

from __future__ import annotations

import glob
import os
import stat
import sys
from typing import List

AREA_BYTES = 262144


def _problem(path: str, info: os.stat_result, is_area: bool) -> str:
    if not stat.S_ISREG(info.st_mode):
        return "it is not a plain file"
    if info.st_uid != os.geteuid():
        return f"it belongs to uid {info.st_uid}, not to you (uid {os.geteuid()})"
    if info.st_mode & 0o077:
        return f"its mode {info.st_mode & 0o7777:04o} lets others open it"
    if is_area and info.st_size != AREA_BYTES:
        return f"it is {info.st_size} bytes, not the area's {AREA_BYTES}"
    return ""


def _linux_objects() -> List[str]:
    uid = os.geteuid()
    lines = []
    paths = sorted(
        set(glob.glob(f"/dev/shm/tamsel-*mem-map-file*.{uid}") + glob.glob(f"/dev/shm/Tamsel-*mutex.{uid}"))
    )
    for path in paths:
        try:
            info = os.lstat(path)
        except OSError as error:
            lines.append(f"  {path}: cannot be looked at: {error.strerror}")
            continue
        is_area = path.endswith(f"mem-map-file.{uid}")
        problem = _problem(path, info, is_area)
        lines.append(
            f"  {path}: owner uid {info.st_uid}, mode {info.st_mode & 0o7777:04o}, {info.st_size} bytes"
            + (f": refused, {problem}" if problem else "")
        )
    return lines


def not_answering_report(library_path: str) -> str:
    """The message for a library that loaded but did not answer a take."""
    head = (
        f"the Tamsel library {library_path} is loaded but does not answer: it is not attached to the "
        "capture area, or a process holds the area's lock and does not let go"
    )
    if sys.platform != "linux":
        return (
            head + ". A program running as administrator may have made the area's objects with its default "
            "security, which lets you only read them: tamsel-monitor names the object it cannot use and why. "
            "What to do: end that program, or the process that holds the lock (stopped in a debugger?), "
            "then start again."
        )
    objects = _linux_objects()
    found = "\n".join(objects) if objects else "  no Tamsel objects of yours in /dev/shm"
    return (
        f"{head}. The capture areas' objects:\n{found}\n"
        "What to do: the library trusts only objects that you alone can open; once no Tamsel process runs, "
        "remove a refused one (rm PATH), or have its owner or root remove it. A process may hold the lock "
        "(stopped in a debugger?): find it with fuser on the paths above. Then start again."
    )
