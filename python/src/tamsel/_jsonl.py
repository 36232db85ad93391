"""tamsel-monitor's jsonl read back into records. Each row carries every
decoded field already, pairing and the DAQ decoder's fields included: it is
taken as it is, and fields beyond the ones the package knows (those a newer
monitor adds) are kept in the record's `extra`, in the row's order."""

from __future__ import annotations

import importlib
import json
from itertools import islice
from typing import IO, Any, Callable, Dict, Iterator, Optional, Tuple

from ._daq import DaqFields, Signal
from ._errors import CaptureFileError
from ._record import Record, make_record

FIELDS = (
    "seq",
    "time_ms",
    "clock",
    "type",
    "source",
    "kind",
    "name",
    "answers",
    "latency_ms",
    "pid",
    "counter",
    "code",
    "text",
    "length",
    "stored",
    "hex",
    "daq_list",
    "odt",
    "daq_timestamp",
    "daq_time_s",
    "signals",
    "daq_fault",
    "symbol",
)
_KNOWN = frozenset(FIELDS)


# The C scanner that json.loads() runs, called without the wrappers around it
# (they cost a third of the time of a row). Typeshed has no json.scanner.
_scanner: Any = importlib.import_module("json.scanner")
_scan: Callable[[str, int], Tuple[Any, int]] = (_scanner.c_make_scanner or _scanner.py_make_scanner)(
    json.JSONDecoder()
)


def _row_of(line: bytes) -> Any:
    text = line.decode("utf-8")
    try:
        row, end = _scan(text, 0)
    except StopIteration:
        raise ValueError("no JSON value") from None
    if end != len(text) and text[end:].strip():
        raise ValueError(f"more after the row: {text[end:end + 20]!r}")
    return row


def looks_like_row(line: bytes) -> bool:
    """Whether a line is a row of the monitor's jsonl, for telling one from
    other files."""
    try:
        row = _row_of(line)
    except ValueError:
        return False
    return isinstance(row, dict) and _is_row(row)


def _is_row(row: Dict[str, Any]) -> bool:
    return isinstance(row.get("kind"), str) and isinstance(row.get("time_ms"), int) and "hex" in row


def record_of(row: Dict[str, Any]) -> Record:
    """The record of one row, as the row gives it; ValueError (or KeyError,
    TypeError) for what is no row of the monitor's."""
    kind = row["kind"]
    time_ms = row["time_ms"]
    if type(kind) is not str or type(time_ms) is not int:
        raise ValueError("kind or time_ms of the wrong type")
    hex_bytes = row["hex"]
    payload = bytes.fromhex(hex_bytes) if hex_bytes else b""
    extra: Optional[Dict[str, Any]] = None
    if len(row) > len(FIELDS):
        # The monitor writes its fields first and any newer ones after them.
        extra = dict(islice(row.items(), len(FIELDS), None))
        if not _KNOWN.isdisjoint(extra):
            extra = {name: value for name, value in row.items() if name not in _KNOWN}
    get = row.get
    daq: Optional[DaqFields] = None
    daq_list, daq_fault = get("daq_list"), get("daq_fault")
    if daq_list is not None or daq_fault is not None:
        time_s = get("daq_time_s")
        signals = get("signals")
        daq = {
            "daq_list": daq_list,
            "odt": get("odt"),
            "daq_timestamp": get("daq_timestamp"),
            "daq_time_s": None if time_s is None else float(time_s),
            "signals": None if signals is None else tuple(_signal_of(signal) for signal in signals),
            "daq_fault": daq_fault,
        }
    return make_record(
        get("seq"),
        time_ms,
        get("type"),
        payload,
        get("length") or 0,
        kind == "OVERFLOW",
        kind,
        get("name"),
        get("pid"),
        get("counter"),
        get("code"),
        get("text"),
        get("clock") or "switch_on",
        get("answers"),
        get("latency_ms"),
        extra,
        daq,
        get("symbol"),
    )


_new_tuple = tuple.__new__
_from_hex = bytes.fromhex


def _signal_of(field: Dict[str, Any]) -> Signal:
    # Made as the tuple it is, without NamedTuple's __new__: a capture of
    # many DAQ rows has millions of them.
    get = field.get
    return _new_tuple(Signal, (get("name"), field["address"], field["extension"], field["size"], get("bit"),
                               _from_hex(field["raw"]), get("value"), get("unit"), get("text")))


class JsonlRows:
    """The rows of one jsonl file, read as records."""

    def __init__(self, stream: IO[bytes], name: str) -> None:
        self.stream = stream
        self.name = name
        self.cut_short: Optional[str] = None

    def records(self) -> Iterator[Record]:
        row_of = _row_of
        number = 0
        for line in self.stream:
            number += 1
            try:
                record = record_of(row_of(line))
            except (ValueError, TypeError, KeyError, AttributeError) as error:
                if line.strip() == b"":
                    continue
                if not line.endswith(b"\n") and self.stream.read(1) == b"":
                    # The last line, without its line break: written no further.
                    self.cut_short = f"its last line (line {number}, {len(line)} bytes) is a row cut short"
                    return
                raise CaptureFileError(
                    f"{self.name}, line {number}: not a row of tamsel-monitor's jsonl ({_why(error)})"
                ) from None
            yield record


def _why(error: Exception) -> str:
    text = str(error)
    return text if len(text) <= 80 else text[:77] + "..."
