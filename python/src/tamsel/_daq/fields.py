"""What the DAQ decoder finds in a DAQ or STIM packet: its list, its ODT, the
ECU's timestamp, one signal per ODT entry, and what is wrong with it."""

from __future__ import annotations

import math
from typing import Any, Dict, NamedTuple, Optional, Union

Number = Union[int, float]


class Signal(NamedTuple):
    """One value of a DAQ or STIM packet: today one per ODT entry, named by
    its address (`name`, `unit` and `text` stay None until an A2L names it).
    The fields are those of the monitor's jsonl `signals` objects."""

    name: Optional[str]
    address: int
    extension: int
    size: int
    """Bytes."""
    bit: Optional[int]
    """The bit offset of an entry that is a single bit; None for a whole value."""
    raw: bytes
    """The entry's bytes in the packet; empty when the packet does not reach it."""
    value: Optional[Number]
    """The bytes as an unsigned integer in the slave's byte order (sizes 1 to
    8), or that bit of it (0 or 1); None when the packet does not reach the
    entry or it is longer than 8 bytes."""
    unit: Optional[str] = None
    text: Optional[str] = None

    def key(self) -> str:
        """How the monitor's text and signals table name it: its name, else its
        address (0x20001100), with the extension before it when not 0
        (1:0x00000010) and the bit after it (0x20001104.3)."""
        if self.name is not None:
            return self.name
        extension = f"{self.extension}:" if self.extension else ""
        bit = f".{self.bit}" if self.bit is not None else ""
        return f"{extension}0x{self.address:08X}{bit}"

    def to_dict(self) -> Dict[str, Any]:
        """The signal as the monitor's jsonl writes it (`raw` in lowercase hex)."""
        return {
            "name": self.name,
            "address": self.address,
            "extension": self.extension,
            "size": self.size,
            "bit": self.bit,
            "raw": self.raw.hex(),
            "value": json_number(self.value),
            "unit": self.unit,
            "text": self.text,
        }


def json_number(value: Optional[Number]) -> Optional[Number]:
    """A number as the monitor writes it: a whole float below 1e16 without
    its ".0" (the rest are the same as Python's shortest form), but for -0.0,
    which stays a float (the monitor writes -0); None for NaN and the
    infinities, which JSON has no numbers for."""
    if isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            return None
        if value.is_integer() and abs(value) < 1e16 and (value or math.copysign(1.0, value) > 0):
            return int(value)
    return value


def number_text(value: Number) -> str:
    """A number as the monitor's text shows it."""
    shown = json_number(value)
    if shown is None:
        return ""
    return "-0" if shown == 0 and isinstance(shown, float) else repr(shown)


DaqFields = Dict[str, Any]
"""The decoder's fields of one record (a DAQ or STIM packet, or an
EV_DAQ_OVERLOAD), by the names of the record's fields: daq_list, odt,
daq_timestamp, daq_time_s, signals and daq_fault; those it leaves out are
None."""
