"""Decoding one DAQ or STIM packet by the layout followed so far: which list
and ODT it carries, its timestamp, the value of each entry, and the losses it
shows (unknown PID, overload, a length that does not fit its ODT, an ODT out
of its cycle's order, a timestamp that went back)."""

from __future__ import annotations

from typing import List, Literal, Optional, Tuple

from .assumptions import Assumptions, Timestamp
from .fields import DaqFields, Signal
from .layout import OVERLOAD_IN_PID, DaqList, Layout, Odt, Plan, aligned, id_field_bytes
from .notes import Notes
from .settings import ABSOLUTE, INTEL, RELATIVE_BYTE, RELATIVE_WORD, timestamp_seconds

_from_bytes = int.from_bytes


def _longest_fitting(needed: int) -> int:
    # A transport may pad a packet: XCP on Ethernet to a multiple of 4 bytes,
    # XCP on CAN to the 8 bytes of a frame. A packet longer than its ODT by no
    # more than that fill is not too long.
    return max(8, aligned(needed, 4))


def _follow_cycle(daq_list: DaqList, odt: int, out: DaqFields) -> None:
    # ODTs come in order from 0 to the last. Until the list's first ODT 0 its
    # packets belong to no cycle.
    cycle = daq_list.cycle_odts
    if cycle == 0:
        return
    if not daq_list.in_cycle:
        if odt != 0:
            return
        daq_list.in_cycle = True
        daq_list.next_odt = 0
    if odt != daq_list.next_odt:
        out.add_fault(f"expected ODT {daq_list.next_odt}, got ODT {odt}")
    daq_list.next_odt = odt + 1 if odt + 1 < cycle else 0


def _follow_timestamp(daq_list: DaqList, timestamp: int, size: int, out: DaqFields) -> None:
    # A step of the counter is taken modulo its range: more than half of it
    # is a step back, anything else a step forward (through a wrap, maybe).
    last = daq_list.last_timestamp
    if last is not None:
        span = 1 << (8 * size)
        step = (timestamp - last) & (span - 1)
        if step > span // 2:
            out.add_fault(f"timestamp went back {span - step} ticks")
    daq_list.last_timestamp = timestamp


def _signals(packet: bytes, offset: int, plan: Plan, order: str) -> Tuple[Tuple[Signal, ...], int]:
    """One signal per written entry of the ODT from `offset` on, and the
    bytes the ODT needs."""
    size = len(packet)
    signals: List[Signal] = []
    for address, extension, width, bit in plan:
        end = offset + width
        if end <= size:
            raw = packet[offset:end]
            value: Optional[int] = None
            if 1 <= width <= 8:
                value = _from_bytes(raw, "little" if width == 1 or order == INTEL else "big")
                if bit is not None:
                    value = (value >> (bit & 63)) & 1
            signals.append(Signal(None, address, extension, width, bit, raw, value))
        else:
            signals.append(Signal(None, address, extension, width, bit, b"", None))
        offset = end
    return tuple(signals), offset


def _needs_byte_order(plan: Plan) -> bool:
    return any(width > 1 for _, _, width, _ in plan)


def _note_assumed_first_pid(daq_list: DaqList, number: int, pid: int, odt: int, notes: Notes) -> None:
    if not daq_list.assumed_first_pid_noted:
        daq_list.assumed_first_pid_noted = True
        notes.add(
            f"DAQ: assuming the first PID of DAQ list {number} is {pid - odt}; the capture did not say "
            "(START_STOP_DAQ_LIST)"
        )


