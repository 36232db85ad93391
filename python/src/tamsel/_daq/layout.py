"""The DAQ layout of one protocol (XCP or CCP) as the decoder has followed it
from the capture: the slave's settings that the answers gave, and its DAQ
lists, their ODTs and their entries, with what the loss checks keep per list.

Memory is bounded whatever the capture holds: at most MOST_ODTS ODTs and
MOST_ENTRIES ODT entries are followed, lists are numbered by a WORD, and a
list, an ODT or an entry takes room only once a command has named it."""

from __future__ import annotations

from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from .settings import ABSOLUTE

MOST_ODTS = 1 << 20
MOST_ENTRIES = 1 << 20
NO_BIT = 0xFF

OVERLOAD_NONE, OVERLOAD_IN_PID, OVERLOAD_BY_EVENT = 0, 1, 2


class Entry(NamedTuple):
    address: int
    extension: int
    bit: int  # NO_BIT for a whole value
    size: int  # bytes


# How the written entries of an ODT lie in its packets, from the first on:
# (address, extension, size, bit or None) each.
Plan = Tuple[Tuple[int, int, int, Optional[int]], ...]


class Odt:
    __slots__ = ("entries", "data_bytes", "too_long_noted", "plan")

    def __init__(self) -> None:
        self.entries: List[Optional[Entry]] = []  # None: allocated, not written
        self.data_bytes = 0  # the written entries' sizes together
        self.too_long_noted = False
        self.plan: Optional[Plan] = None

    def changed(self) -> None:
        self.data_bytes = sum(entry.size for entry in self.entries if entry is not None)
        self.plan = None

    def layout(self) -> Plan:
        if self.plan is None:
            self.plan = tuple(
                (e.address, e.extension, e.size, None if e.bit == NO_BIT else e.bit)
                for e in self.entries
                if e is not None
            )
        return self.plan


# An ODT that no command has given entries yet: read, never changed.
_NO_ENTRIES = Odt()
_NO_ENTRIES.plan = ()


class DaqList:
    __slots__ = (
        "allocated", "odts", "stim", "timestamped", "pid_off", "dto_counter", "running", "selected", "first_pid",
        "last_odt", "cycle_odts", "assumed_first_pid_noted", "in_cycle", "next_odt", "last_timestamp",
    )

    def __init__(self) -> None:
        self.allocated = False
        self.odts: List[Optional[Odt]] = []  # None: no entries allocated yet
        self.stim = False
        self.timestamped = False
        self.pid_off = False
        self.dto_counter = False
        self.running = False
        self.selected = False
        self.first_pid: Optional[int] = None
        self.last_odt: Optional[int] = None  # CCP: the last ODT START_STOP sends
        self.cycle_odts = 0  # the ODTs of one cycle
        self.assumed_first_pid_noted = False
        # The loss checks: where the list stands in its cycle of ODTs, and its
        # last timestamp.
        self.in_cycle = False  # an ODT 0 was seen
        self.next_odt = 0  # the ODT due next
        self.last_timestamp: Optional[int] = None


class PidTarget(NamedTuple):
    list: int
    odt: int
    assumed: bool  # the list's first PID was assumed, not given


def id_field_bytes(id_field: int) -> int:
    return id_field + 1 if id_field != ABSOLUTE else 1


def aligned(count: int, granularity: int) -> int:
    """`count` bytes rounded up to a multiple of the address granularity."""
    return count if granularity <= 1 else (count + granularity - 1) // granularity * granularity


class Pointer(NamedTuple):
    """Where the next WRITE_DAQ writes (SET_DAQ_PTR)."""

    list: int
    odt: int
    entry: int


