"""The capture area's clock, read from Python: the system's millisecond tick,
unsigned 32 bits, the same count the library stamps records with
(CLOCK_BOOTTIME on Linux, GetTickCount on Windows)."""

from __future__ import annotations

import sys
import time
from typing import Callable


def _tick_function() -> Callable[[], int]:
    if sys.platform == "win32":
        import ctypes

        get_tick_count = ctypes.windll.kernel32.GetTickCount
        get_tick_count.argtypes = ()
        get_tick_count.restype = ctypes.c_uint32
        return lambda: int(get_tick_count())
    clock = getattr(time, "CLOCK_BOOTTIME", time.CLOCK_MONOTONIC)
    return lambda: (time.clock_gettime_ns(clock) // 1_000_000) & 0xFFFFFFFF


tick = _tick_function()
tick.__doc__ = "The library's millisecond tick now, modulo 2**32."


def since(earlier: int, later: int) -> int:
    """Milliseconds from one tick to a later one, signed, modulo 2**32 (as the monitor takes them)."""
    difference = (later - earlier) & 0xFFFFFFFF
    return difference - 0x100000000 if difference & 0x80000000 else difference
