"""Where an XCP master reads and writes the slave's memory, followed as the
capture passes: the MTA that SET_MTA sets and UPLOAD, DOWNLOAD, SHORT_UPLOAD
and SHORT_DOWNLOAD move on, and which bytes of each record are memory at
which address. It also puts together an A2L that the slave uploads: GET_ID
with type 4, then the UPLOADs that read it.

As the DAQ decoder does, it takes an answer to answer the last command the
master sent, and changes what it follows only on a positive answer (RES)."""

from __future__ import annotations

from typing import List, NamedTuple, Optional

from ._daq import INTEL
from ._daq.packet_bytes import PacketBytes

_CONNECT, _DISCONNECT, _GET_ID, _SET_MTA, _UPLOAD = 0xFF, 0xFE, 0xFA, 0xF6, 0xF5
_SHORT_UPLOAD, _DOWNLOAD, _SHORT_DOWNLOAD, _WRITE_DAQ = 0xF4, 0xF0, 0xED, 0xE1
_FIRST_COMMAND, _RES, _ERR = 0xC0, 0xFF, 0xFE
_IDENTIFICATION_UPLOAD = 4  # GET_ID: the ASAM-MC2 (A2L) file, to upload

MOST_A2L_BYTES = 64 << 20
"""An A2L uploaded by the slave is no larger than this; a GET_ID that
announces more is not followed."""


class Place(NamedTuple):
    extension: int
    address: int


class Access(NamedTuple):
    """What one record says about memory: the address a command names
    (SET_MTA, SHORT_UPLOAD, SHORT_DOWNLOAD, WRITE_DAQ, and DOWNLOAD at the
    MTA), and the bytes of the record that are memory from `at` on (the data
    of DOWNLOAD and SHORT_DOWNLOAD, the answers to UPLOAD and SHORT_UPLOAD)."""

    named: Optional[Place] = None
    at: Optional[Place] = None
    data_offset: int = 0
    data_size: int = 0


NOTHING = Access()


def _place_in(command: bytes, order: str) -> Optional[Place]:
    # SET_MTA, SHORT_UPLOAD, SHORT_DOWNLOAD and WRITE_DAQ name their address
    # alike: the extension at byte 3, the address (a DWORD) at 4.
    if len(command) < 8:
        return None
    return Place(command[3], PacketBytes(command).dword(4, order))


def _after(place: Place, units: int) -> Place:
    return Place(place.extension, (place.address + units) & 0xFFFFFFFF)


class MemoryFollower:
    def __init__(self) -> None:
        self._mta: Optional[Place] = None
        self._command: Optional[bytes] = None  # the last command sent, until its answer
        self._uploading = False
        self._a2l_length = 0
        self._a2l: List[bytes] = []
        self._a2l_size = 0
        self.uploaded: Optional[bytes] = None
        """An A2L the slave uploaded, once all of it came: taken once (set back to None)."""
        self.problem: Optional[str] = None
        """What happened to an upload that did not complete, for a note: taken once."""

    def observe(self, traffic_type: int, packet: bytes, order: str, granularity: int) -> Access:
        """`order` and `granularity` (bytes per address: 1, 2, 4) are the
        slave's, as the capture (or the user, or an A2L) gives them."""
        if not packet:
            return NOTHING
        first = packet[0]
        if traffic_type == 0 and (first == _RES or first == _ERR):
            command, self._command = self._command, None
            if command is not None and first == _RES:
                return self._answered(command, packet, order, granularity)
            return NOTHING
        if traffic_type != 1 or first < _FIRST_COMMAND:
            return NOTHING
        # The last command sent is the one the next answer answers.
        self._command = packet
        # Data split by address need a byte to an address: with a coarser
        # granularity, addresses are named but data are not placed.
        bytewise = granularity <= 1
        if first in (_SET_MTA, _SHORT_UPLOAD, _WRITE_DAQ):
            return Access(_place_in(packet, order))
        if first == _SHORT_DOWNLOAD:
            named = _place_in(packet, order)
            if named is not None and bytewise:
                return Access(named, named, 8, min(packet[1], len(packet) - 8))
            return Access(named)
        if first == _DOWNLOAD:
            mta = self._mta
            if mta is not None and bytewise and len(packet) >= 2:
                return Access(mta, mta, 2, min(packet[1], len(packet) - 2))
            return Access(mta)
        return NOTHING

    def _answered(self, command: bytes, answer: bytes, order: str, granularity: int) -> Access:
        elements = command[1] if len(command) >= 2 else 0
        bytewise = granularity <= 1
        # An answer's data follow the 0xFF and fill up to the granularity.
        data_at = max(1, granularity)
        answered = len(answer) - data_at if len(answer) > data_at else 0
        code = command[0]
        access = NOTHING
        if code in (_CONNECT, _DISCONNECT):
            self._mta = None
            self._stop_upload("the master connected anew")
        elif code == _SET_MTA:
            place = _place_in(command, order)
            if place is not None:
                self._mta = place
            self._stop_upload("the master set the MTA elsewhere")
        elif code == _SHORT_UPLOAD:
            place = _place_in(command, order)
            if place is not None:
                if bytewise:
                    access = Access(None, place, data_at, min(elements, answered))
                self._mta = _after(place, elements)
            self._stop_upload("the master read elsewhere (SHORT_UPLOAD)")
        elif code == _SHORT_DOWNLOAD:
            place = _place_in(command, order)
            if place is not None:
                self._mta = _after(place, elements)
            self._stop_upload("the master wrote elsewhere (SHORT_DOWNLOAD)")
        elif code == _DOWNLOAD:
            if self._mta is not None:
                self._mta = _after(self._mta, elements)
        elif code == _UPLOAD:
            if self._uploading:
                take = min(elements * max(1, granularity), answered, self._a2l_length - self._a2l_size)
                self._a2l.append(answer[data_at : data_at + take])
                self._a2l_size += take
                if self._a2l_size >= self._a2l_length:
                    self.uploaded = b"".join(self._a2l)
                    self._a2l = []
                    self._a2l_size = 0
                    self._uploading = False
            elif self._mta is not None:
                if bytewise:
                    access = Access(None, self._mta, data_at, min(elements, answered))
                self._mta = _after(self._mta, elements)
        elif code == _GET_ID:
            # The slave may point the MTA at what it identifies: no longer an
            # address the capture said.
            self._mta = None
            self._stop_upload("the master asked GET_ID again")
            if len(command) >= 2 and command[1] == _IDENTIFICATION_UPLOAD and len(answer) >= 8:
                self._identified(answer, order)
        return access

    def _identified(self, answer: bytes, order: str) -> None:
        length = PacketBytes(answer).dword(4, order)
        if length == 0:
            return
        if length > MOST_A2L_BYTES:
            self.problem = (f"A2L: the slave offers one of {length} bytes (GET_ID), more than the {MOST_A2L_BYTES} "
                            "taken from a capture; not followed")
            return
        if answer[1] & 0x01:
            # In the answer itself.
            if len(answer) - 8 >= length:
                self.uploaded = answer[8 : 8 + length]
            return
        self._uploading = True
        self._a2l_length = length
        self._a2l = []
        self._a2l_size = 0

    def _stop_upload(self, why: str) -> None:
        if not self._uploading:
            return
        self.problem = (f"A2L: the upload the slave began (GET_ID) stopped after {self._a2l_size} of "
                        f"{self._a2l_length} bytes: {why}")
        self._uploading = False
        self._a2l = []
        self._a2l_size = 0


__all__ = ["Access", "INTEL", "MOST_A2L_BYTES", "MemoryFollower", "NOTHING", "Place"]
