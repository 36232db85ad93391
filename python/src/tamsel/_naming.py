"""What an A2L gives the decoded records: names, physical values, units and
texts for the signals of DAQ and STIM packets and for the memory that
commands read and write, and the name of the address a command names. The A2L
is the user's, or else the one the slave uploaded in the capture, from then
on; the user's wins (docs/daq.md, "The A2L")."""

from __future__ import annotations

import struct
from typing import Callable, Dict, List, Literal, Optional, Tuple

from . import a2l as _a2l
from ._daq import INTEL, MOTOROLA, A2lDaqSettings, Signal
from ._memory import Access, Place
from .a2l._index import Piece
from .a2l._parser import A2lError, loads
from .a2l._syntax import BIG_ENDIAN, LITTLE_ENDIAN
from .a2l._raw import VALUE
from .a2l._symbols import FLOAT16, FLOAT32, FLOAT64, IDENTICAL, LINEAR, MEASUREMENT, SIGNED, SIZES, UNSUPPORTED
from .a2l._values import Number, convert, masked, read_value

MOST_ELEMENT_SIGNALS = 256
"""An array of more elements than this is one signal without a value, not a
signal per element."""
MOST_WARNING_NOTES = 10
"""How many of an uploaded A2L's warnings are noted."""
MOST_PLANS = 4096
"""Entries whose way to their signals is kept; past this, they are worked out again."""

_new_tuple = tuple.__new__
Step = Callable[[List[Signal], bytes], None]
Endian = Literal["little", "big"]
_FLOAT_FORMS = {FLOAT16: "e", FLOAT32: "f", FLOAT64: "d"}
# (offset in the entry, size, the step that makes its signals, its signal where the packet does not reach it)
Plan = List[Tuple[int, int, Step, Signal]]


def daq_settings_of(model: _a2l.A2l) -> A2lDaqSettings:
    """What an A2L's IF_DATA XCP and MOD_COMMON say of the DAQ settings."""
    xcp = model.xcp
    timestamp = None if xcp.timestamp is None else xcp.timestamp[:3]
    # The protocol's order, which CONNECT would give; else the ECU's data's.
    order = xcp.byte_order if xcp.byte_order is not None else model.data_byte_order
    byte_order = INTEL if order == LITTLE_ENDIAN else MOTOROLA if order == BIG_ENDIAN else None
    return A2lDaqSettings(xcp.identification, timestamp, byte_order)


def _unsigned_of(data: bytes, order: int) -> Optional[int]:
    # Bytes no symbol covers: as the DAQ decoder shows an entry, an unsigned
    # value in the slave's order, up to 8 bytes.
    if not 1 <= len(data) <= 8:
        return None
    return int.from_bytes(data, "big" if order == BIG_ENDIAN else "little")


def _signal(name: Optional[str], address: int, extension: int, size: int, bit: Optional[int], raw: bytes,
            value: object, unit: Optional[str], text: Optional[str]) -> Signal:
    return _new_tuple(Signal, (name, address & 0xFFFFFFFF, extension & 0xFF, size & 0xFFFF, bit, raw, value, unit,
                               text))


