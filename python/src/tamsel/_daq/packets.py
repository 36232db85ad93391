"""Decoding one DAQ or STIM packet by the layout followed so far: which list
and ODT it carries, its timestamp, the value of each entry, and the losses it
shows (unknown PID, overload, a length that does not fit its ODT, an ODT out
of its cycle's order, a timestamp that went back).

A packet is decoded in two steps: where its identification field leads (a
Route: the list and ODT, where the timestamp and each entry lie, and how
they read), then its bytes by that route. The route of an identification
field stays the same until the layout changes, so it is worked out once
(with the notes of what it had to assume) and kept for the packets after."""

from __future__ import annotations

from typing import Dict, List, Literal, Optional, Tuple, Union

from .assumptions import Assumptions
from .fields import DaqFields, Signal
from .layout import OVERLOAD_IN_PID, DaqList, Layout, Plan, aligned, id_field_bytes
from .notes import Notes
from .settings import ABSOLUTE, INTEL, RELATIVE_BYTE, RELATIVE_WORD, timestamp_seconds

Endian = Literal["little", "big"]
Entries = Tuple[Tuple[int, int, int, Optional[Endian], Optional[int], int, int], ...]
_from_bytes = int.from_bytes
_new_tuple = tuple.__new__

# The fields of every packet decoded by no layout (never changed).
_LAYOUT_UNKNOWN: DaqFields = {"daq_fault": "layout unknown"}


class Route:
    """Where the packets of one identification field lead."""

    __slots__ = ("daq_list", "number", "odt", "overload", "timestamp", "entries", "needed", "longest", "fault")

    def __init__(self) -> None:
        self.daq_list: Optional[DaqList] = None  # None: the packet names no list
        self.number = 0
        self.odt = 0
        self.overload = False
        # (offset, size, endian, unit, ticks per step), for an ODT 0 of a timestamped list
        self.timestamp: Optional[Tuple[int, int, Endian, Optional[int], int]] = None
        # (start, end, size, endian or None when it has no value, bit, address, extension)
        self.entries: Entries = ()
        self.needed = 0  # bytes the ODT takes
        self.longest = 0  # bytes a transport may pad it to
        self.fault: Optional[str] = None  # of a packet that names no list


def _endian(order: Optional[str]) -> Endian:
    return "little" if order is None or order == INTEL else "big"


def _entries_of(plan: Plan, offset: int, order: Optional[str]) -> Entries:
    entries = []
    for address, extension, size, bit in plan:
        # A single byte reads the same in either order.
        endian: Optional[Endian] = None if not 1 <= size <= 8 else "little" if size == 1 else _endian(order)
        entries.append((offset, offset + size, size, endian, bit, address, extension))
        offset += size
    return tuple(entries)


def _needs_byte_order(plan: Plan) -> bool:
    return any(size > 1 for _, _, size, _ in plan)


def _note_assumed_first_pid(daq_list: DaqList, number: int, pid: int, odt: int, notes: Notes) -> None:
    if not daq_list.assumed_first_pid_noted:
        daq_list.assumed_first_pid_noted = True
        notes.add(
            f"DAQ: assuming the first PID of DAQ list {number} is {pid - odt}; the capture did not say "
            "(START_STOP_DAQ_LIST)"
        )


def _xcp_route(
    packet: bytes, stim: bool, xcp: Layout, assume: Assumptions, pid_off: Optional[int]
) -> Tuple[Route, bool]:
    """The route of an XCP packet, and whether it holds for every packet of
    the same identification field (it does not when it depends on the
    packet's length)."""
    route = Route()
    order: Optional[str] = None
    overload_in_pid = xcp.overload == OVERLOAD_IN_PID
    odt_mask = 0x7F if overload_in_pid else 0xFF
    size = len(packet)
    offset = 0
    daq_list: Optional[DaqList] = None
    if pid_off is not None:
        # No identification field: the packet is the next ODT of the one list.
        daq_list = xcp.lists[pid_off]
        route.number = pid_off
        route.odt = daq_list.next_odt if daq_list.in_cycle and daq_list.next_odt < len(daq_list.odts) else 0
    else:
        id_field = assume.id_field(xcp)
        offset = id_field_bytes(id_field)
        route.overload = overload_in_pid and bool(packet[0] & 0x80)
        if id_field == ABSOLUTE:
            target = xcp.find_pid(stim, packet[0] & odt_mask)
            if target is not None:
                route.number, route.odt = target.list, target.odt
                daq_list = xcp.lists[target.list]
                if target.assumed:
                    _note_assumed_first_pid(daq_list, target.list, packet[0] & odt_mask, target.odt, assume.notes)
        elif size >= offset:
            route.odt = packet[0] & odt_mask
            if id_field == RELATIVE_BYTE:
                route.number = packet[1]
            else:
                order = assume.xcp_byte_order(xcp)
                at = 1 if id_field == RELATIVE_WORD else 2
                route.number = _from_bytes(packet[at : at + 2], _endian(order))
            daq_list = xcp.find_list(route.number)
            if daq_list is not None and (daq_list.stim != stim or route.odt >= len(daq_list.odts)):
                daq_list = None
        if daq_list is None:
            route.fault = "unknown PID; overload" if route.overload else "unknown PID"
            return route, True

    route.daq_list = daq_list
    odt = xcp.find_odt(daq_list, route.odt)
    assert odt is not None
    if daq_list.dto_counter:
        offset += 1
    offset = aligned(offset, xcp.granularity)
    # A fixed timestamp is the slave's: its DAQ, not the master's STIM.
    clock = None
    if route.odt == 0 and (daq_list.timestamped or (not stim and xcp.resolution_known and xcp.timestamp_fixed)):
        clock = assume.timestamp(xcp)
        # The slave's byte order is looked for once a timestamp is there to read.
        if clock.size > 1 and order is None and offset + clock.size <= size:
            order = assume.xcp_byte_order(xcp)
        stamp_at = offset
        offset += clock.size
    plan = odt.layout()
    if order is None and _needs_byte_order(plan):
        order = assume.xcp_byte_order(xcp)
    lasting = True
    if clock is not None:
        route.timestamp = (stamp_at, clock.size, "little" if clock.size == 1 else _endian(order), clock.unit,
                           clock.ticks)
        # A packet that did not reach a timestamp of several bytes leaves
        # the byte order to the next one that does.
        lasting = clock.size <= 1 or order is not None
    route.entries = _entries_of(plan, offset, order)
    route.needed = offset + sum(size for _, _, size, _ in plan)
    route.longest = max(8, aligned(route.needed, 4))
    return route, lasting and pid_off is None


