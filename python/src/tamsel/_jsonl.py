"""tamsel-monitor's jsonl read back into records. Each row carries every
decoded field already, pairing and the DAQ decoder's fields included: it is
taken as it is, and fields beyond the ones the package knows (those a newer
monitor adds) are kept in the record's `extra`, in the row's order."""

from __future__ import annotations

import importlib
import json
import re
from itertools import islice
from operator import itemgetter
from typing import IO, Any, Callable, Dict, Iterator, Optional, Tuple

from ._daq import DaqFields, DaqSettings, Signal, settings_of_given_note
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


# A value the monitor writes as -0 is the float -0.0: read so where a row has one.
_scan_negative_zero: Callable[[str, int], Tuple[Any, int]] = (_scanner.c_make_scanner or _scanner.py_make_scanner)(
    json.JSONDecoder(parse_int=lambda digits: -0.0 if digits == "-0" else int(digits))
)


def _row_of(line: bytes) -> Any:
    text = line.decode("utf-8")
    scan = _scan_negative_zero if ":-0," in text else _scan
    try:
        row, end = scan(text, 0)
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


_ROW = itemgetter("kind", "time_ms", "hex", "length", "clock", "daq_time_s", "signals")
_SIGNAL = itemgetter("name", "address", "extension", "size", "bit", "raw", "value", "unit", "text")
_new_object = object.__new__
_set_attribute = object.__setattr__


def record_of(row: Dict[str, Any]) -> Record:
    """The record of one row, as the row gives it; ValueError (or KeyError,
    TypeError) for what is no row of the monitor's."""
    if row.keys() == _KNOWN:
        return _record_of_monitors_row(row)
    return record_of_any_row(row)


def record_of_any_row(row: Dict[str, Any]) -> Record:
    """record_of() for a row of any fields, the monitor's among them."""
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
    daq_list, daq_fault, signals = get("daq_list"), get("daq_fault"), get("signals")
    # A DAQ packet's fields, or the signals of the memory a command moves.
    if daq_list is not None or daq_fault is not None or signals is not None:
        time_s = get("daq_time_s")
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


def _record_of_monitors_row(row: Dict[str, Any]) -> Record:
    # A row with the monitor's fields and no others, the one a capture is
    # made of: the row itself becomes the record's fields (most have their
    # names already), without a lookup per field. It is the same Record as
    # the one record_of() makes of any row.
    kind, time_ms, hex_bytes, length, clock, time_s, signals = _ROW(row)
    if type(kind) is not str or type(time_ms) is not int:
        raise ValueError("kind or time_ms of the wrong type")
    del row["source"], row["stored"], row["hex"]
    row["payload"] = _from_hex(hex_bytes) if hex_bytes else b""
    row["overflow"] = kind == "OVERFLOW"
    row["extra"] = {}
    if not length:
        row["length"] = 0
    if not clock:
        row["clock"] = "switch_on"
    if time_s is not None:
        row["daq_time_s"] = float(time_s)
    if signals is not None:
        try:
            row["signals"] = tuple([_new_tuple(Signal, (name, address, extension, size, bit, _from_hex(raw), value,
                                                        unit, text))
                                    for name, address, extension, size, bit, raw, value, unit, text in map(_SIGNAL,
                                                                                                           signals)])
        except (KeyError, TypeError):
            row["signals"] = tuple(_signal_of(signal) for signal in signals)
    record = _new_object(Record)
    _set_attribute(record, "__dict__", row)
    return record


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


_CLOCKS = frozenset(("switch_on", "raw_tick", "monitor_start"))
_HEX = re.compile(r"(?:[0-9a-fA-F]{2})*\Z")


def _whole(row: Dict[str, Any], field: str, low: int, high: int) -> Optional[int]:
    value = row.get(field)
    if type(value) is not int or not low <= value <= high:
        return None
    return value


class JsonlEntries:
    """The entries of one jsonl file, for decoding them again as the
    monitor's --read does: each row of an entry carries its type, its lengths
    and its bytes in hex. Its TIMEOUT and NOTE rows are no entries: they are
    made again from the entries; of them, what the last TIMEOUT says of how
    long the capture went on, and the settings its note of the settings
    given names, are kept."""

    def __init__(self, stream: IO[bytes], name: str) -> None:
        self.stream = stream
        self.name = name
        self.cut_short: Optional[str] = None
        self.clock = "switch_on"
        self.daq_settings_given = DaqSettings()
        """As the note names them, seen so far (it comes before the first record)."""
        self.last_timeout_ms: Optional[int] = None

    def _wrong(self, number: int, what: str) -> CaptureFileError:
        return CaptureFileError(f"{self.name}, line {number}: {what}")

    def entries(self) -> Iterator[Tuple[int, int, Optional[int], bytes, int]]:
        number = 0
        entries = 0
        clock: Optional[str] = None
        for line in self.stream:
            number += 1
            if not line.strip():
                continue
            try:
                row = _row_of(line)
            except (ValueError, UnicodeDecodeError) as error:
                if not line.endswith(b"\n") and self.stream.read(1) == b"":
                    self.cut_short = f"its last line (line {number}, {len(line)} bytes) is a row cut short"
                    return
                raise self._wrong(number, f"not a row of tamsel-monitor's jsonl ({_why(error)})") from None
            if not isinstance(row, dict) or not isinstance(row.get("kind"), str):
                raise self._wrong(number, "not a row that tamsel-monitor writes (no kind)")
            kind = row["kind"]
            its_clock = row.get("clock")
            if its_clock not in _CLOCKS:
                raise self._wrong(number, "no clock (switch_on, raw_tick or monitor_start)")
            if clock is not None and its_clock != clock:
                raise self._wrong(number, "its clock differs from the rows before")
            clock = self.clock = its_clock
            time_ms = (_whole(row, "time_ms", 0, 0xFFFFFFFF) if clock == "raw_tick"
                       else _whole(row, "time_ms", -(1 << 31), (1 << 31) - 1))
            if time_ms is None:
                raise self._wrong(number, "no time_ms that the clock can hold")
            if kind == "TIMEOUT":
                self.last_timeout_ms = time_ms
                continue
            if kind == "NOTE":
                text = row.get("text")
                given = settings_of_given_note(text) if isinstance(text, str) else None
                if given is not None:
                    self.daq_settings_given = given
                continue
            seq = _whole(row, "seq", 1, (1 << 63) - 1)
            entries = seq if seq is not None else entries + 1
            if kind == "OVERFLOW":
                yield (entries, time_ms, None, b"", 0)
                continue
            traffic_type = _whole(row, "type", 0, 255)
            length = _whole(row, "length", 0, 65535)
            stored = _whole(row, "stored", 0, 65535)
            hex_bytes = row.get("hex")
            if traffic_type is None or length is None or stored is None or stored > length or not isinstance(
                hex_bytes, str
            ):
                raise self._wrong(number, "an entry without its type, length, stored and hex")
            payload = bytes.fromhex(hex_bytes) if _HEX.match(hex_bytes) else None
            if payload is None or len(payload) != stored:
                raise self._wrong(number, f"hex is not the {stored} bytes stored")
            yield (entries, time_ms, traffic_type, payload, length)