class A2lNaming:
    def __init__(self, user: Optional[_a2l.A2l]) -> None:
        self.user = user
        self.uploaded: Optional[_a2l.A2l] = None
        self.uploaded_text: Optional[bytes] = None
        """The uploaded A2L's text, once one was taken (read or not)."""
        self._plans: Dict[Tuple[int, int, int, int], Plan] = {}

    @property
    def active(self) -> Optional[_a2l.A2l]:
        """The A2L in use, or None."""
        return self.user if self.user is not None else self.uploaded

    def take_uploaded(self, text: bytes, notes: List[str]) -> bool:
        """An A2L the slave uploaded: read as outside input, and used unless
        the user gave one. What came of it goes to `notes`. True when it is
        used from now on."""
        self.uploaded_text = text
        size = len(text)
        try:
            model = loads(text, "the uploaded A2L")
        except A2lError as error:
            notes.append(f"A2L: the slave uploaded one ({size} bytes, GET_ID) that cannot be used: {error}")
            return False
        if self.user is not None:
            notes.append(f"A2L: the slave uploaded one ({size} bytes, {model.measurement_count} measurements, "
                         "GET_ID); the one given with --a2l is kept")
            return False
        notes.append(f"A2L: taken from the capture (GET_ID and UPLOAD): {size} bytes, {model.measurement_count} "
                     f"measurements, {model.characteristic_count} characteristics; names and values from it on")
        for warning in model.warnings[:MOST_WARNING_NOTES]:
            notes.append(f"A2L: {warning}")
        more = len(model.warnings) + model.warnings_left_out
        if more > MOST_WARNING_NOTES:
            notes.append(f"A2L: {more - MOST_WARNING_NOTES} warnings more")
        self.uploaded = model
        self._plans = {}
        return True

    def symbol_of(self, place: Place) -> Optional[str]:
        """"name" or "name+offset" for an address; None where no symbol is."""
        model = self.active
        return None if model is None else model.symbol_at(place.address, place.extension)

    def name_signals(self, signals: Tuple[Signal, ...], order: int) -> Tuple[Signal, ...]:
        """Each entry of a decoded DAQ or STIM packet split into the signals
        its symbols make, named and scaled, in `order`."""
        model = self.active
        assert model is not None
        out: List[Signal] = []
        plans = self._plans
        for entry in signals:
            if entry.bit is not None:
                out.append(self._named_bit(model, entry))
                continue
            key = (entry.address, entry.size, entry.extension, order)
            plan = plans.get(key)
            if plan is None:
                plan = self._plan(model, entry.address, entry.size, entry.extension, order)
            raw = entry.raw
            if raw:
                for offset, size, make, _ in plan:
                    make(out, raw[offset : offset + size])
            else:
                for _, _, _, unreached in plan:
                    out.append(unreached)
        return tuple(out)

    def _plan(self, model: _a2l.A2l, address: int, size: int, extension: int, order: int) -> Plan:
        """How an entry (or a block of memory) becomes its signals: a step per
        piece, from its offset and size, and its signal where the packet does
        not reach it. Worked out once per entry, and kept."""
        plan: Plan = []
        for piece in model.split(address, size, extension):
            unreached: List[Signal] = []
            self._add_piece(unreached, piece, extension, None, order)
            plan.append((piece.address - address, piece.size, self._step(piece, extension, order), unreached[0]))
        if len(self._plans) >= MOST_PLANS:
            self._plans.clear()
        self._plans[(address, size, extension, order)] = plan
        return plan

    def _step(self, piece: Piece, extension: int, order: int) -> Step:
        """What makes the signals of one piece of memory from its bytes: for
        a scalar of Intel or Motorola order (what an ECU's signals mostly
        are) a way of its own, the shortest through no conversion, IDENTICAL
        or LINEAR; for the rest (arrays, ASCII, the mixed orders), _add_piece's."""
        symbol = piece.symbol
        address, size = piece.address, piece.size
        if symbol is None:
            endian: Endian = "big" if order == BIG_ENDIAN else "little"

            def unnamed(out: List[Signal], raw: bytes) -> None:
                value = int.from_bytes(raw, endian) if 1 <= size <= 8 else None
                out.append(_signal(None, address, extension, size, None, raw, value, None, None))

            return unnamed
        own_order = symbol.byte_order if symbol.byte_order is not None else order
        conversion = symbol.conversion
        if (not symbol.readable or symbol.shape != VALUE or symbol.elements != 1
                or own_order not in (LITTLE_ENDIAN, BIG_ENDIAN) or size != symbol.size):
            return lambda out, raw: self._add_piece(out, piece, extension, raw, order)
        name, unit = symbol.name, symbol.unit or None
        datatype = symbol.datatype
        own_endian: Endian = "big" if own_order == BIG_ENDIAN else "little"
        signed = SIGNED[datatype]
        form = (struct.Struct((">" if own_order == BIG_ENDIAN else "<") + _FLOAT_FORMS[datatype])
                if datatype in _FLOAT_FORMS else None)
        kind = IDENTICAL if conversion is None else conversion.kind
        mask = symbol.bit_mask
        if mask is not None or kind not in (IDENTICAL, UNSUPPORTED, LINEAR):
            lower, upper = symbol.lower, symbol.upper

            def converted(out: List[Signal], raw: bytes) -> None:
                value: Number = form.unpack(raw)[0] if form is not None else int.from_bytes(raw, own_endian,
                                                                                             signed=signed)
                if mask is not None:
                    value = masked(datatype, value, mask)
                _, physical, text = convert(conversion, lower, upper, value)
                out.append(_new_tuple(Signal, (name, address, extension, size, None, raw, physical, unit, text)))

            return converted
        a, b = (conversion.coefficients[0], conversion.coefficients[1]) if kind == LINEAR and conversion else (1.0, 0.0)
        linear = kind == LINEAR

        def scaled(out: List[Signal], raw: bytes) -> None:
            value: Number = form.unpack(raw)[0] if form is not None else int.from_bytes(raw, own_endian, signed=signed)
            if linear:
                value = a * float(value) + b
            out.append(_new_tuple(Signal, (name, address, extension, size, None, raw, value, unit, None)))

        return scaled

    def memory_signals(self, payload: bytes, access: Access, order: int) -> Optional[Tuple[Signal, ...]]:
        """The memory a command writes or its answer reads, as signals."""
        model = self.active
        at = access.at
        if model is None or at is None or access.data_size == 0 or access.data_offset + access.data_size > len(
            payload
        ):
            return None
        out: List[Signal] = []
        key = (at.address, access.data_size, at.extension, order)
        plan = self._plans.get(key)
        if plan is None:
            plan = self._plan(model, at.address, access.data_size, at.extension, order)
        data = payload[access.data_offset : access.data_offset + access.data_size]
        for offset, size, make, _ in plan:
            make(out, data[offset : offset + size])
        return tuple(out)

    @staticmethod
    def _named_bit(model: _a2l.A2l, entry: Signal) -> Signal:
        # Named by the measurement at its address whose BIT_MASK is that one bit.
        bit_mask = 1 << ((entry.bit or 0) & 63)
        for symbol in model.within(entry.address, 1, entry.extension):
            if symbol.kind != MEASUREMENT or symbol.bit_mask != bit_mask:
                continue
            unit = symbol.unit or None
            value, text = entry.value, None
            if isinstance(value, int):
                _, value, text = convert(symbol.conversion, symbol.lower, symbol.upper, value)
            return entry._replace(name=symbol.name, unit=unit, value=value, text=text)
        return entry

    @staticmethod
    def _add_piece(out: List[Signal], piece: Piece, extension: int, raw: Optional[bytes], order: int) -> None:
        """One piece of memory (its bytes, None where the packet does not
        reach it): its symbol's signals, or an unnamed one."""
        symbol = piece.symbol
        if symbol is None:
            unnamed = None if raw is None else _unsigned_of(raw, order)
            out.append(_signal(None, piece.address, extension, piece.size, None, raw or b"", unnamed, None, None))
            return
        unit = symbol.unit or None
        read = None if raw is None else read_value(symbol, raw, order)
        elements = read.elements if read is not None else []
        if read is None or not 1 < len(elements) <= MOST_ELEMENT_SIGNALS:
            value: Optional[Number] = None
            text: Optional[str] = None
            if read is not None and read.ascii is not None:
                text = read.ascii
            elif len(elements) == 1:
                _, value, text = elements[0]
            out.append(_signal(symbol.name, piece.address, extension, piece.size, None, raw or b"", value, unit, text))
            return
        # An array: a signal per element, name[i].
        size = SIZES[symbol.datatype]
        assert raw is not None
        for i, (_, value, text) in enumerate(elements):
            start = i * size
            out.append(_signal(f"{symbol.name}[{i}]", piece.address + start, extension, size, None,
                               raw[start : start + size], value, unit, text))
