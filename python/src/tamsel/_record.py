"""The records a consumer takes, and the traffic types that tag them."""

from __future__ import annotations

import enum
import json
from dataclasses import dataclass, field
from typing import Any, Dict, Mapping, Optional, Sequence, Tuple

from ._daq import DaqFields, Signal, json_number, number_text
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
# A decoded DAQ or STIM line stops at this many columns unless `full`.
_DAQ_LINE_WIDTH = 125
# The signals of the memory a command moves, after its bytes.
_MEMORY_SIGNALS_WIDTH = 80

_ANSWERS = ("RES", "ERR", "CRM")


def _signal_pieces(signals: Sequence[Signal], room: Optional[int]) -> Tuple[str, int]:
    """The text ' 0x20001100=1000 speed=17.5' of the signals that fit in
    `room` bytes (as the monitor counts; None: all of them), and how many
    those are."""
    text = ""
    shown = 0
    for signal in signals:
        value = "?" if signal.value is None else number_text(signal.value)
        piece = f" {signal.key()}={value}"
        if room is not None:
            width = len(piece.encode())
            if width > room:
                break
            room -= width
        text += piece
        shown += 1
    return text, shown


@dataclass(frozen=True)
class Record:
    """One entry of a capture: a record or an overflow marker taken from the
    capture area, or read back from the monitor's jsonl or pcapng; or one of
    the monitor's own rows about the session: a command gone unanswered (kind
    TIMEOUT), or a note of the DAQ decoder (kind NOTE, its words in `text`),
    placed before the record that made it necessary.

    `kind`, `name`, `answers`, `latency_ms`, `pid`, `counter`, `code` and
    `text` carry what the monitor's jsonl carries in its fields of the same
    names for the same record (None where jsonl has null): a consumer pairs
    each answer with its command as the monitor does, since it takes the
    records in order. So do the DAQ decoder's fields, `daq_list` to
    `symbol`, since the records show the DAQ configuration as it passes.
    """

    seq: Optional[int]
    """1 for the first entry this capture took, overflow markers included;
    None for a row that is no entry of the ring (TIMEOUT)."""
    time_ms: int
    """Milliseconds since this capture switched capture on, or since it started
    when another consumer had capture on already (negative for a record left
    over from before); for a file, as its `clock` says."""
    type: Optional[int]
    """The TrafficType byte (0 to 255); None for an overflow marker; for a
    TIMEOUT the command's."""
    payload: bytes
    """The payload bytes taken: all `length` of them unless the record was
    longer than 65528 bytes (a comment's with its terminating zero)."""
    length: int
    """The record's full payload length; 0 for an overflow marker and for a
    row that is no entry of the ring."""
    overflow: bool
    """True for an overflow marker: records were lost from `time_ms` on."""
    kind: str
    """CMD, RES, ERR, EV, SERV, DAQ, STIM, CRM, COMMENT, OTHER, EMPTY,
    OVERFLOW for a marker, TIMEOUT for a command that went unanswered, NOTE
    for a note of the DAQ decoder; in a file, whatever kind the monitor gave
    the row."""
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
    """Comment or SERV_TEXT text; bytes that are not UTF-8 as U+FFFD; for a
    TIMEOUT why, e.g. "no answer within 2000 ms (record 17)"; a NOTE's words."""
    clock: str = "switch_on"
    """What `time_ms` counts from, as jsonl's `clock`: switch_on, raw_tick,
    monitor_start; first_frame for a pcapng file (which does not say when
    capture was switched on)."""
    answers: Optional[str] = None
    """For RES, ERR and CRM: the command answered (None when none was seen)."""
    latency_ms: Optional[int] = None
    """For an answer: milliseconds since its command; for a TIMEOUT: how long
    the command waited."""
    daq_list: Optional[int] = None
    """For a DAQ or STIM packet decoded by the DAQ configuration the capture
    holds (docs/daq.md): its DAQ list."""
    odt: Optional[int] = None
    """Its ODT within the list."""
    daq_timestamp: Optional[int] = None
    """The ECU's timestamp in ticks, as sent, in a packet that carries one."""
    daq_time_s: Optional[float] = None
    """The same in seconds, where the unit is known."""
    signals: Optional[Tuple[Signal, ...]] = None
    """One Signal per ODT entry, in order, for a decoded packet; with an A2L,
    one per signal of the entries (a measurement each, and the bytes none
    covers), and also for the memory that the answers of UPLOAD and
    SHORT_UPLOAD read and DOWNLOAD and SHORT_DOWNLOAD write."""
    daq_fault: Optional[str] = None
    """What is wrong with a DAQ or STIM packet ("layout unknown", "unknown
    PID", "overload", "shorter than its ODT (5 of 9 bytes)", "expected ODT
    2, got ODT 0", "timestamp went back 120 ticks", joined with "; "), or
    "overload" for an EV_DAQ_OVERLOAD."""
    symbol: Optional[str] = None
    """For SET_MTA, SHORT_UPLOAD, SHORT_DOWNLOAD, DOWNLOAD and WRITE_DAQ: the
    A2L's name for the address, "name" or "name+offset" (None without an A2L,
    or where it names nothing)."""
    extra: Mapping[str, Any] = field(default_factory=dict, hash=False)
    """The fields of a jsonl row beyond these, by name, in the row's order
    (those a newer monitor adds): kept as they came, and written back by
    `to_json()`."""

    @property
    def source(self) -> Optional[str]:
        """jsonl's `source`: xcp_s2m, xcp_m2s, comment, ccp_m2s, ccp_s2m, other
        (None for a marker)."""
        if self.type is None:
            return None
        return _SOURCES[self.type] if self.type < len(_SOURCES) else "other"

    def summary(self) -> str:
        """The decoded phrase of the monitor's text output, without the
        latency: "CMD CONNECT", "RES CONNECT", "ERR ERR_ACCESS_LOCKED
        (DOWNLOAD)", "CRM acknowledge ctr=3 (CONNECT)", "DAQ pid=3"."""
        kind = self.kind
        if self.overflow:
            return "OVERFLOW"
        if kind == "COMMENT":
            return visible_text(up_to_zero(self.payload))
        if kind in ("OTHER", "EMPTY"):
            return kind
        if kind == "RES":
            return f"RES {self.answers}" if self.answers else "RES (no command seen)"
        if kind in ("DAQ", "STIM"):
            label = "odt" if self.type == TrafficType.CcpFromSlave else "pid"
            return f"{kind} {label}={self.pid}"
        if kind == "TIMEOUT":
            return self._timeout_summary()
        parts = [kind, " ", self.name or ""]
        if self.name is not None and not name_is_known(self.name) and self.name != "(no code)":
            parts.append(" (unknown)")
        if self.counter is not None:
            parts.append(f" ctr={self.counter}")
        if self.text is not None and kind == "SERV":
            parts.append(f' "{visible_text(up_to_zero(self.payload, 2))}"')
        elif self.text is not None:
            parts.append(f' "{visible_text(self.text.encode())}"')
        if kind == "ERR" or (kind == "CRM" and self.counter is not None):
            if self.answers:
                parts.append(f" ({self.answers})")
            else:
                parts.append(" (no command seen)" if kind == "ERR" else " (no command with this counter)")
        return "".join(parts)

    def _timeout_summary(self) -> str:
        # The text says why and names the command's record; the line says why
        # and when the command was sent.
        reason = (self.text or "").rsplit(" (record ", 1)[0]
        counter = f" ctr={self.counter}" if self.counter is not None else ""
        sent = f" (sent at {_seconds(self.time_ms - self.latency_ms)} s)" if self.latency_ms is not None else ""
        return f"TIMEOUT {self.name}{counter}: {reason}{sent}"

    def line(self, full: bool = False) -> str:
        """One line as tamsel-monitor's text output writes it: time in seconds,
        direction, summary (with an answer's latency), length and the first
        16 payload bytes in hex (all of them with `full`)."""
        time = _seconds(self.time_ms).rjust(10)
        if self.overflow:
            return f"{time}  !!!!!!!! OVERFLOW: records lost from {_seconds(self.time_ms)} s on !!!!!!!!"
        if self.type is None:
            # A row of the monitor's own with no traffic type: its kind and text.
            return f"{time}  {self.kind.lower():<8}  {self.text or ''}"
        label = _LABELS[self.type] if self.type < len(_LABELS) else f"type {self.type}"
        if self.type == TrafficType.Comment and self.kind == "COMMENT":
            return f"{time}  {label:<8}  {self.summary()}"
        if self.kind == "TIMEOUT":
            return f"{time}  {label:<8}  {self.summary()}"
        packet = self.kind in ("DAQ", "STIM")
        if packet and self.daq_list is not None:
            return f"{time}  {label:<8}  {self._daq_line(full)}"
        summary = self.summary()
        if self.symbol is not None:
            # The A2L's name for the address a command gives.
            summary += f" ({self.symbol})"
        if self.latency_ms is not None and self.kind in _ANSWERS:
            summary += f" +{self.latency_ms} ms"
        shown = self.payload if full else self.payload[:_SHORT_PAYLOAD_BYTES]
        hex_bytes = " ".join(f"{b:02X}" for b in shown)
        if len(shown) < self.length:
            taken = " not taken" if len(shown) == len(self.payload) else ""
            hex_bytes += f" ... (+{self.length - len(shown)} bytes{taken})"
        line = f"{time}  {label:<8}  {summary:<{_SUMMARY_WIDTH}} {self.length:>5}  {hex_bytes}"
        # The memory a command writes or its answer reads, as the A2L names it.
        if not packet and self.signals:
            line += self._memory(full)
        # What kept a DAQ packet from decoding, unless no layout was known at all.
        if packet and self.daq_fault is not None and self.daq_fault != "layout unknown":
            line += f"  [{self.daq_fault}]"
        return line

    def _memory(self, full: bool) -> str:
        # "  = counter=17 gain=2.5", cut after 80 columns (in bytes, as the
        # monitor counts) unless `full`.
        text = "  ="
        signals = self.signals or ()
        pieces, shown = _signal_pieces(signals, None if full else _MEMORY_SIGNALS_WIDTH - len(text))
        text += pieces
        if shown < len(signals):
            text += f" ... (+{len(signals) - shown} signals)"
        return text

    def _daq_line(self, full: bool) -> str:
        # "DAQ list 0 odt 0 t=123456 0x20001100=1000 0x20001104=17", the
        # signals cut at the line's width (in bytes, as the monitor counts)
        # unless `full`, then what is wrong.
        line = f"{self.kind} list {self.daq_list} odt {self.odt}"
        if self.daq_timestamp is not None:
            line += f" t={self.daq_timestamp}"
        signals = self.signals or ()
        pieces, shown = _signal_pieces(signals, None if full else _DAQ_LINE_WIDTH - 22 - len(line))
        line += pieces
        if shown < len(signals):
            line += f" ... (+{len(signals) - shown} entries)"
        if self.daq_fault is not None:
            line += f"  [{self.daq_fault}]"
        return line

    def to_dict(self) -> Dict[str, Any]:
        """The monitor's jsonl row for this record as a dict: its field names,
        in its order, with its values (and the extra fields of a row read from
        a file, after them)."""
        entry = self.seq is not None
        row: Dict[str, Any] = {
            "seq": self.seq,
            "time_ms": self.time_ms,
            "clock": self.clock,
            "type": self.type,
            "source": self.source,
            "kind": self.kind,
            "name": self.name,
            "answers": self.answers,
            "latency_ms": self.latency_ms,
            "pid": self.pid,
            "counter": self.counter,
            "code": self.code,
            "text": self.text,
            # A row that is no entry of the ring has no bytes at all.
            "length": self.length if entry else None,
            "stored": len(self.payload) if entry else None,
            "hex": self.payload.hex() if entry else None,
            "daq_list": self.daq_list,
            "odt": self.odt,
            "daq_timestamp": self.daq_timestamp,
            "daq_time_s": json_number(self.daq_time_s),
            "signals": None if self.signals is None else [signal.to_dict() for signal in self.signals],
            "daq_fault": self.daq_fault,
            "symbol": self.symbol,
        }
        if self.extra:
            row.update(self.extra)
        return row

    def to_json(self) -> str:
        """The monitor's jsonl row for this record, as the monitor writes it
        (without the line break)."""
        text = json.dumps(self.to_dict(), ensure_ascii=False, separators=(",", ":"))
        if "-0.0" in text:
            # A value of -0.0 (a conversion can make one): the monitor writes
            # -0. Inside a JSON string a quote is escaped, so this is a value.
            text = text.replace('"value":-0.0,', '"value":-0,')
        return text


