"""The settings a DAQ packet decodes by: what the capture said, else what the
user gave, else an assumption, which is noted once with the option that sets
it. The capture always wins."""

from __future__ import annotations

from typing import NamedTuple, Optional

from .layout import Layout
from .notes import Notes
from .settings import ABSOLUTE, INTEL, DaqSettings


class Timestamp(NamedTuple):
    size: int
    unit: Optional[int]
    ticks: int  # ticks of the unit to a step of the counter


class Assumptions:
    __slots__ = ("given", "notes")

    def __init__(self, given: DaqSettings, notes: Notes) -> None:
        self.given = given
        self.notes = notes

    def xcp_byte_order(self, xcp: Layout) -> str:
        if xcp.byte_order is not None:
            return xcp.byte_order
        if self.given.byte_order is not None:
            return self.given.byte_order
        self.notes.once(
            "xcp byte order",
            "DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order sets it",
        )
        return INTEL

    def ccp_byte_order(self) -> str:
        # CCP says nothing of the slave's byte order: its DAQ data come in the ECU's own.
        if self.given.byte_order is not None:
            return self.given.byte_order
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
        self.notes.once(
            "timestamp",
            "DAQ: assuming 4-byte timestamps of unknown unit; the capture did not say (GET_DAQ_RESOLUTION_INFO); "
            "--daq-timestamp sets it",
        )
        return Timestamp(4, None, 1)
