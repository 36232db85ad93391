"""The XCP commands that configure DAQ, followed once their positive answer
comes. Bytes count from the command code, or the answer's 0xFF, at 0; WORD
and DWORD parameters are in the slave's byte order. A command the layout
cannot take changes nothing and is noted."""

from __future__ import annotations

from typing import Callable, Dict, Optional

from .._names import XCP_COMMANDS
from .assumptions import Assumptions
from .layout import (
    OVERLOAD_BY_EVENT,
    OVERLOAD_IN_PID,
    OVERLOAD_NONE,
    DaqList,
    Entry,
    Layout,
    Pointer,
    aligned,
    id_field_bytes,
)
from .notes import Notes
from .packet_bytes import PacketBytes
from .settings import ABSOLUTE, INTEL, LAST_UNIT, MOTOROLA

CONNECT, GET_DAQ_PROCESSOR_INFO, GET_DAQ_RESOLUTION_INFO = 0xFF, 0xDA, 0xD9
FREE_DAQ, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT_ENTRY = 0xD6, 0xD5, 0xD4, 0xD3
CLEAR_DAQ_LIST, SET_DAQ_PTR, WRITE_DAQ, WRITE_DAQ_MULTIPLE = 0xE3, 0xE2, 0xE1, 0xC7
SET_DAQ_LIST_MODE, START_STOP_DAQ_LIST, START_STOP_SYNCH = 0xE0, 0xDE, 0xDD


