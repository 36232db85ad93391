"""A capture's records decoded in order, as tamsel-monitor's decoder does:
each record's kind and names (_decode.py), the DAQ decoder's fields (_daq/),
and with an A2L (the user's, or one the slave uploads in the capture) the
names, physical values and units of the signals and the symbol of the
address a command names. What it has to say before a record is in `notes`
once it has decoded that record."""

from __future__ import annotations

from typing import List, Optional, Tuple

from . import a2l as _a2l
from ._daq import INTEL, MOTOROLA, DaqFields, DaqSettings, DaqTracker
from ._decode import Decoded, decode
from ._memory import MemoryFollower
from ._naming import A2lNaming, daq_settings_of
from .a2l._syntax import BIG_ENDIAN, LITTLE_ENDIAN

_XCP_FROM_SLAVE, _XCP_FROM_MASTER = 0, 1
_FIRST_COMMAND, _ERR = 0xC0, 0xFE
_PACKETS = frozenset(("DAQ", "STIM"))


class RecordDecoder:
    def __init__(self, settings: DaqSettings = DaqSettings(), a2l: Optional[_a2l.A2l] = None) -> None:
        self.given = settings
        self.tracker = DaqTracker(settings)
        self.notes: List[str] = self.tracker.notes
        self._memory = MemoryFollower()
        self._naming = A2lNaming(a2l)
        self.names = a2l is not None
        """Whether an A2L names and scales the records (so far): without one,
        a DAQ packet's fields are the DAQ decoder's, tracker.observe_daq()."""
        self._from_a2l = daq_settings_of(a2l) if a2l is not None else None
        if self._from_a2l is not None:
            self.tracker.use_a2l_settings(self._from_a2l)
        self._order_not_said = self._order_unless_connected()

    @property
    def uploaded_a2l(self) -> Optional[bytes]:
        """The A2L the slave uploaded in the capture, as it came, once all of
        it passed (whether it could be read or not)."""
        return self._naming.uploaded_text

    @property
    def a2l(self) -> Optional[_a2l.A2l]:
        """The A2L that names and scales the records: the user's, or else the
        one the slave uploaded, once it did; None without either."""
        return self._naming.active

    def decode_daq(self, payload: bytes) -> Optional[DaqFields]:
        """The DAQ decoder's fields of a DAQ packet from the XCP slave (first
        byte below 0xFC), the record a capture takes most: the same as
        decode() in fewer steps."""
        tracker = self.tracker
        daq = tracker.observe_daq(payload)
        self.notes = tracker.notes
        if self._naming.active is not None and "signals" in daq:
            daq = dict(daq)
            daq["signals"] = self._naming.name_signals(daq["signals"], self._value_order(_XCP_FROM_SLAVE))
        return daq

    def decode(self, traffic_type: int, payload: bytes) -> Tuple[Decoded, Optional[DaqFields], Optional[str]]:
        """A record (not an overflow marker): its kind and names, its DAQ
        decoder's fields, and its symbol."""
        tracker = self.tracker
        daq = tracker.observe(traffic_type, payload)
        fields = decode(traffic_type, payload)
        self.notes = tracker.notes
        naming = self._naming
        # The memory follower looks at XCP commands and at the answers RES
        # and ERR alone.
        first = payload[0] if payload else 0
        if not (traffic_type == _XCP_FROM_MASTER and first >= _FIRST_COMMAND) and not (
            traffic_type == _XCP_FROM_SLAVE and first >= _ERR
        ):
            if naming.active is not None and daq is not None and "signals" in daq:
                daq = dict(daq)
                daq["signals"] = naming.name_signals(daq["signals"], self._value_order(traffic_type))
            return fields, daq, None
        memory = self._memory
        xcp = tracker.xcp
        access = memory.observe(traffic_type, payload, xcp.byte_order or self._order_not_said, xcp.granularity)
        if memory.problem is not None or memory.uploaded is not None:
            self._uploads()
        if naming.active is None:
            return fields, daq, None
        order = self._value_order(traffic_type)
        if fields[0] in _PACKETS and daq is not None and "signals" in daq:
            daq = dict(daq)
            daq["signals"] = naming.name_signals(daq["signals"], order)
        symbol = naming.symbol_of(access.named) if access.named is not None else None
        if access.at is not None:
            signals = naming.memory_signals(payload, access, order)
            if signals is not None:
                daq = dict(daq) if daq is not None else {}
                daq["signals"] = signals
        return fields, daq, symbol

    def _uploads(self) -> None:
        memory = self._memory
        notes: List[str] = []
        if memory.problem is not None:
            notes.append(memory.problem)
            memory.problem = None
        uploaded, memory.uploaded = memory.uploaded, None
        if uploaded is not None and self._naming.take_uploaded(uploaded, notes):
            active = self._naming.active
            assert active is not None
            self.names = True
            self._from_a2l = daq_settings_of(active)
            self.tracker.use_a2l_settings(self._from_a2l)
            self._order_not_said = self._order_unless_connected()
        self.notes = self.tracker.notes + notes

    def _order_unless_connected(self) -> str:
        # The slave's byte order for command parameters: what CONNECT said,
        # else what the user gave, else the A2L's, else Intel.
        order = self.given.byte_order
        if order is None and self._from_a2l is not None:
            order = self._from_a2l.byte_order
        return order or INTEL

    def _value_order(self, traffic_type: int) -> int:
        # The order of values in the ECU's memory: for XCP the slave's, as
        # CONNECT said, else the user's, else the A2L's MOD_COMMON (then its
        # PROTOCOL_LAYER); for CCP, which says nothing, the user's, else the A2L's.
        xcp = traffic_type == _XCP_FROM_SLAVE or traffic_type == _XCP_FROM_MASTER
        order = self.tracker.xcp.byte_order if xcp else None
        if order is None:
            order = self.given.byte_order
        if order is None:
            model = self._naming.active
            if model is not None and model.data_byte_order is not None:
                return model.data_byte_order
            if model is not None and model.xcp.byte_order is not None:
                return model.xcp.byte_order
        return BIG_ENDIAN if order == MOTOROLA else LITTLE_ENDIAN