class Layout:
    def __init__(self) -> None:
        # What CONNECT and the DAQ information commands gave (XCP).
        self.byte_order: Optional[str] = None
        self.granularity = 1  # bytes of one address unit: 1, 2 or 4
        self.max_dto: Optional[int] = None
        self.id_field: Optional[int] = None
        self.overload = OVERLOAD_NONE
        self.min_daq = 0
        self.resolution_known = False
        self.timestamp_size = 0
        self.timestamp_fixed = False
        self.timestamp_unit: Optional[int] = None
        self.timestamp_ticks = 1
        self.pointer: Optional[Pointer] = None
        # The lists a command has named, by number; the numbers ALLOC_DAQ
        # allocated (XCP), whether named yet or not.
        self.lists: Dict[int, DaqList] = {}
        self._allocated = range(0)
        self.live_odts = 0
        self.live_entries = 0
        self._stale = True
        self._pid_tables: Tuple[Dict[int, PidTarget], Dict[int, PidTarget]] = ({}, {})
        self._pid_off: Tuple[Tuple[int, int], Tuple[int, int]] = ((0, 0), (0, 0))
        self._knows = (False, False)
        # How the packets of each identification field decode, by direction
        # (DAQ, STIM): worked out again after any change of the layout.
        self.routes: Tuple[Dict[Any, Any], Dict[Any, Any]] = ({}, {})

    def free_all(self) -> None:
        self.lists = {}
        self._allocated = range(0)
        self.live_odts = self.live_entries = 0
        self.changed()

    def allocate_lists(self, first: int, count: int) -> bool:
        """False when they would pass list 65535: then none is allocated."""
        self.free_all()
        if first + count > 0x10000:
            return False
        self._allocated = range(first, first + count)
        return True

    def add_list(self, number: int) -> DaqList:
        """A list of its own number, beside the others (CCP)."""
        daq_list = self.lists.get(number)
        if daq_list is None:
            daq_list = self.lists[number] = DaqList()
        daq_list.allocated = True
        return daq_list

    def find_list(self, number: int) -> Optional[DaqList]:
        daq_list = self.lists.get(number)
        if daq_list is None and number in self._allocated:
            daq_list = self.lists[number] = DaqList()
            daq_list.allocated = True
        return daq_list if daq_list is not None and daq_list.allocated else None

    def allocate_odts(self, daq_list: DaqList, count: int) -> bool:
        """False when more than MOST_ODTS would be followed: then nothing changed."""
        if self.live_odts - len(daq_list.odts) + count > MOST_ODTS:
            return False
        self.live_odts += count - len(daq_list.odts)
        self.live_entries -= sum(len(odt.entries) for odt in daq_list.odts if odt is not None)
        daq_list.odts = [None] * count
        daq_list.cycle_odts = count
        daq_list.in_cycle = False
        daq_list.next_odt = 0
        self.changed()
        return True

    def allocate_entries(self, daq_list: DaqList, number: int, count: int) -> bool:
        """False when more than MOST_ENTRIES would be followed (or there is
        no such ODT): then nothing changed."""
        if number >= len(daq_list.odts):
            return False
        had = daq_list.odts[number]
        held = 0 if had is None else len(had.entries)
        if self.live_entries - held + count > MOST_ENTRIES:
            return False
        odt = self.odt_to_change(daq_list, number)
        self.live_entries += count - held
        odt.entries = [None] * count
        odt.too_long_noted = False
        odt.changed()
        return True

    @staticmethod
    def find_odt(daq_list: DaqList, number: int) -> Optional[Odt]:
        """The ODT to read; None when the list has no such ODT."""
        if number >= len(daq_list.odts):
            return None
        odt = daq_list.odts[number]
        return _NO_ENTRIES if odt is None else odt

    @staticmethod
    def odt_to_change(daq_list: DaqList, number: int) -> Odt:
        """An ODT of the list (number within its count), to change."""
        odt = daq_list.odts[number]
        if odt is None:
            odt = daq_list.odts[number] = Odt()
        return odt

    def changed(self) -> None:
        """After any change of the lists: the PID tables and what is known are built again."""
        self._stale = True
        self.forget_routes()

    def forget_routes(self) -> None:
        """After any command followed: packets find their way again."""
        if self.routes[0] or self.routes[1]:
            self.routes = ({}, {})

    def knows(self, stim: bool) -> bool:
        """Whether any list of this direction has ODTs: a layout is known."""
        if self._stale:
            self._build()
        return self._knows[stim]

    def find_pid(self, stim: bool, pid: int) -> Optional[PidTarget]:
        """The list and ODT an absolute PID names among the lists of one direction."""
        if self._stale:
            self._build()
        return self._pid_tables[stim].get(pid)

    def pid_off(self, stim: bool) -> Tuple[int, int]:
        """The running lists of one direction without an identification
        field (PID_OFF): how many, and the first's number."""
        if self._stale:
            self._build()
        return self._pid_off[stim]

    def _build(self) -> None:
        # With absolute ODT numbers a PID names the list whose first PID is at
        # most the PID and whose first PID plus its ODT count is above it. A
        # list whose first PID the capture did not give is numbered after the
        # lists before it, whatever their direction.
        self._stale = False
        tables: Tuple[Dict[int, PidTarget], Dict[int, PidTarget]] = ({}, {})
        pid_off = [[0, 0], [0, 0]]
        knows = [False, False]
        assumed_first = 0
        for number in sorted(self.lists):
            daq_list = self.lists[number]
            assumed = daq_list.first_pid is None
            first = assumed_first if daq_list.first_pid is None else daq_list.first_pid
            odt_count = len(daq_list.odts)
            assumed_first = first + odt_count
            if not daq_list.allocated:
                continue
            stim = daq_list.stim
            if odt_count:
                knows[stim] = True
            if daq_list.pid_off and daq_list.running:
                off = pid_off[stim]
                if off[0] == 0:
                    off[1] = number
                off[0] += 1
            table = tables[stim]
            for odt in range(min(odt_count, 256 - first)):
                # Two lists claim a PID: the lower one keeps it.
                table.setdefault(first + odt, PidTarget(number, odt, assumed))
        self._pid_tables = tables
        self._pid_off = ((pid_off[0][0], pid_off[0][1]), (pid_off[1][0], pid_off[1][1]))
        self._knows = (knows[0], knows[1])
