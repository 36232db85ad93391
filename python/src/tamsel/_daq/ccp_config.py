"""The CCP commands that configure DAQ, followed once a command return
message acknowledges them. Bytes count from the command code at 0 (then the
counter); the parameters come most significant byte first."""

from __future__ import annotations

from typing import Callable, Dict, Optional

from .layout import NO_BIT, DaqList, Entry, Layout, Pointer
from .notes import Notes
from .packet_bytes import PacketBytes
from .settings import MOTOROLA

START_STOP, START_STOP_ALL, GET_DAQ_SIZE, SET_DAQ_PTR, WRITE_DAQ = 0x06, 0x08, 0x14, 0x15, 0x16
# A DTO is the PID and 7 bytes of data: an ODT has at most 7 elements.
_ELEMENTS_PER_ODT = 7
_DTO_BYTES = 8


class _Follower:
    def __init__(self, command: bytes, answer: bytes, ccp: Layout, notes: Notes) -> None:
        self.c = PacketBytes(command)
        self.a = PacketBytes(answer)
        self.ccp = ccp
        self.notes = notes

    def list_of(self, number: int, name: str) -> Optional[DaqList]:
        daq_list = self.ccp.find_list(number)
        if daq_list is None:
            self.notes.command(f"DAQ: CCP {name} for DAQ list {number}, which GET_DAQ_SIZE did not give: ignored")
        return daq_list

    def get_daq_size(self) -> None:
        # The list is emptied and has as many ODTs as the slave says it holds,
        # each with room for its elements; the answer gives its first PID.
        if self.a.size < 5:
            self.notes.command(
                f"DAQ: the answer to CCP GET_DAQ_SIZE has {self.a.size} bytes, fewer than its 5: ignored"
            )
            return
        ccp = self.ccp
        daq_list = ccp.add_list(self.c[2])
        daq_list.first_pid = self.a[4]
        daq_list.last_odt = None
        daq_list.running = False
        daq_list.last_timestamp = None
        ccp.pointer = None
        if not ccp.allocate_odts(daq_list, self.a[3]):
            self.notes.once("odt bound", "DAQ: more than 1048576 ODTs configured: the rest are not followed")
            return
        daq_list.cycle_odts = 0  # until elements are written or START_STOP names the last ODT
        for odt in range(len(daq_list.odts)):
            if not ccp.allocate_entries(daq_list, odt, _ELEMENTS_PER_ODT):
                self.notes.once(
                    "entry bound", "DAQ: more than 1048576 ODT entries configured: the rest are not followed"
                )
                return

    def set_daq_ptr(self) -> None:
        number, odt_number, element = self.c[2], self.c[3], self.c[4]
        ccp = self.ccp
        ccp.pointer = None
        daq_list = ccp.find_list(number)
        odt = ccp.find_odt(daq_list, odt_number) if daq_list is not None else None
        if odt is None or element >= len(odt.entries):
            self.notes.command(
                f"DAQ: CCP SET_DAQ_PTR to element {element} of ODT {odt_number} of DAQ list {number}, which the "
                "list does not have: ignored"
            )
            return
        ccp.pointer = Pointer(number, odt_number, element)

    def write_daq(self) -> None:
        # The element at the pointer; CCP's pointer stays where it is.
        at = self.ccp.pointer
        if at is None:
            self.notes.command("DAQ: CCP WRITE_DAQ with no element to write to (no SET_DAQ_PTR before it): ignored")
            return
        size = self.c[2]
        if size not in (1, 2, 4):
            self.notes.command(f"DAQ: CCP WRITE_DAQ of an element of {size} bytes, not 1, 2 or 4: ignored")
            return
        daq_list = self.ccp.lists[at.list]
        odt = self.ccp.odt_to_change(daq_list, at.odt)
        odt.entries[at.entry] = Entry(self.c.dword(4, MOTOROLA), self.c[3], NO_BIT, size)
        odt.changed()
        if daq_list.last_odt is None and at.odt >= daq_list.cycle_odts:
            daq_list.cycle_odts = at.odt + 1
        if 1 + odt.data_bytes > _DTO_BYTES and not odt.too_long_noted:
            odt.too_long_noted = True
            self.notes.command(
                f"DAQ: ODT {at.odt} of CCP DAQ list {at.list} needs {1 + odt.data_bytes} bytes, more than a DTO's "
                f"{_DTO_BYTES}"
            )

    def start_stop(self) -> None:
        mode, number, last = self.c[2], self.c[3], self.c[4]
        daq_list = self.list_of(number, "START_STOP")
        if daq_list is None:
            return
        if mode > 2:
            self.notes.command(f"DAQ: CCP START_STOP with the unknown mode {mode}: ignored")
            return
        if mode == 0:
            daq_list.running = False
            return
        odt_count = len(daq_list.odts)
        if last >= odt_count:
            self.notes.command(
                f"DAQ: CCP START_STOP of DAQ list {number} up to ODT {last}, which the list does not have: its "
                f"ODTs up to {odt_count - 1} are taken"
            )
        daq_list.last_odt = last
        daq_list.cycle_odts = min(last + 1, odt_count)
        daq_list.running = mode == 1

    def start_stop_all(self) -> None:
        mode = self.c[2]
        for daq_list in self.ccp.lists.values():
            if mode == 0:
                daq_list.running = False
            if mode == 1 and daq_list.last_odt is not None:
                daq_list.running = True


_FOLLOWED: Dict[int, Callable[[_Follower], None]] = {
    GET_DAQ_SIZE: _Follower.get_daq_size,
    SET_DAQ_PTR: _Follower.set_daq_ptr,
    WRITE_DAQ: _Follower.write_daq,
    START_STOP: _Follower.start_stop,
    START_STOP_ALL: _Follower.start_stop_all,
}

FOLLOWED_CCP_COMMANDS = frozenset(_FOLLOWED)
"""The command codes the decoder follows, kept until their acknowledge comes."""


def follow_ccp_command(command: bytes, answer: bytes, ccp: Layout, notes: Notes) -> None:
    """One command the slave acknowledged, with its command return message."""
    if command:
        _FOLLOWED[command[0]](_Follower(command, answer, ccp, notes))
