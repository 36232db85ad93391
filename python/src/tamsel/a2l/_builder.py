"""Turns the definitions as read into the symbols the decoder asks: resolves
each symbol's COMPU_METHOD and RECORD_LAYOUT, each conversion's table and
unit, and lays each INSTANCE's structure out at its address. What cannot be
resolved is left unscaled or out, with a warning; it never refuses the file."""

from __future__ import annotations

from typing import Callable, Dict, List, Optional

from . import _raw, _symbols
from ._raw import RawCharacteristic, RawMeasurement, RawModel, by_name
from ._symbols import Conversion, Symbol
from ._tokens import Token

MOST_STRUCTURE_NESTING = 16
# Counts and sizes in the file can be anything; past this a symbol is no
# ECU's memory and is left out.
_MOST_BYTES = 1 << 32

Warn = Callable[[Token, str], None]


def _times(a: Optional[int], b: int) -> Optional[int]:
    """a × b, or None past 4 GiB."""
    if a is None:
        return None
    if a != 0 and b > _MOST_BYTES // a:
        return None
    product = a * b
    return None if product > _MOST_BYTES else product


def _elements_of(dimensions: List[int]) -> Optional[int]:
    elements: Optional[int] = 1
    for dimension in dimensions:
        elements = _times(elements, dimension)
        if elements is None:
            return None
    return elements


def _text(value: bytes) -> str:
    return value.decode("utf-8", "replace")


class Built:
    """What the builder makes of a raw model."""

    def __init__(self) -> None:
        self.conversions: Dict[str, Conversion] = {}
        self.symbols: List[Symbol] = []