class _Follower:
    def __init__(self, command: bytes, answer: bytes, xcp: Layout, assume: Assumptions, notes: Notes) -> None:
        self.c = PacketBytes(command)
        self.a = PacketBytes(answer)
        self.xcp = xcp
        self.assume = assume
        self.notes = notes

    def name(self) -> str:
        return XCP_COMMANDS.get(self.c[0], f"0x{self.c[0]:02X}")

    def order(self) -> str:
        return self.assume.xcp_byte_order(self.xcp)

    def command_short(self, need: int) -> bool:
        if self.c.size >= need:
            return False
        self.notes.command(f"DAQ: {self.name()} of {self.c.size} bytes, fewer than its {need}: ignored")
        return True

    def answer_short(self, need: int) -> bool:
        if self.a.size >= need:
            return False
        self.notes.command(
            f"DAQ: the answer to {self.name()} has {self.a.size} bytes, fewer than its {need}: ignored"
        )
        return True

    def list_of(self, number: int) -> Optional[DaqList]:
        daq_list = self.xcp.find_list(number)
        if daq_list is None:
            self.notes.command(f"DAQ: {self.name()} for DAQ list {number}, which is not allocated: ignored")
        return daq_list

    def connect(self) -> None:
        if self.answer_short(6):
            return
        comm_mode_basic = self.a[2]
        order = MOTOROLA if comm_mode_basic & 0x01 else INTEL
        self.xcp.byte_order = order
        granularity = (comm_mode_basic >> 1) & 0x03
        if granularity == 3:
            self.notes.command("DAQ: CONNECT gives the reserved address granularity 3: taken as a byte")
        self.xcp.granularity = 1 if granularity == 3 else 1 << granularity
        self.xcp.max_dto = self.a.word(4, order)

    def processor_info(self) -> None:
        if self.answer_short(8):
            return
        overload = self.a[1] >> 6
        self.xcp.overload = (
            OVERLOAD_NONE if overload == 0 else OVERLOAD_BY_EVENT if overload == 2 else OVERLOAD_IN_PID
        )
        self.xcp.min_daq = self.a[6]
        self.xcp.id_field = self.a[7] >> 6
        self.xcp.changed()

    def resolution_info(self) -> None:
        if self.answer_short(8):
            return
        mode = self.a[5]
        size = mode & 0x07
        if size not in (0, 1, 2, 4):
            self.notes.command(
                f"DAQ: GET_DAQ_RESOLUTION_INFO gives a timestamp of {size} bytes, not 0, 1, 2 or 4: ignored"
            )
            return
        unit = mode >> 4
        if unit > LAST_UNIT:
            self.notes.command(
                f"DAQ: GET_DAQ_RESOLUTION_INFO gives the unknown timestamp unit {unit}: timestamps have no unit"
            )
        xcp = self.xcp
        xcp.resolution_known = True
        xcp.timestamp_size = size
        xcp.timestamp_fixed = bool(mode & 0x08)
        xcp.timestamp_unit = unit if unit <= LAST_UNIT else None
        xcp.timestamp_ticks = self.a.word(6, self.order())

    def free_daq(self) -> None:
        self.xcp.free_all()
        self.xcp.pointer = None

    def alloc_daq(self) -> None:
        if self.command_short(4):
            return
        count = self.c.word(2, self.order())
        self.xcp.pointer = None
        if not self.xcp.allocate_lists(self.xcp.min_daq, count):
            self.notes.command(
                f"DAQ: ALLOC_DAQ of {count} lists from list {self.xcp.min_daq} on would pass list 65535: ignored"
            )

    def alloc_odt(self) -> None:
        if self.command_short(5):
            return
        daq_list = self.list_of(self.c.word(2, self.order()))
        if daq_list is None:
            return
        self.xcp.pointer = None
        if not self.xcp.allocate_odts(daq_list, self.c[4]):
            self.notes.once("odt bound", "DAQ: more than 1048576 ODTs configured: the rest are not followed")

    def alloc_odt_entry(self) -> None:
        if self.command_short(6):
            return
        number = self.c.word(2, self.order())
        daq_list = self.list_of(number)
        if daq_list is None:
            return
        odt = self.c[4]
        if odt >= len(daq_list.odts):
            self.notes.command(
                f"DAQ: ALLOC_ODT_ENTRY for ODT {odt} of DAQ list {number}, which is not allocated: ignored"
            )
            return
        self.xcp.pointer = None
        if not self.xcp.allocate_entries(daq_list, odt, self.c[5]):
            self.notes.once("entry bound", "DAQ: more than 1048576 ODT entries configured: the rest are not followed")

    def clear_daq_list(self) -> None:
        if self.command_short(4):
            return
        daq_list = self.list_of(self.c.word(2, self.order()))
        if daq_list is None:
            return
        for odt in daq_list.odts:
            if odt is not None:
                odt.entries = [None] * len(odt.entries)
                odt.changed()
        daq_list.in_cycle = False
        daq_list.next_odt = 0

    def set_daq_ptr(self) -> None:
        if self.command_short(6):
            return
        number = self.c.word(2, self.order())
        odt_number, entry = self.c[4], self.c[5]
        self.xcp.pointer = None
        daq_list = self.xcp.find_list(number)
        odt = self.xcp.find_odt(daq_list, odt_number) if daq_list is not None else None
        if odt is None or entry >= len(odt.entries):
            self.notes.command(
                f"DAQ: SET_DAQ_PTR to entry {entry} of ODT {odt_number} of DAQ list {number}, which is not "
                "allocated: ignored"
            )
            return
        self.xcp.pointer = Pointer(number, odt_number, entry)

    def write_daq(self) -> None:
        if self.command_short(8):
            return
        self.write(self.c[1], self.c[2], self.c[3], self.c.dword(4, self.order()), "WRITE_DAQ")

    def write_daq_multiple(self) -> None:
        if self.command_short(2):
            return
        count = self.c[1]
        whole = (self.c.size - 2) // 8
        if whole < count:
            self.notes.command(
                f"DAQ: WRITE_DAQ_MULTIPLE of {self.c.size} bytes holds {whole} of its {count} elements: the rest "
                "are ignored"
            )
        for i in range(min(count, whole)):
            at = 2 + 8 * i
            self.write(self.c[at], self.c[at + 1], self.c[at + 6], self.c.dword(at + 2, self.order()),
                       "WRITE_DAQ_MULTIPLE")

    def write(self, bit: int, size: int, extension: int, address: int, name: str) -> None:
        # One entry at the pointer; the pointer moves on to the next entry of the ODT.
        at = self.xcp.pointer
        if at is None:
            self.notes.command(f"DAQ: {name} with no entry to write to (no SET_DAQ_PTR before it): ignored")
            return
        daq_list = self.xcp.lists[at.list]
        odt = self.xcp.odt_to_change(daq_list, at.odt)
        if at.entry >= len(odt.entries):
            self.notes.command(f"DAQ: {name} past the last entry of ODT {at.odt} of DAQ list {at.list}: ignored")
            return
        odt.entries[at.entry] = Entry(address, extension, bit, size * self.xcp.granularity)
        self.xcp.pointer = Pointer(at.list, at.odt, at.entry + 1)
        odt.changed()
        self.check_fits(daq_list, at.list, at.odt)

    def set_daq_list_mode(self) -> None:
        if self.command_short(4):
            return
        number = self.c.word(2, self.order())
        daq_list = self.list_of(number)
        if daq_list is None:
            return
        mode = self.c[1]
        daq_list.stim = bool(mode & 0x02)
        daq_list.dto_counter = bool(mode & 0x08)
        daq_list.timestamped = bool(mode & 0x10)
        daq_list.pid_off = bool(mode & 0x20)
        self.xcp.changed()
        if daq_list.odts:
            self.check_fits(daq_list, number, 0)

    def start_stop_daq_list(self) -> None:
        if self.command_short(4):
            return
        daq_list = self.list_of(self.c.word(2, self.order()))
        if daq_list is None:
            return
        mode = self.c[1]
        if mode > 2:
            self.notes.command(f"DAQ: START_STOP_DAQ_LIST with the unknown mode {mode}: ignored")
            return
        if mode == 0:
            daq_list.running = False
        elif mode == 1:
            daq_list.running = True
        else:
            daq_list.selected = True
        if mode != 0 and self.a.size >= 2:
            daq_list.first_pid = self.a[1]
        self.xcp.changed()

    def start_stop_synch(self) -> None:
        if self.command_short(2):
            return
        mode = self.c[1]
        for daq_list in self.xcp.lists.values():
            if mode == 0:
                daq_list.running = False
            if mode == 1 and daq_list.selected:
                daq_list.running = True
            if mode == 2 and daq_list.selected:
                daq_list.running = False
            if mode in (0, 1, 2):
                daq_list.selected = False
        self.xcp.changed()

    def check_fits(self, daq_list: DaqList, number: int, odt_number: int) -> None:
        # An ODT that cannot travel in one DTO is noted once.
        xcp = self.xcp
        if xcp.max_dto is None:
            return
        odt = xcp.odt_to_change(daq_list, odt_number)
        if odt.too_long_noted:
            return
        id_field = ABSOLUTE if xcp.id_field is None else xcp.id_field
        size = 0 if daq_list.pid_off else id_field_bytes(id_field)
        if daq_list.dto_counter:
            size += 1
        size = aligned(size, xcp.granularity)
        if odt_number == 0 and (daq_list.timestamped or (not daq_list.stim and xcp.timestamp_fixed)):
            size += xcp.timestamp_size if xcp.resolution_known else 4
        size += odt.data_bytes
        if size <= xcp.max_dto:
            return
        odt.too_long_noted = True
        self.notes.command(
            f"DAQ: ODT {odt_number} of DAQ list {number} needs {size} bytes, more than MAX_DTO {xcp.max_dto}"
        )


