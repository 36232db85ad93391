"""The producer's calls: every packet sent or received, and free-text comments.

Arguments are checked here, before any call reaches the library, so that a
wrong one raises at once and logs nothing. A producer cannot tell from the
library's answers whether it is attached to the capture area (a library that
is not answers as if capture were off); a consumer can: `Capture` raises.
"""

from __future__ import annotations

from typing import Union

from ._library import load, loaded
from ._record import TrafficType

MAX_PAYLOAD = 65535
"""Longest packet logged, in bytes."""
MAX_COMMENT_BYTES = 80
"""Longest comment carried, in bytes of UTF-8; longer texts are cut."""

BytesLike = Union[bytes, bytearray, memoryview]


def _payload_bytes(payload: object) -> bytes:
    if isinstance(payload, (str, int)):
        raise TypeError(f"payload must be bytes-like (bytes, bytearray, memoryview), not {type(payload).__name__}")
    try:
        view = memoryview(payload)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"payload must be bytes-like (bytes, bytearray, memoryview), not {type(payload).__name__}"
        ) from None
    return view.tobytes()


def _check_kind(kind: object) -> int:
    if type(kind) is bool or not isinstance(kind, int):
        raise TypeError(f"kind must be a TrafficType or an int from 0 to 255, not {type(kind).__name__}")
    if not 0 <= kind <= 255:
        raise ValueError(f"kind must be from 0 to 255, not {kind}")
    return int(kind)


def log(kind: int, payload: BytesLike) -> bool:
    """Logs one packet as it went on the wire, tagged with its TrafficType.

    Returns False only when the packet was meant to be captured and is lost: it
    did not fit, or the library's lock was not had within about 500 ms; the
    consumer meets an overflow marker for the loss. True otherwise: logged, or
    not meant to be (capture off, filtered out).
    Raises TypeError for a kind that is not an int or a payload that is not
    bytes-like, ValueError for a kind outside 0..255 or a payload that is empty
    or longer than 65535 bytes, LibraryError when the library cannot be loaded.
    """
    # The common case, a bytes packet and a TrafficType or int kind, costs one
    # check of each before the call.
    if type(payload) is not bytes:
        payload = _payload_bytes(payload)
    size = len(payload)
    if size == 0 or size > MAX_PAYLOAD:
        raise ValueError(
            f"payload must be 1 to {MAX_PAYLOAD} bytes, not {size}"
            + (" (an empty packet cannot be told from an overflow marker)" if size == 0 else "")
        )
    if not (type(kind) is TrafficType or (type(kind) is int and 0 <= kind <= 255)):
        kind = _check_kind(kind)
    library = loaded() or load()
    return library.add(payload, size, kind) != 0


def _comment_bytes(text: object) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__}")
    if "\x00" in text:
        raise ValueError("text must not contain NUL characters: the library would end the comment there")
    try:
        data = text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(f"text cannot be encoded as UTF-8: {error}") from None
    if len(data) > MAX_COMMENT_BYTES:
        # Cut where the library would, but never inside a character: step back
        # over the continuation bytes of the character that would be split.
        cut = MAX_COMMENT_BYTES
        while cut > 0 and data[cut] & 0xC0 == 0x80:
            cut -= 1
        data = data[:cut]
    return data


def comment(text: str) -> bool:
    """Logs a free-text comment (a Comment record), such as the phase of a test.

    The text is encoded as UTF-8 and cut to the library's 80 bytes, at the
    last whole character. Results as `log`. Raises TypeError for a text that
    is not a str, ValueError for one with NUL characters or that cannot be
    encoded.
    """
    data = _comment_bytes(text)
    library = loaded() or load()
    return library.comment(data) != 0


def comment_raw(text: bytes) -> bool:
    """Logs raw bytes as a comment, up to the first zero byte (the library cuts
    them to 80). For texts that arrive as bytes, such as pyxcp's metadata."""
    end = text.find(0)
    library = loaded() or load()
    return library.comment(text if end < 0 else text[:end]) != 0