class Builder:
    def __init__(self, raw: RawModel, warn: Warn, most_laid_out: int) -> None:
        self._raw = raw
        self._warn = warn
        self._most_laid_out = most_laid_out
        self._laid_out = 0  # symbols tried from structures, made or not
        self._warned_laid_out = False
        self._built = Built()
        self._layouts = by_name(raw.record_layouts)
        self._structures = by_name(raw.structures)
        self._typedef_measurements = by_name(raw.typedef_measurements)
        self._typedef_characteristics = by_name(raw.typedef_characteristics)

    def build(self) -> Built:
        self._build_conversions()
        raw = self._raw
        symbols = self._built.symbols
        for measurement in raw.measurements:
            symbol = Symbol(measurement.name, _symbols.MEASUREMENT, measurement.address is not None,
                            measurement.address or 0, measurement.extension)
            if self._from_measurement(measurement, symbol):
                symbols.append(symbol)
        for characteristic in raw.characteristics:
            symbol = Symbol(characteristic.name, _symbols.CHARACTERISTIC, True, characteristic.address,
                            characteristic.extension)
            if self._from_characteristic(characteristic, symbol):
                symbols.append(symbol)
        for instance in raw.instances:
            self._expand(instance.name, instance.typedef, instance.address, instance.extension, instance.dimensions,
                         instance.place, 0)
        return self._built

    def _build_conversions(self) -> None:
        raw = self._raw
        tabs = by_name(raw.compu_tabs)
        vtabs = by_name(raw.compu_vtabs)
        units: Dict[str, bytes] = {}
        for name, display in raw.units:
            units.setdefault(name, display)
        conversions = self._built.conversions
        for method in raw.compu_methods:
            conversion = Conversion(method.name, _text(method.unit))
            if not method.unit and method.ref_unit is not None and method.ref_unit in units:
                conversion.unit = _text(units[method.ref_unit])
            what = f"COMPU_METHOD {method.name}"
            kind = method.type
            if kind == "IDENTICAL":
                conversion.kind = _symbols.IDENTICAL
            elif kind == "LINEAR":
                if method.linear is not None:
                    conversion.kind = _symbols.LINEAR
                    conversion.coefficients = (method.linear[0], method.linear[1], 0.0, 0.0, 0.0, 1.0)
                else:
                    conversion.kind = _symbols.UNSUPPORTED
                    self._warn(method.place, f"{what}: LINEAR without COEFFS_LINEAR; its values are shown unscaled")
            elif kind == "RAT_FUNC":
                if method.coefficients is not None:
                    conversion.kind = _symbols.RATIONAL
                    conversion.coefficients = method.coefficients
                else:
                    conversion.kind = _symbols.UNSUPPORTED
                    self._warn(method.place, f"{what}: RAT_FUNC without COEFFS; its values are shown unscaled")
            elif kind in ("TAB_INTP", "TAB_NOINTP"):
                table = tabs.get(method.table) if method.table is not None else None
                if table is not None:
                    conversion.kind = _symbols.TABLE_INTERPOLATED if kind == "TAB_INTP" else _symbols.TABLE_STEPPED
                    conversion.points = sorted(table.points, key=lambda point: point[0])
                    conversion.point_raws = [point[0] for point in conversion.points]
                    conversion.default_physical = table.default_physical
                else:
                    conversion.kind = _symbols.UNSUPPORTED
                    self._warn(method.place, f"{what}: {kind} without a COMPU_TAB (COMPU_TAB_REF "
                                             f"{self._missing(method.table)}); its values are shown unscaled")
            elif kind == "TAB_VERB":
                vtab = vtabs.get(method.table) if method.table is not None else None
                conversion.kind = _symbols.VERBAL_RANGES if vtab is not None and vtab.is_range else _symbols.VERBAL
                if vtab is not None:
                    conversion.verbs = sorted(((raw_value, _text(text)) for raw_value, text in vtab.verbs),
                                              key=lambda verb: verb[0])
                    conversion.verb_raws = [verb[0] for verb in conversion.verbs]
                    conversion.ranges = [(low, high, _text(text)) for low, high, text in vtab.ranges]
                    conversion.default_text = None if vtab.default_text is None else _text(vtab.default_text)
                else:
                    self._warn(method.place, f"{what}: TAB_VERB without a COMPU_VTAB (COMPU_TAB_REF "
                                             f"{self._missing(method.table)}); its values have no text")
            else:  # FORM
                conversion.kind = _symbols.UNSUPPORTED
                self._warn(method.place, f"{what}: FORM formulas are not computed; its values are shown unscaled")
            conversions.setdefault(conversion.name, conversion)

    @staticmethod
    def _missing(table: Optional[str]) -> str:
        return "missing" if table is None else f"{table} is not defined"

    def _conversion_named(self, name: str, user: str, place: Token) -> Optional[Conversion]:
        if name == "NO_COMPU_METHOD":
            return None
        conversion = self._built.conversions.get(name)
        if conversion is None:
            self._warn(place, f"{user}: COMPU_METHOD {name} is not defined; its values are shown unscaled")
        return conversion

    def _from_measurement(self, raw: RawMeasurement, symbol: Symbol) -> bool:
        symbol.kind = _symbols.MEASUREMENT
        symbol.datatype = raw.datatype
        symbol.dimensions = raw.dimensions
        elements = _elements_of(raw.dimensions)
        size = _times(elements, _symbols.SIZES[raw.datatype])
        if elements is None or size is None:
            self._warn(raw.place, f"MEASUREMENT {symbol.name}: more than 4 GiB of elements; left out")
            return False
        symbol.elements = elements
        symbol.size = size
        symbol.bit_mask = raw.bit_mask
        symbol.byte_order = raw.byte_order
        symbol.conversion = self._conversion_named(raw.conversion, f"MEASUREMENT {symbol.name}", raw.place)
        symbol.unit = self._unit(raw.unit, symbol.conversion)
        symbol.lower = raw.lower
        symbol.upper = raw.upper
        return True

    @staticmethod
    def _unit(own: Optional[bytes], conversion: Optional[Conversion]) -> str:
        if own is not None:
            return _text(own)
        return conversion.unit if conversion is not None else ""

    def _from_characteristic(self, raw: RawCharacteristic, symbol: Symbol) -> bool:
        what = f"CHARACTERISTIC {symbol.name}"
        layout = self._layouts.get(raw.record_layout)
        if layout is None:
            self._warn(raw.place, f"{what}: RECORD_LAYOUT {raw.record_layout} is not defined; left out")
            return False
        symbol.kind = _symbols.CHARACTERISTIC
        symbol.shape = raw.shape
        symbol.bit_mask = raw.bit_mask
        symbol.byte_order = raw.byte_order
        symbol.conversion = self._conversion_named(raw.conversion, what, raw.place)
        symbol.unit = self._unit(raw.unit, symbol.conversion)
        symbol.lower = raw.lower
        symbol.upper = raw.upper
        symbol.dimensions = raw.dimensions

        # How many function values: one for a VALUE, the block's for a VAL_BLK
        # or ASCII, the product of the axes' points for a CURVE, MAP or cube.
        axis_points = [0] * 5
        values: Optional[int] = 1
        if raw.shape in (_raw.VAL_BLK, _raw.ASCII):
            values = _elements_of(raw.dimensions) if raw.dimensions else (raw.number if raw.number is not None else 1)
        elif raw.shape != _raw.VALUE:
            for axis in range(5):
                fixed = layout.fixed_axis_points[axis]
                if fixed is not None:
                    axis_points[axis] = fixed
                elif axis < len(raw.axes):
                    axis_points[axis] = raw.axes[axis]
                else:
                    continue
                if values is not None:
                    values = _times(values, axis_points[axis])
        value_type: Optional[int] = None
        size = 0
        too_large = values is None
        for kind, axis, datatype, count, reserved in layout.parts:
            if kind == _raw.PART_VALUES:
                if value_type is None:
                    value_type = datatype
                taken = _times(values, _symbols.SIZES[datatype])
            elif kind == _raw.PART_AXIS_POINTS:
                taken = _times(axis_points[axis], _symbols.SIZES[datatype])
            else:
                taken = reserved if reserved != 0 else _times(count, _symbols.SIZES[datatype])
            if taken is None or taken > _MOST_BYTES - size:
                too_large = True
                break
            size += taken
        if too_large or values is None:
            self._warn(raw.place, f"{what}: more than 4 GiB; left out")
            return False
        if value_type is None:
            self._warn(raw.place, f"{what}: RECORD_LAYOUT {raw.record_layout} has no FNC_VALUES; left out")
            return False
        symbol.size = size
        symbol.datatype = value_type
        symbol.elements = values
        # Values are read where the record is only its function values, of one
        # datatype; a CURVE or MAP is named, not read.
        symbol.readable = raw.shape in (_raw.VALUE, _raw.VAL_BLK, _raw.ASCII) and size == values * _symbols.SIZES[
            value_type]
        return True

    def _warn_laid_out(self, name: str, place: Token) -> None:
        if not self._warned_laid_out:
            self._warned_laid_out = True
            self._warn(place, f"{name}: more than {self._most_laid_out} symbols laid out from structures; the rest "
                              "are left out")

    def _expand(self, name: str, typedef: str, address: int, extension: int, dimensions: List[int], place: Token,
                depth: int) -> None:
        if self._laid_out >= self._most_laid_out:
            self._warn_laid_out(name, place)
            return
        if depth > MOST_STRUCTURE_NESTING:
            self._warn(place, f"{name}: structures nested deeper than {MOST_STRUCTURE_NESTING} levels (does one "
                              "contain itself?); left out")
            return
        structure = self._structures.get(typedef)
        if structure is not None:
            # An array of structures: each element is one, named name[i].
            elements = _elements_of(dimensions)
            if elements is None:
                self._warn(place, f"{name}: an array of more than 4 Gi structures; left out")
                return
            if not structure.components:
                return
            for i in range(elements):
                element = name if not dimensions else f"{name}[{i}]"
                if self._laid_out >= self._most_laid_out:
                    self._warn_laid_out(element, place)
                    return
                base = address + i * structure.size
                for component in structure.components:
                    self._expand(f"{element}.{component.name}", component.typedef, base + component.offset,
                                 extension, component.dimensions, component.place, depth + 1)
            return
        self._laid_out += 1
        symbol = Symbol(name, _symbols.MEASUREMENT, True, address, extension)
        made = False
        measurement = self._typedef_measurements.get(typedef)
        characteristic = self._typedef_characteristics.get(typedef) if measurement is None else None
        if measurement is not None:
            laid_out = measurement.copy()
            # The instance's (or component's) dimensions make an array of the typedef.
            laid_out.dimensions = laid_out.dimensions + dimensions
            laid_out.place = place
            made = self._from_measurement(laid_out, symbol)
        elif characteristic is not None:
            laid_char = characteristic.copy()
            if dimensions:
                laid_char.dimensions = laid_char.dimensions + dimensions
                if laid_char.shape == _raw.VALUE:
                    laid_char.shape = _raw.VAL_BLK
            laid_char.place = place
            made = self._from_characteristic(laid_char, symbol)
        elif typedef not in self._raw.other_typedefs:
            self._warn(place, f"{name}: TYPEDEF {typedef} is not defined; left out")
        if made:
            self._built.symbols.append(symbol)
