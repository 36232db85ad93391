"""Where the texts of an A2L come from, and what reading one may take at
most: the file a user names, the files its /include lines name (found beside
the file that includes them), and the bounds that a hostile or broken file
meets long before the machine's memory does. An A2L the slave uploaded reads
no file at all."""

from __future__ import annotations

import os
import stat
from typing import NamedTuple, Optional, Tuple

MOST_INCLUDE_DEPTH = 8
"""Files open at once, the first one included."""
MOST_INCLUDES = 256
"""/include lines followed in all."""
MOST_BYTES = 1 << 30
"""Bytes of every text read together."""
MOST_LAID_OUT_SYMBOLS = 1000000
"""Symbols laid out from structures (an INSTANCE of an array of structures
is a symbol per element and component); past it the rest are left out."""


class Limits(NamedTuple):
    include_depth: int = MOST_INCLUDE_DEPTH
    includes: int = MOST_INCLUDES
    bytes: int = MOST_BYTES
    laid_out_symbols: int = MOST_LAID_OUT_SYMBOLS


class Source(NamedTuple):
    name: str
    """As messages show it: the path as given, or as resolved."""
    identity: str
    """The same for every path of one file: how include cycles are found."""
    text: bytes


READ, MISSING, FAILED = 0, 1, 2
"""How reading a file went: read; not there (the A2L is read without it);
there but not to be read (the A2L is refused)."""


def read_source(path: str, most_bytes: int) -> Tuple[int, Optional[Source], str]:
    """(outcome, the text, what went wrong in words after "it")."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return MISSING, None, "does not exist"
    except OSError as error:
        return FAILED, None, f"cannot be read ({error.strerror or error})"
    if stat.S_ISDIR(status.st_mode):
        return FAILED, None, "is a directory"
    # Only a regular file has a size to check before reading it; a pipe or a
    # device could go on for ever.
    if not stat.S_ISREG(status.st_mode):
        return FAILED, None, "is not a regular file"
    if status.st_size > most_bytes:
        return FAILED, None, (
            f"holds {status.st_size} bytes, more than the {most_bytes} that an A2L with its includes may still take"
        )
    try:
        with open(path, "rb") as stream:
            # One byte more than its size: a file that grew shows it.
            text = stream.read(status.st_size + 1)
    except OSError as error:
        return FAILED, None, f"cannot be opened ({error.strerror or error})"
    if len(text) > most_bytes or len(text) > status.st_size:
        return FAILED, None, "grew while it was read"
    return READ, Source(path, os.path.realpath(path), text), ""


def include_path(including: str, written: str) -> str:
    """An absolute name stays as it is; a relative one is beside the includer."""
    return os.path.join(os.path.dirname(including), written)
