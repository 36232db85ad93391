"""A2L files are ASCII or UTF-8 as a rule; ASAP2 1.7 lets them be UTF-16 or
UTF-32 too, marked by a byte order mark. The tokenizer reads bytes, so every
text is made UTF-8 first."""

from __future__ import annotations

_MARKS = (
    # UTF-32 first: its little-endian mark begins as UTF-16's does.
    (b"\xff\xfe\x00\x00", "utf-32-le", 4),
    (b"\x00\x00\xfe\xff", "utf-32-be", 4),
    (b"\xff\xfe", "utf-16-le", 2),
    (b"\xfe\xff", "utf-16-be", 2),
)


def _utf32(text: bytes, codec: str) -> str:
    # Each unit on its own: one that is no character becomes U+FFFD there,
    # and a last unit cut short one U+FFFD.
    whole = len(text) - len(text) % 4
    try:
        decoded = text[:whole].decode(codec)
    except UnicodeDecodeError:
        decoded = "".join(_utf32_unit(text[i : i + 4], codec) for i in range(0, whole, 4))
    return decoded + ("\ufffd" if whole != len(text) else "")


def _utf32_unit(unit: bytes, codec: str) -> str:
    try:
        return unit.decode(codec)
    except UnicodeDecodeError:
        return "\ufffd"


def _utf16(text: bytes, codec: str) -> str:
    whole = len(text) - len(text) % 2
    # A lone surrogate becomes U+FFFD, one for each unit of it.
    decoded = text[:whole].decode(codec, "replace")
    return decoded + ("\ufffd" if whole != len(text) else "")


def utf8(text: bytes) -> bytes:
    """Drops a UTF-8 byte order mark, and turns a text that starts with a
    UTF-16 or UTF-32 one into UTF-8. Any other text is left as it is."""
    for mark, codec, size in _MARKS:
        if text.startswith(mark):
            body = text[size:]
            decoded = _utf32(body, codec) if size == 4 else _utf16(body, codec)
            return decoded.encode("utf-8", "surrogatepass")
    if text.startswith(b"\xef\xbb\xbf"):
        return text[3:]
    return text
