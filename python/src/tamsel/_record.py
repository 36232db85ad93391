"""The records a consumer takes, and the traffic types that tag them."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Any, Dict, Optional

from ._decode import name_is_known, up_to_zero, visible_text


class TrafficType(enum.IntEnum):
    """The byte that tags each packet with protocol and direction (tamsel.h).

    Any other value from 5 to 255 may be logged too; it is always captured.
    """

    XcpFromSlave = 0
    XcpFromMaster = 1
    Comment = 2
    CcpFromMaster = 3
    CcpFromSlave = 4


# jsonl's `source` and the text output's direction column, by traffic type.
_SOURCES = ("xcp_s2m", "xcp_m2s", "comment", "ccp_m2s", "ccp_s2m")
_LABELS = ("XCP S->M", "XCP M->S", "comment", "CCP M->S", "CCP S->M")

# The text output's payload bytes: the first 16.
_SHORT_PAYLOAD_BYTES = 16
# Room for a CCP answer's summary, as in the monitor's text output.
_SUMMARY_WIDTH = 48


@dataclass(frozen=True)
class Record:
    """One entry taken from the capture area: a record or an overflow marker.

    `kind`, `name`, `pid`, `counter`, `code` and `text` carry what the
    monitor's jsonl carries in its fields of the same names for the same
    record (None where jsonl has null). Which command an answer answers, and
    how long after it, is the monitor's to say: it needs the whole session.
    """

    seq: int
    """1 for the first entry this capture took, overflow markers included."""
    time_ms: int
    """Milliseconds since this capture switched capture on, or since it started
    when another consumer had capture on already (negative for a record left
    over from before)."""
    type: Optional[int]
    """The TrafficType byte (0 to 255); None for an overflow marker."""
    payload: bytes
    """The payload bytes taken: all `length` of them unless the record was
    longer than 65528 bytes (a comment's with its terminating zero)."""
    length: int
    """The record's full payload length; 0 for an overflow marker."""
    overflow: bool
    """True for an overflow marker: records were lost from `time_ms` on."""
    kind: str
    """CMD, RES, ERR, EV, SERV, DAQ, STIM, CRM, COMMENT, OTHER, EMPTY, or
    OVERFLOW for a marker."""
    name: Optional[str]
    """The command, error, event, service or CCP return code's name; "0xNN" for
    a code without one; "(no code)" when the code byte is missing."""
    pid: Optional[int]
    """DAQ or STIM packet identifier; CCP ODT number."""
    counter: Optional[int]
    """CCP command counter."""
    code: Optional[int]
    """The error, event, service or return code as a number."""
    text: Optional[str]
    """Comment or SERV_TEXT text; bytes that are not UTF-8 as U+FFFD."""

    @property
    def source(self) -> Optional[str]:
        """jsonl's `source`: xcp_s2m, xcp_m2s, comment, ccp_m2s, ccp_s2m, other
        (None for a marker)."""
        if self.type is None:
            return None
        return _SOURCES[self.type] if self.type < len(_SOURCES) else "other"

    def summary(self) -> str:
        """The decoded phrase of the monitor's text output, without the
        command an answer answers: "CMD CONNECT", "ERR ERR_ACCESS_LOCKED",
        "CRM acknowledge ctr=3", "DAQ pid=3"."""
        kind = self.kind
        if self.overflow:
            return "OVERFLOW"
        if kind == "COMMENT":
            return visible_text(up_to_zero(self.payload))
        if kind in ("OTHER", "EMPTY", "RES"):
            return kind
        if kind in ("DAQ", "STIM"):
            label = "odt" if self.type == TrafficType.CcpFromSlave else "pid"
            return f"{kind} {label}={self.pid}"
        parts = [kind, " ", self.name or ""]
        if self.name is not None and not name_is_known(self.name) and self.name != "(no code)":
            parts.append(" (unknown)")
        if self.counter is not None:
            parts.append(f" ctr={self.counter}")
        if self.text is not None:
            parts.append(f' "{visible_text(up_to_zero(self.payload, 2))}"')
        return "".join(parts)

    def line(self, full: bool = False) -> str:
        """One line as tamsel-monitor's text output writes it: time in seconds,
        direction, summary, length and the first 16 payload bytes in hex (all
        of them with `full`)."""
        time = _seconds(self.time_ms).rjust(10)
        if self.overflow:
            return f"{time}  !!!!!!!! OVERFLOW: records lost from {_seconds(self.time_ms)} s on !!!!!!!!"
        assert self.type is not None
        label = _LABELS[self.type] if self.type < len(_LABELS) else f"type {self.type}"
        if self.type == TrafficType.Comment:
            return f"{time}  {label:<8}  {self.summary()}"
        shown = self.payload if full else self.payload[:_SHORT_PAYLOAD_BYTES]
        hex_bytes = " ".join(f"{b:02X}" for b in shown)
        if len(shown) < self.length:
            taken = " not taken" if len(shown) == len(self.payload) else ""
            hex_bytes += f" ... (+{self.length - len(shown)} bytes{taken})"
        return f"{time}  {label:<8}  {self.summary():<{_SUMMARY_WIDTH}} {self.length:>5}  {hex_bytes}"

    def to_json(self) -> Dict[str, Any]:
        """The record as a dict with the monitor's jsonl field names and values
        (the ones a record has on its own: no clock, answers or latency)."""
        return {
            "seq": self.seq,
            "time_ms": self.time_ms,
            "type": self.type,
            "source": self.source,
            "kind": self.kind,
            "name": self.name,
            "pid": self.pid,
            "counter": self.counter,
            "code": self.code,
            "text": self.text,
            "length": self.length,
            "stored": len(self.payload),
            "hex": self.payload.hex(),
        }


def _seconds(ms: int) -> str:
    sign = "-" if ms < 0 else ""
    magnitude = -ms if ms < 0 else ms
    return f"{sign}{magnitude // 1000}.{magnitude % 1000:03d}"


_new_object = object.__new__
_set_attribute = object.__setattr__


def make_record(
    seq: int,
    time_ms: int,
    traffic_type: Optional[int],
    payload: bytes,
    length: int,
    overflow: bool,
    kind: str,
    name: Optional[str],
    pid: Optional[int],
    counter: Optional[int],
    code: Optional[int],
    text: Optional[str],
) -> Record:
    """The same Record as Record(...), made in half the time: the frozen
    dataclass's __init__ sets each of the twelve fields through
    object.__setattr__, which a consumer taking hundreds of thousands of
    records a second feels. Equal to, and indistinguishable from, one made by
    __init__ (a test checks)."""
    record = _new_object(Record)
    _set_attribute(
        record,
        "__dict__",
        {
            "seq": seq,
            "time_ms": time_ms,
            "type": traffic_type,
            "payload": payload,
            "length": length,
            "overflow": overflow,
            "kind": kind,
            "name": name,
            "pid": pid,
            "counter": counter,
            "code": code,
            "text": text,
        },
    )
    return record