def decode_xcp_packet(packet: bytes, stim: bool, xcp: Layout, assume: Assumptions) -> DaqFields:
    """An XCP DAQ packet (from the slave) or STIM packet (from the master)."""
    if not xcp.knows(stim):
        return DaqFields("layout unknown")
    order: Optional[str] = None
    overload_in_pid = xcp.overload == OVERLOAD_IN_PID
    odt_mask = 0x7F if overload_in_pid else 0xFF
    size = len(packet)
    daq_list: Optional[DaqList] = None
    number = odt_number = offset = 0
    overload = False
    running_pid_off, first_pid_off = xcp.pid_off(stim)
    if running_pid_off > 1:
        return DaqFields("layout unknown")
    if running_pid_off == 1:
        # No identification field: the packet is the next ODT of the one list.
        number = first_pid_off
        daq_list = xcp.lists[number]
        if not daq_list.odts:
            return DaqFields("layout unknown")
        odt_number = daq_list.next_odt if daq_list.in_cycle and daq_list.next_odt < len(daq_list.odts) else 0
    else:
        id_field = assume.id_field(xcp)
        offset = id_field_bytes(id_field)
        overload = overload_in_pid and bool(packet[0] & 0x80)
        if id_field == ABSOLUTE:
            target = xcp.find_pid(stim, packet[0] & odt_mask)
            if target is not None:
                number, odt_number = target.list, target.odt
                daq_list = xcp.lists[number]
                if target.assumed:
                    _note_assumed_first_pid(daq_list, number, packet[0] & odt_mask, odt_number, assume.notes)
        elif size >= offset:
            odt_number = packet[0] & odt_mask
            if id_field == RELATIVE_BYTE:
                number = packet[1]
            else:
                order = assume.xcp_byte_order(xcp)
                at = 1 if id_field == RELATIVE_WORD else 2
                number = _from_bytes(packet[at : at + 2], "little" if order == INTEL else "big")
            daq_list = xcp.find_list(number)
            if daq_list is not None and (daq_list.stim != stim or odt_number >= len(daq_list.odts)):
                daq_list = None
        if daq_list is None:
            out = DaqFields("unknown PID")
            if overload:
                out.add_fault("overload")
            return out

    odt = xcp.find_odt(daq_list, odt_number)
    assert odt is not None
    out = DaqFields()
    out.list = number
    out.odt = odt_number
    if daq_list.dto_counter:
        offset += 1
    offset = aligned(offset, xcp.granularity)
    timestamp: Optional[int] = None
    clock: Optional[Timestamp] = None
    # A fixed timestamp is the slave's: its DAQ, not the master's STIM.
    if odt_number == 0 and (daq_list.timestamped or (not stim and xcp.resolution_known and xcp.timestamp_fixed)):
        clock = assume.timestamp(xcp)
        if clock.size > 0 and offset + clock.size <= size:
            endian: Literal["little", "big"] = "little"
            if clock.size > 1:
                if order is None:
                    order = assume.xcp_byte_order(xcp)
                endian = "little" if order == INTEL else "big"
            timestamp = _from_bytes(packet[offset : offset + clock.size], endian)
        offset += clock.size
    plan = odt.layout()
    if order is None and _needs_byte_order(plan):
        order = assume.xcp_byte_order(xcp)
    signals, needed = _signals(packet, offset, plan, INTEL if order is None else order)
    out.signals = signals

    if overload:
        out.add_fault("overload")
    if size < needed:
        out.add_fault(f"shorter than its ODT ({size} of {needed} bytes)")
    if size > _longest_fitting(needed):
        out.add_fault(f"longer than its ODT ({size} of {needed} bytes)")
    _follow_cycle(daq_list, odt_number, out)
    if timestamp is not None and clock is not None:
        out.timestamp = timestamp
        _follow_timestamp(daq_list, timestamp, clock.size, out)
        if clock.unit is not None:
            out.time_s = timestamp_seconds(timestamp, clock.ticks, clock.unit)
    return out


def decode_ccp_packet(packet: bytes, ccp: Layout, assume: Assumptions) -> DaqFields:
    """A CCP DTO from the slave."""
    if not ccp.knows(False):
        return DaqFields("layout unknown")
    target = ccp.find_pid(False, packet[0])
    if target is None:
        return DaqFields("unknown PID")
    daq_list = ccp.lists[target.list]
    odt: Optional[Odt] = ccp.find_odt(daq_list, target.odt)
    assert odt is not None
    out = DaqFields()
    out.list = target.list
    out.odt = target.odt
    plan = odt.layout()
    order = assume.ccp_byte_order() if _needs_byte_order(plan) else INTEL
    out.signals, needed = _signals(packet, 1, plan, order)
    # A DTO is 8 bytes, padded: never too long.
    size = len(packet)
    if size < needed:
        out.add_fault(f"shorter than its ODT ({size} of {needed} bytes)")
    _follow_cycle(daq_list, target.odt, out)
    return out
