"""The settings a DAQ packet decodes by: what the capture said, else what the
user gave, else what an A2L's IF_DATA XCP (or MOD_COMMON) says, else an
assumption. Taking one from the A2L, and assuming one, is noted once with the
option that sets it. The capture always wins."""

from __future__ import annotations

from typing import NamedTuple, Optional

from .layout import Layout
from .notes import Notes
from .settings import ABSOLUTE, ID_FIELDS, INTEL, MOTOROLA, UNITS, A2lDaqSettings, DaqSettings


class Timestamp(NamedTuple):
    size: int
    unit: Optional[int]
    ticks: int  # ticks of the unit to a step of the counter


def _from_a2l(option: str, command: str) -> str:
    return f"DAQ: taking {option} from the A2L; the capture did not say ({command})"


def _order_option(order: str) -> str:
    return "motorola" if order == MOTOROLA else "intel"


class Assumptions:
    __slots__ = ("given", "notes", "from_a2l")

    def __init__(self, given: DaqSettings, notes: Notes) -> None:
        self.given = given
        self.notes = notes
        self.from_a2l = A2lDaqSettings()

    def xcp_byte_order(self, xcp: Layout) -> str:
        if xcp.byte_order is not None:
            return xcp.byte_order
        if self.given.byte_order is not None:
            return self.given.byte_order
        a2l = self.from_a2l.byte_order
        if a2l is not None:
            self.notes.once("xcp byte order from the A2L", _from_a2l(f"--byte-order {_order_option(a2l)}", "CONNECT"))
            return a2l
        self.notes.once(
            "xcp byte order",
            "DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order sets it",
        )
        return INTEL

    def ccp_byte_order(self) -> str:
        # CCP says nothing of the slave's byte order: its DAQ data come in the ECU's own.
        if self.given.byte_order is not None:
            return self.given.byte_order
        a2l = self.from_a2l.byte_order
        if a2l is not None:
            self.notes.once(
                "ccp byte order from the A2L",
                f"DAQ: taking --byte-order {_order_option(a2l)} for CCP's DAQ data from the A2L",
            )
            return a2l
        self.notes.once(
            "ccp byte order",
            "DAQ: assuming Intel byte order for CCP's DAQ data, which CCP does not state; --byte-order sets it",
        )
        return INTEL

    def id_field(self, xcp: Layout) -> int:
        if xcp.id_field is not None:
            return xcp.id_field
        if self.given.id_field is not None:
            return self.given.id_field
        a2l = self.from_a2l.id_field
        if a2l is not None:
            self.notes.once(
                "id field from the A2L", _from_a2l(f"--daq-id {ID_FIELDS[a2l]}", "GET_DAQ_PROCESSOR_INFO")
            )
            return a2l
        self.notes.once(
            "id field",
            "DAQ: assuming absolute ODT numbers; the capture did not say (GET_DAQ_PROCESSOR_INFO); --daq-id sets it",
        )
        return ABSOLUTE

    def timestamp(self, xcp: Layout) -> Timestamp:
        if xcp.resolution_known:
            return Timestamp(xcp.timestamp_size, xcp.timestamp_unit, xcp.timestamp_ticks)
        if self.given.timestamp is not None:
            size, unit = self.given.timestamp
            return Timestamp(size, unit, 1)
        a2l = self.from_a2l.timestamp
        if a2l is not None:
            size, code, ticks = a2l
            option = f"--daq-timestamp {size},{UNITS[code]}" + (f" ({ticks} units a tick)" if ticks != 1 else "")
            self.notes.once("timestamp from the A2L", _from_a2l(option, "GET_DAQ_RESOLUTION_INFO"))
            return Timestamp(size, code, ticks)
        self.notes.once(
            "timestamp",
            "DAQ: assuming 4-byte timestamps of unknown unit; the capture did not say (GET_DAQ_RESOLUTION_INFO); "
            "--daq-timestamp sets it",
        )
        return Timestamp(4, None, 1)