def _ccp_route(packet: bytes, ccp: Layout, assume: Assumptions) -> Route:
    route = Route()
    target = ccp.find_pid(False, packet[0])
    if target is None:
        route.fault = "unknown PID"
        return route
    daq_list = ccp.lists[target.list]
    odt = ccp.find_odt(daq_list, target.odt)
    assert odt is not None
    route.daq_list, route.number, route.odt = daq_list, target.list, target.odt
    plan = odt.layout()
    order = assume.ccp_byte_order() if _needs_byte_order(plan) else INTEL
    route.entries = _entries_of(plan, 1, order)
    route.needed = 1 + sum(size for _, _, size, _ in plan)
    # A DTO is 8 bytes, padded: never too long.
    route.longest = 1 << 16
    return route


def _by_route(packet: bytes, route: Route) -> DaqFields:
    daq_list = route.daq_list
    if daq_list is None:
        return {"daq_fault": route.fault}
    size = len(packet)
    odt = route.odt
    signals: List[Signal] = []
    add = signals.append
    for start, end, width, endian, bit, address, extension in route.entries:
        if end <= size:
            raw = packet[start:end]
            value: Optional[int] = None
            if endian is not None:
                value = _from_bytes(raw, endian)
                if bit is not None:
                    value = (value >> (bit & 63)) & 1
            add(_new_tuple(Signal, (None, address, extension, width, bit, raw, value, None, None)))
        else:
            add(_new_tuple(Signal, (None, address, extension, width, bit, b"", None, None, None)))
    out: DaqFields = {"daq_list": route.number, "odt": odt, "signals": tuple(signals)}
    fault: Optional[str] = "overload" if route.overload else None
    needed = route.needed
    if size < needed:
        fault = _and(fault, f"shorter than its ODT ({size} of {needed} bytes)")
    if size > route.longest:
        fault = _and(fault, f"longer than its ODT ({size} of {needed} bytes)")

    # ODTs come in order from 0 to the last. Until the list's first ODT 0 its
    # packets belong to no cycle.
    cycle = daq_list.cycle_odts
    if cycle and (daq_list.in_cycle or odt == 0):
        if not daq_list.in_cycle:
            daq_list.in_cycle = True
            daq_list.next_odt = 0
        if odt != daq_list.next_odt:
            fault = _and(fault, f"expected ODT {daq_list.next_odt}, got ODT {odt}")
        daq_list.next_odt = odt + 1 if odt + 1 < cycle else 0

    clock = route.timestamp
    if clock is not None:
        at, width, endian, unit, ticks = clock
        if width and at + width <= size:
            timestamp = _from_bytes(packet[at : at + width], endian)
            out["daq_timestamp"] = timestamp
            # A step of the counter is taken modulo its range: more than half
            # of it is a step back, anything else a step forward (through a
            # wrap, maybe).
            last = daq_list.last_timestamp
            if last is not None:
                span = 1 << (8 * width)
                step = (timestamp - last) & (span - 1)
                if step > span // 2:
                    fault = _and(fault, f"timestamp went back {span - step} ticks")
            daq_list.last_timestamp = timestamp
            if unit is not None:
                out["daq_time_s"] = timestamp_seconds(timestamp, ticks, unit)
    if fault is not None:
        out["daq_fault"] = fault
    return out


def _and(fault: Optional[str], more: str) -> str:
    return more if fault is None else f"{fault}; {more}"


def decode_xcp_packet(packet: bytes, stim: bool, xcp: Layout, assume: Assumptions) -> DaqFields:
    """An XCP DAQ packet (from the slave) or STIM packet (from the master)."""
    if not xcp.knows(stim):
        return _LAYOUT_UNKNOWN
    running_pid_off, first_pid_off = xcp.pid_off(stim)
    if running_pid_off > 1:
        return _LAYOUT_UNKNOWN
    if running_pid_off == 1:
        if not xcp.lists[first_pid_off].odts:
            return _LAYOUT_UNKNOWN
        return _by_route(packet, _xcp_route(packet, stim, xcp, assume, first_pid_off)[0])
    routes = xcp.routes[stim]
    id_field = assume.id_field(xcp)
    key: Union[int, bytes] = packet[0] if id_field == ABSOLUTE else packet[: id_field_bytes(id_field)]
    route = routes.get(key)
    if route is None:
        route, lasting = _xcp_route(packet, stim, xcp, assume, None)
        if lasting:
            routes[key] = route
    return _by_route(packet, route)


def decode_ccp_packet(packet: bytes, ccp: Layout, assume: Assumptions) -> DaqFields:
    """A CCP DTO from the slave."""
    if not ccp.knows(False):
        return _LAYOUT_UNKNOWN
    routes: Dict[Union[int, bytes], Route] = ccp.routes[False]
    route = routes.get(packet[0])
    if route is None:
        route = routes[packet[0]] = _ccp_route(packet, ccp, assume)
    return _by_route(packet, route)