_FOLLOWED: Dict[int, Callable[[_Follower], None]] = {
    CONNECT: _Follower.connect,
    GET_DAQ_PROCESSOR_INFO: _Follower.processor_info,
    GET_DAQ_RESOLUTION_INFO: _Follower.resolution_info,
    FREE_DAQ: _Follower.free_daq,
    ALLOC_DAQ: _Follower.alloc_daq,
    ALLOC_ODT: _Follower.alloc_odt,
    ALLOC_ODT_ENTRY: _Follower.alloc_odt_entry,
    CLEAR_DAQ_LIST: _Follower.clear_daq_list,
    SET_DAQ_PTR: _Follower.set_daq_ptr,
    WRITE_DAQ: _Follower.write_daq,
    WRITE_DAQ_MULTIPLE: _Follower.write_daq_multiple,
    SET_DAQ_LIST_MODE: _Follower.set_daq_list_mode,
    START_STOP_DAQ_LIST: _Follower.start_stop_daq_list,
    START_STOP_SYNCH: _Follower.start_stop_synch,
}

FOLLOWED_XCP_COMMANDS = frozenset(_FOLLOWED)
"""The command codes the decoder follows, kept until their answer comes."""


def follow_xcp_command(command: bytes, answer: bytes, xcp: Layout, assume: Assumptions, notes: Notes) -> None:
    """One command the slave accepted, with its positive answer."""
    if command:
        _FOLLOWED[command[0]](_Follower(command, answer, xcp, assume, notes))
