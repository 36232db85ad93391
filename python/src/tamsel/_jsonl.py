"""tamsel-monitor's jsonl read back into records. Each row carries every
decoded field already, pairing included: it is taken as it is, and fields
beyond the ones the package knows (those a newer monitor adds) are kept in
the record's `extra`, in the row's order."""

from __future__ import annotations

import json
from typing import IO, Any, Dict, Iterator, Optional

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
)
_KNOWN = frozenset(FIELDS)


def looks_like_row(line: bytes) -> bool:
    """Whether a line is a row of the monitor's jsonl, for telling one from
    other files."""
    try:
        row = json.loads(line)
    except ValueError:
        return False
    return isinstance(row, dict) and _is_row(row)


def _is_row(row: Dict[str, Any]) -> bool:
    return isinstance(row.get("kind"), str) and isinstance(row.get("time_ms"), int) and "hex" in row


def record_of(row: Dict[str, Any]) -> Record:
    """The record of one row, as the row gives it."""
    hex_bytes = row["hex"]
    payload = bytes.fromhex(hex_bytes) if hex_bytes else b""
    kind = row["kind"]
    extra: Optional[Dict[str, Any]] = None
    if len(row) != len(FIELDS):
        extra = {name: value for name, value in row.items() if name not in _KNOWN}
    return make_record(
        row.get("seq"),
        row["time_ms"],
        row.get("type"),
        payload,
        row.get("length") or 0,
        kind == "OVERFLOW",
        kind,
        row.get("name"),
        row.get("pid"),
        row.get("counter"),
        row.get("code"),
        row.get("text"),
        row.get("clock") or "switch_on",
        row.get("answers"),
        row.get("latency_ms"),
        extra,
    )


class JsonlRows:
    """The rows of one jsonl file, read as records."""

    def __init__(self, stream: IO[bytes], name: str) -> None:
        self.stream = stream
        self.name = name
        self.cut_short: Optional[str] = None

    def records(self) -> Iterator[Record]:
        loads = json.loads
        number = 0
        for line in self.stream:
            number += 1
            try:
                row = loads(line)
                if not _is_row(row):
                    raise ValueError("no kind, time_ms or hex")
                record = record_of(row)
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
