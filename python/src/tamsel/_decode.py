"""What a record is, read as tamsel-monitor reads it: its kind, the name of its
code, its packet identifier, CCP counter, code and text, with the same values
the monitor's jsonl carries in the fields of the same names.

Each record is decoded on its own; which command an answer answers, and how
long after it, needs the records before it (_pairing.py).
"""

from __future__ import annotations

import codecs
from typing import Dict, Optional, Tuple

from ._names import (
    CCP_COMMANDS,
    CCP_RETURN_CODES,
    XCP_COMMANDS,
    XCP_ERRORS,
    XCP_EVENTS,
    XCP_LEVEL1_COMMANDS,
    XCP_SERVICES,
    XCP_TRANSPORT_SUBCOMMANDS,
)

# kind, name, pid, counter, code, text
Decoded = Tuple[str, Optional[str], Optional[int], Optional[int], Optional[int], Optional[str]]

NO_CODE = "(no code)"


def _replace_each_byte(error: UnicodeError) -> Tuple[str, int]:
    # The monitor replaces every byte of an invalid sequence on its own, where
    # Python's "replace" gives one U+FFFD for a whole cut-short character.
    assert isinstance(error, UnicodeDecodeError)
    return "\ufffd" * (error.end - error.start), error.end


codecs.register_error("tamsel.each-byte", _replace_each_byte)


def valid_text(raw: bytes) -> str:
    """The text of raw bytes as the monitor's jsonl gives it: valid UTF-8 kept,
    each byte of an invalid sequence replaced by U+FFFD."""
    return raw.decode("utf-8", "tamsel.each-byte")


def up_to_zero(payload: bytes, start: int = 0) -> bytes:
    """The bytes from `start` up to the first zero byte (or the end)."""
    end = payload.find(0, start)
    return payload[start:] if end < 0 else payload[start:end]


def _named(table: Dict[int, str], code: int) -> str:
    name = table.get(code)
    return name if name is not None else f"0x{code:02X}"


def _xcp_from_master(b: bytes) -> Decoded:
    pid = b[0]
    if pid < 0xC0:
        return ("STIM", None, pid, None, None, None)
    if pid == 0xC0 and len(b) >= 2:
        name = XCP_LEVEL1_COMMANDS.get(b[1])
        return ("CMD", name if name is not None else f"0xC0 0x{b[1]:02X}", None, None, None, None)
    name = _named(XCP_COMMANDS, pid)
    if pid == 0xF2 and len(b) >= 2:
        name += " " + _named(XCP_TRANSPORT_SUBCOMMANDS, b[1])
    return ("CMD", name, None, None, None, None)


_XCP_SLAVE_KINDS = {0xFE: ("ERR", XCP_ERRORS), 0xFD: ("EV", XCP_EVENTS), 0xFC: ("SERV", XCP_SERVICES)}


def _xcp_from_slave(b: bytes) -> Decoded:
    pid = b[0]
    if pid < 0xFC:
        return ("DAQ", None, pid, None, None, None)
    if pid == 0xFF:
        return ("RES", None, None, None, None, None)
    kind, table = _XCP_SLAVE_KINDS[pid]
    if len(b) < 2:
        return (kind, NO_CODE, None, None, None, None)
    code = b[1]
    text = valid_text(up_to_zero(b, 2)) if pid == 0xFC and code == 0x01 else None
    return (kind, _named(table, code), None, None, code, text)


def _ccp_from_master(b: bytes) -> Decoded:
    counter = b[1] if len(b) >= 2 else None
    return ("CMD", _named(CCP_COMMANDS, b[0]), None, counter, None, None)


def _ccp_from_slave(b: bytes) -> Decoded:
    pid = b[0]
    if pid < 0xFE:
        return ("DAQ", None, pid, None, None, None)
    kind = "CRM" if pid == 0xFF else "EV"
    if len(b) < 2:
        return (kind, NO_CODE, None, None, None, None)
    counter = b[2] if pid == 0xFF and len(b) >= 3 else None
    return (kind, _named(CCP_RETURN_CODES, b[1]), None, counter, b[1], None)


_BY_TYPE = {0: _xcp_from_slave, 1: _xcp_from_master, 3: _ccp_from_master, 4: _ccp_from_slave}
_OTHER: Decoded = ("OTHER", None, None, None, None, None)
_EMPTY: Decoded = ("EMPTY", None, None, None, None, None)


def decode(traffic_type: int, payload: bytes) -> Decoded:
    """(kind, name, pid, counter, code, text) of one record's stored bytes."""
    if traffic_type == 2:
        return ("COMMENT", None, None, None, None, valid_text(up_to_zero(payload)))
    decoder = _BY_TYPE.get(traffic_type)
    if decoder is None:
        return _OTHER
    if not payload:
        return _EMPTY
    return decoder(payload)


def name_is_known(name: Optional[str]) -> bool:
    """False for a code without a name ("0x2A", "0xC0 0x09") and for "(no code)"."""
    return name is not None and not name.startswith("0x") and name != NO_CODE


_ESCAPES = {0x09: "\\t", 0x0A: "\\n", 0x0D: "\\r", 0x5C: "\\\\", 0x22: '\\"'}


def _escape(b: int) -> str:
    return _ESCAPES.get(b) or f"\\x{b:02X}"


def _utf8_length(raw: bytes, pos: int) -> int:
    """Length of the valid UTF-8 character at raw[pos], or 0 if none starts there."""
    lead = raw[pos]
    if lead < 0x80:
        return 1
    low, high = 0x80, 0xBF
    if 0xC2 <= lead <= 0xDF:
        length = 2
    elif 0xE0 <= lead <= 0xEF:
        length = 3
        if lead == 0xE0:
            low = 0xA0
        if lead == 0xED:
            high = 0x9F
    elif 0xF0 <= lead <= 0xF4:
        length = 4
        if lead == 0xF0:
            low = 0x90
        if lead == 0xF4:
            high = 0x8F
    else:
        return 0
    if pos + length > len(raw) or not low <= raw[pos + 1] <= high:
        return 0
    if any(not 0x80 <= raw[i] <= 0xBF for i in range(pos + 2, pos + length)):
        return 0
    return length


def visible_text(raw: bytes) -> str:
    """Text for a terminal, as the monitor's text output shows it: control
    bytes, backslash, quote and bytes that are not UTF-8 as C escapes (C1
    control characters too), so that nothing is hidden and nothing moves the
    cursor."""
    out = []
    pos = 0
    while pos < len(raw):
        b = raw[pos]
        if b < 0x20 or b == 0x7F or b == 0x5C or b == 0x22:
            out.append(_escape(b))
            pos += 1
            continue
        length = _utf8_length(raw, pos)
        if length == 0:
            out.append(_escape(b))
            pos += 1
            continue
        if length == 2 and b == 0xC2 and raw[pos + 1] < 0xA0:
            out.append(_escape(b) + _escape(raw[pos + 1]))
        else:
            out.append(raw[pos : pos + length].decode("utf-8"))
        pos += length
    return "".join(out)
