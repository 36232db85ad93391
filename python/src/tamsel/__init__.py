"""Tamsel from Python: log CCP and XCP traffic, and watch it while it flows.

Producers hand every packet they send or receive to `log` (and free text to
`comment`); a consumer switches capture on with `Capture` and takes the
records out in order::

    import tamsel

    tamsel.comment("flash: erase")
    tamsel.log(tamsel.TrafficType.XcpFromMaster, bytes([0xFF, 0x00]))

    with tamsel.Capture(daq=True) as cap:
        for record in cap.records(timeout=1.0):
            print(record.line())

A capture that tamsel-monitor wrote, jsonl or pcapng, reads back into the
same records (`read`), and `python3 -m tamsel report` (`tamsel-report`)
makes an interactive HTML report of one.

The package calls the Tamsel library through ctypes: `TAMSEL_LIBRARY` if
set, else the system's libtamsel.so.0 (tamsel.dll on Windows). It is loaded on
first use; `load()` loads it at once, to fail early.
"""

from ._capture import MAX_STORED, RECORD_OVERHEAD, Capture
from ._daq import Signal
from ._errors import CaptureFileError
from ._library import LIBRARY_VARIABLE, LibraryError, load
from ._pairing import pair
from ._producer import MAX_COMMENT_BYTES, MAX_PAYLOAD, comment, log
from ._reader import CaptureFile, read
from ._record import Record, TrafficType

__version__ = "0.2.0"

# Shown as tamsel.X in reprs and tracebacks, where users meet them.
for _public in (Capture, CaptureFile, CaptureFileError, LibraryError, Record, Signal, TrafficType):
    _public.__module__ = __name__
del _public

__all__ = [
    "Capture",
    "CaptureFile",
    "CaptureFileError",
    "LIBRARY_VARIABLE",
    "LibraryError",
    "MAX_COMMENT_BYTES",
    "MAX_PAYLOAD",
    "MAX_STORED",
    "RECORD_OVERHEAD",
    "Record",
    "Signal",
    "TrafficType",
    "comment",
    "load",
    "log",
    "pair",
    "read",
    "__version__",
]
