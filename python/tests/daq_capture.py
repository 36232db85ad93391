"""A capture in the shape of the monitor's jsonl with its DAQ fields
(docs/daq.md: daq_list, odt, daq_timestamp, daq_time_s, signals, daq_fault,
symbol): two DAQ lists whose signals have units, names or only addresses,
a peak and a dip that thinning must keep, a pause that must stay a gap, a
cycle that misses an ODT, an overload, an EV_DAQ_OVERLOAD and an overflow
run."""

from __future__ import annotations

import json
import math
from pathlib import Path
from typing import Any, Dict, List, Optional

FIELDS = ("seq", "time_ms", "clock", "type", "source", "kind", "name", "answers", "latency_ms", "pid", "counter",
          "code", "text", "length", "stored", "hex")

LIST0_PERIOD_MS = 5
LIST0_CYCLES = 6000
PAUSE_MS = (12000, 14000)  # list 0 sends nothing from its start to its end
PEAK_CYCLE, PEAK_RPM = 1734, 9000
DIP_CYCLE, DIP_RPM = 2345, 0
MISSING_ODT_CYCLE = 500  # its ODT 1 is lost
OVERLOAD_CYCLE = 800
LIST1_PERIOD_MS = 100
EV_DAQ_OVERLOAD_MS = 20005
OVERFLOW_MS = 25003
# A unit as free as an A2L lets it be, markup and all.
COOLANT_UNIT = "°C <sensor 2> & co"


def _row(seq: Optional[int], time_ms: int, traffic_type: Optional[int], kind: str, payload: bytes,
         **fields: Any) -> Dict[str, Any]:
    sources = {0: "xcp_s2m", 1: "xcp_m2s", 2: "comment", None: None}
    row: Dict[str, Any] = {name: None for name in FIELDS}
    row.update(seq=seq, time_ms=time_ms, clock="switch_on", type=traffic_type, source=sources[traffic_type],
               kind=kind, length=len(payload), stored=len(payload), hex=payload.hex())
    row.update({name: value for name, value in fields.items() if name in FIELDS})
    for name in ("daq_list", "odt", "daq_timestamp", "daq_time_s", "signals", "daq_fault", "symbol"):
        row[name] = fields.get(name)
    return row


def _signal(name: Optional[str], address: int, size: int, value: int, unit: Optional[str],
            text: Optional[str] = None) -> Dict[str, Any]:
    raw = value.to_bytes(size, "little").hex()
    return {"name": name, "address": address, "extension": 0, "size": size, "bit": None, "raw": raw,
            "value": value, "unit": unit, "text": text}


def rpm_at(cycle: int) -> int:
    if cycle == PEAK_CYCLE:
        return PEAK_RPM
    if cycle == DIP_CYCLE:
        return DIP_RPM
    return 3000 + int(1500 * math.sin(cycle / 150))


def rows() -> List[Dict[str, Any]]:
    out: List[Dict[str, Any]] = []
    events: List[Dict[str, Any]] = [
        _row(0, 0, 2, "COMMENT", b"DAQ: two lists\x00", text="DAQ: two lists"),
        _row(0, EV_DAQ_OVERLOAD_MS, 0, "EV", b"\xfd\x06", name="EV_DAQ_OVERLOAD", code=6, daq_fault="overload"),
        _row(0, OVERFLOW_MS, None, "OVERFLOW", b""),
    ]
    previous_missed = False
    for cycle in range(LIST0_CYCLES):
        time_ms = 5 + cycle * LIST0_PERIOD_MS
        if PAUSE_MS[0] <= time_ms < PAUSE_MS[1]:
            continue
        fault = None
        if previous_missed:
            fault = "expected ODT 1, got ODT 0"
        if cycle == OVERLOAD_CYCLE:
            fault = "overload"
        previous_missed = cycle == MISSING_ODT_CYCLE
        rpm = rpm_at(cycle)
        signals0 = [
            _signal("EngineSpeed", 0x20001100, 2, rpm, "rpm"),
            _signal(None, 0x20001104, 1, cycle % 200, None),
        ]
        out.append(_row(0, time_ms, 0, "DAQ", b"\x00" + rpm.to_bytes(2, "little"), pid=0, daq_list=0, odt=0,
                        daq_timestamp=time_ms * 1000, daq_time_s=time_ms / 1000, signals=signals0,
                        daq_fault=fault))
        if cycle != MISSING_ODT_CYCLE:
            temperature = 85 + cycle % 10
            out.append(_row(0, time_ms, 0, "DAQ", b"\x01" + bytes([temperature]), pid=1, daq_list=0, odt=1,
                            signals=[_signal("CoolantTemp", 0x20001200, 1, temperature, COOLANT_UNIT)]))
        if time_ms % LIST1_PERIOD_MS == 5:
            throttle = 20 + (cycle // 10) % 60
            out.append(_row(0, time_ms, 0, "DAQ", b"\x02" + bytes([throttle]), pid=2, daq_list=1, odt=0,
                            signals=[_signal("Throttle", 0x20001300, 1, throttle, "%",
                                             "wide open" if throttle > 75 else None)]))
    out += events
    out.sort(key=lambda row: row["time_ms"])
    for seq, row in enumerate(out, 1):
        row["seq"] = seq
    return out


def write(path: Path) -> List[Dict[str, Any]]:
    written = rows()
    path.write_text("".join(json.dumps(row, separators=(",", ":")) + "\n" for row in written), encoding="utf-8")
    return written
