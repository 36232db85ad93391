"""Finding and loading the Tamsel library, and declaring its five calls.

The library is loaded on first use, not at import, so that importing the
package (the pytest plugin does, in every test run) never fails. Once loaded it
stays loaded for the life of the process, as the library itself asks.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from typing import Callable, List, Optional

LIBRARY_VARIABLE = "TAMSEL_LIBRARY"

if sys.platform == "win32":
    SYSTEM_NAME = "tamsel.dll"
else:
    SYSTEM_NAME = "libtamsel.so.0"

_CALLS = ("CaptureOptions", "ClearBuffer", "AddXcpCommand", "AddComment", "GetXcpCommand")


class LibraryError(OSError):
    """The Tamsel library could not be found, loaded or attached.

    The message says where the library was looked for and what to do.
    """


class Library:
    """The loaded library: its path and its five calls, declared for ctypes.

    The calls are plain C (cdecl). Their arguments are declared where ctypes
    needs them to pass the right bytes; the hot calls (`add` and `take`) are
    left without argument conversions, because their callers in this package
    pass exactly the right kinds of values, and each conversion costs time on
    every call.
    """

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self.cdll = cdll
        options = cdll.CaptureOptions
        options.argtypes = (ctypes.c_uint8,) * 4
        options.restype = ctypes.c_uint8
        self.capture_options: Callable[[int, int, int, int], int] = options

        clear = cdll.ClearBuffer
        clear.argtypes = ()
        clear.restype = None
        self.clear_buffer: Callable[[], None] = clear

        # AddXcpCommand(bytes, int, int): a bytes object passes as a pointer to
        # its data; the two integers fit the uint16 and uint8 parameters,
        # which the C calling conventions pass in full-width slots.
        add = cdll.AddXcpCommand
        add.restype = ctypes.c_uint8
        self.add: Callable[[bytes, int, int], int] = add

        comment = cdll.AddComment
        comment.argtypes = (ctypes.c_char_p,)
        comment.restype = ctypes.c_uint8
        self.comment: Callable[[bytes], int] = comment

        # GetXcpCommand(int, buffer, byref, byref, byref) -> int32.
        take = cdll.GetXcpCommand
        take.restype = ctypes.c_int32
        self.take: Callable[..., int] = take


_loaded: Optional[Library] = None
_loading = threading.Lock()


def _bits() -> int:
    return struct.calcsize("P") * 8


def _advice() -> str:
    if os.environ.get(LIBRARY_VARIABLE):
        wanted = f"the {_bits()}-bit tamsel.dll" if sys.platform == "win32" else "a libtamsel.so.0"
        return (
            f"point {LIBRARY_VARIABLE} at the full path of {wanted} that loads, or unset it to use the "
            f"system's {SYSTEM_NAME}"
        )
    if sys.platform == "win32":
        return (
            f"put the {_bits()}-bit tamsel.dll (the same bitness as this Python) in a folder on PATH or "
            f"beside the program, or set {LIBRARY_VARIABLE} to its full path"
        )
    return (
        f"install the package libtamsel0, or a build into /usr (`cmake --install BUILD --prefix /usr`), "
        f"where the loader finds {SYSTEM_NAME}; after an install into another prefix, set "
        f"{LIBRARY_VARIABLE} to that prefix's lib/{SYSTEM_NAME} (such as /opt/tamsel/lib/{SYSTEM_NAME})"
    )


def _candidates() -> List[str]:
    """Where to look, in order: the variable alone when it is set."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        return [chosen]
    found = [SYSTEM_NAME]
    if sys.platform == "win32":
        # ctypes no longer searches PATH for a bare name (Python 3.8 on);
        # find_library does, and gives the full path.
        on_path = ctypes.util.find_library("tamsel")
        if on_path and on_path != SYSTEM_NAME:
            found.append(on_path)
    return found


def _open(candidate: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.CDLL(candidate)
    # RTLD_LOCAL keeps its symbols out of the way of anything loaded later.
    return ctypes.CDLL(candidate, mode=os.RTLD_LOCAL | os.RTLD_NOW)


def _is_path(candidate: str) -> bool:
    """A name with a directory in it is a file; a bare name goes to the loader's search."""
    return os.sep in candidate or bool(os.altsep and os.altsep in candidate)


def _where(candidate: str) -> str:
    if os.environ.get(LIBRARY_VARIABLE):
        return f"{candidate} (from {LIBRARY_VARIABLE})"
    if _is_path(candidate):
        return candidate
    return f"{candidate} (the system's library search path)"


def load() -> Library:
    """Loads the library once and returns it; raises LibraryError if it cannot.

    `TAMSEL_LIBRARY`, when set, names the one file to load. Otherwise the
    system's library is loaded: libtamsel.so.0 through the dynamic loader on
    Linux, tamsel.dll from the DLL search path (and PATH) on Windows.
    """
    global _loaded
    if _loaded is not None:
        return _loaded
    with _loading:
        if _loaded is not None:
            return _loaded
        tried = []
        for candidate in _candidates():
            if _is_path(candidate) and not os.path.exists(candidate):
                tried.append(f"  {_where(candidate)}: no such file")
                continue
            try:
                cdll = _open(candidate)
            except OSError as error:
                reason = str(error) or type(error).__name__
                if sys.platform == "win32" and getattr(error, "winerror", None) == 193:
                    reason += f" (a DLL of the other bitness: this Python is {_bits()}-bit)"
                tried.append(f"  {_where(candidate)}: {reason}")
                continue
            missing = [name for name in _CALLS if not hasattr(cdll, name)]
            if missing:
                tried.append(f"  {_where(candidate)}: loaded, but it is not Tamsel (no {', '.join(missing)})")
                continue
            _loaded = Library(cdll, candidate)
            return _loaded
        raise LibraryError(
            "cannot load the Tamsel library; looked for:\n" + "\n".join(tried) + "\nWhat to do: " + _advice() + "."
        )


def loaded() -> Optional[Library]:
    """The library if it has been loaded, else None (loads nothing)."""
    return _loaded