def _seconds(ms: int) -> str:
    sign = "-" if ms < 0 else ""
    magnitude = -ms if ms < 0 else ms
    return f"{sign}{magnitude // 1000}.{magnitude % 1000:03d}"


_new_object = object.__new__
_set_attribute = object.__setattr__


def make_record(
    seq: Optional[int],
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
    clock: str = "switch_on",
    answers: Optional[str] = None,
    latency_ms: Optional[int] = None,
    extra: Optional[Mapping[str, Any]] = None,
    daq: Optional[DaqFields] = None,
    symbol: Optional[str] = None,
) -> Record:
    """The same Record as Record(...), made in half the time: the frozen
    dataclass's __init__ sets each of its fields through object.__setattr__,
    which a consumer taking hundreds of thousands of records a second feels.
    Equal to one made by __init__, with the same hash and repr (a test
    checks). `daq` gives the DAQ decoder's fields, where it has any: the
    fields it leaves None, and `symbol`, are read from the class's defaults
    unless given, so that most records are made with no more than before."""
    record = _new_object(Record)
    fields: Dict[str, Any] = {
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
        "clock": clock,
        "answers": answers,
        "latency_ms": latency_ms,
        "extra": {} if extra is None else extra,
    }
    if daq is not None:
        fields.update(daq)
    if symbol is not None:
        fields["symbol"] = symbol
    _set_attribute(record, "__dict__", fields)
    return record


def with_pairing(record: Record, answers: Optional[str], latency_ms: Optional[int]) -> Record:
    """The record, answering `answers` after `latency_ms`."""
    fields = dict(record.__dict__)
    fields["answers"] = answers
    fields["latency_ms"] = latency_ms
    paired = _new_object(Record)
    _set_attribute(paired, "__dict__", fields)
    return paired


def note_record(time_ms: int, text: str, clock: str) -> Record:
    """A note of the DAQ decoder, at the time of the record it comes before."""
    return make_record(None, time_ms, None, b"", 0, False, "NOTE", None, None, None, None, text, clock)
