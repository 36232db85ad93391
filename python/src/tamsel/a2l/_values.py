"""A symbol's value from its bytes: each element taken in its datatype and
byte order, its BIT_MASK applied, then its COMPU_METHOD.

Integers stay exact ints whatever their size; floating-point datatypes and
the conversions that compute give floats.

- Byte order: the symbol's own BYTE_ORDER, else the order the caller gives
  (the slave's, as the capture or the A2L says). The two mixed orders arrange
  16-bit words the other way round from the bytes in them.
- BIT_MASK (integer datatypes): the value is masked, then shifted right by
  the mask's lowest set bit; a signed datatype's field takes its sign from
  the mask's highest set bit.
- The COMPU_METHOD: IDENTICAL (and none) keeps the raw number; LINEAR is
  a x + b; RAT_FUNC gives the raw value from the physical one, so it is solved
  for the physical value (a quadratic's root within the limits); a TAB_INTP
  table interpolates between its points and holds its end values (or
  DEFAULT_VALUE_NUMERIC) outside them; TAB_NOINTP takes the nearest point,
  and outside the table the same as TAB_INTP; TAB_VERB keeps the raw number
  and gives the COMPU_VTAB's text (or the COMPU_VTAB_RANGE's that first holds
  it), else DEFAULT_VALUE.
"""

from __future__ import annotations

import math
import struct
from bisect import bisect_left, bisect_right
from typing import List, Optional, Tuple, Union

from . import _symbols
from ._raw import ASCII
from ._symbols import Conversion, Symbol
from ._syntax import BIG_ENDIAN, LITTLE_ENDIAN, MSB_FIRST_MSW_LAST

Number = Union[int, float]
# (raw with its BIT_MASK applied, physical or None, text or None)
Element = Tuple[Number, Optional[Number], Optional[str]]

_HALF = struct.Struct("<e")
_SINGLE = struct.Struct("<f")
_DOUBLE = struct.Struct("<d")


def _little_endian(data: bytes, order: int) -> bytes:
    """The bytes of one element, least significant first."""
    if order == LITTLE_ENDIAN or len(data) < 2:
        return data
    if order == BIG_ENDIAN:
        return data[::-1]
    size = len(data)
    out = bytearray(size)
    for k in range(size):
        if order == MSB_FIRST_MSW_LAST:
            weight = 2 * (k // 2) + (1 - k % 2)
        else:  # MSB_LAST_MSW_FIRST
            weight = 2 * (size // 2 - 1 - k // 2) + k % 2
        out[weight] = data[k]
    return bytes(out)


def raw_number(datatype: int, data: bytes, order: int) -> Number:
    """One element of `datatype` from exactly its size of bytes."""
    little = _little_endian(data, order)
    if datatype == _symbols.FLOAT32:
        return float(_SINGLE.unpack(little)[0])
    if datatype == _symbols.FLOAT64:
        return float(_DOUBLE.unpack(little)[0])
    if datatype == _symbols.FLOAT16:
        return float(_HALF.unpack(little)[0])
    return int.from_bytes(little, "little", signed=_symbols.SIGNED[datatype])


def _sign_extended(bits: int, width: int) -> int:
    if width == 0:
        return 0
    sign = 1 << (width - 1)
    bits &= (sign << 1) - 1
    return (bits ^ sign) - sign


def masked(datatype: int, raw: Number, mask: int) -> Number:
    """The mask applied to an integer, as above."""
    if _symbols.FLOATS[datatype] or isinstance(raw, float):
        return raw
    width = 8 * _symbols.SIZES[datatype]
    type_bits = (1 << width) - 1
    bits = raw & type_bits
    mask &= type_bits
    if mask == 0:
        return 0
    shift = (mask & -mask).bit_length() - 1
    field = (bits & mask) >> shift
    if not _symbols.SIGNED[datatype]:
        return field
    return _sign_extended(field, mask.bit_length() - 1 - shift + 1)


def _rational(k: Tuple[float, ...], raw: float, lower: float, upper: float) -> Optional[float]:
    """RAT_FUNC: raw = (a p² + b p + c) / (d p² + e p + f), solved for p."""
    a, b, c, d, e, f = k
    # (a - raw d) p² + (b - raw e) p + (c - raw f) = 0
    qa = a - raw * d
    qb = b - raw * e
    qc = c - raw * f
    if qa == 0:
        if qb == 0:
            return None
        return -qc / qb
    discriminant = qb * qb - 4 * qa * qc
    if discriminant < 0:
        return None
    root = math.sqrt(discriminant)  # NaN stays NaN, and so do the roots
    return _pick((-qb + root) / (2 * qa), (-qb - root) / (2 * qa), lower, upper)


def _pick(p1: float, p2: float, lower: float, upper: float) -> float:
    in1 = lower <= p1 <= upper
    in2 = lower <= p2 <= upper
    if in1 != in2:
        return p1 if in1 else p2
    return _max(p1, p2)


def _max(a: float, b: float) -> float:
    # As std::max: the first unless the second is larger.
    return b if a < b else a


def _from_table(conversion: Conversion, raw: float) -> Optional[float]:
    points = conversion.points
    if not points or raw != raw:
        return conversion.default_physical
    default = conversion.default_physical
    if raw < points[0][0]:
        return points[0][1] if default is None else default
    if raw > points[-1][0]:
        return points[-1][1] if default is None else default
    raws = conversion.point_raws
    # The first point above the raw value; the one before it is at or below.
    above = bisect_right(raws, raw)
    if above == len(points):
        return points[-1][1]  # at the last point
    below = points[above - 1]
    if below[0] == raw:
        # At a point: its value (the first of points that share a raw value).
        return points[bisect_left(raws, raw)][1]
    if conversion.kind == _symbols.TABLE_INTERPOLATED:
        low, high = below, points[above]
        if high[0] == low[0]:
            return low[1]
        return low[1] + (raw - low[0]) * (high[1] - low[1]) / (high[0] - low[0])
    # No interpolation: the nearer of the two, the lower one on a tie.
    following = points[above]
    return below[1] if raw - below[0] <= following[0] - raw else following[1]


def _verbal_text(conversion: Conversion, raw: Number) -> Optional[str]:
    x = float(raw)
    if conversion.kind == _symbols.VERBAL:
        raws = conversion.verb_raws
        i = bisect_left(raws, x)
        if i < len(raws) and raws[i] == x:
            return conversion.verbs[i][1]
    else:
        # An integer is in a range up to its highest value; a real number up
        # to, not including, it, so that ranges can share their ends.
        integer = not isinstance(raw, float)
        for lowest, highest, text in conversion.ranges:
            if x >= lowest and (x <= highest if integer else x < highest):
                return text
    return conversion.default_text


def convert(conversion: Optional[Conversion], lower: float, upper: float, raw: Number) -> Element:
    """(raw, physical, text) through a conversion (None: none); `lower` and
    `upper` are the symbol's limits, which choose the root of a quadratic
    RAT_FUNC."""
    if conversion is None:
        return raw, raw, None
    kind = conversion.kind
    if kind == _symbols.IDENTICAL or kind == _symbols.UNSUPPORTED:
        return raw, raw, None
    if kind == _symbols.LINEAR:
        k = conversion.coefficients
        return raw, k[0] * float(raw) + k[1], None
    if kind == _symbols.RATIONAL:
        return raw, _rational(conversion.coefficients, float(raw), lower, upper), None
    if kind == _symbols.TABLE_INTERPOLATED or kind == _symbols.TABLE_STEPPED:
        return raw, _from_table(conversion, float(raw)), None
    return raw, raw, _verbal_text(conversion, raw)


class SymbolValue:
    """What a symbol's bytes hold: a value per element (one for a scalar), or
    an ASCII characteristic's text. `unscaled`: the conversion cannot be
    computed (FORM, a missing table), and the values are raw."""

    __slots__ = ("elements", "ascii", "unscaled")

    def __init__(self, elements: List[Element], ascii: Optional[str], unscaled: bool) -> None:
        self.elements = elements
        self.ascii = ascii
        self.unscaled = unscaled


def read_value(symbol: Symbol, data: bytes, slave_order: int) -> Optional[SymbolValue]:
    """None where the symbol is not read (a CURVE, a MAP) or fewer than its
    size of bytes are given."""
    if not symbol.readable or len(data) < symbol.size:
        return None
    size = _symbols.SIZES[symbol.datatype]
    if symbol.shape == ASCII:
        text = data[: symbol.elements * size]
        zero = text.find(b"\x00")
        return SymbolValue([], (text if zero < 0 else text[:zero]).decode("utf-8", "replace"), False)
    order = symbol.byte_order if symbol.byte_order is not None else slave_order
    conversion = symbol.conversion
    unscaled = conversion is not None and conversion.kind == _symbols.UNSUPPORTED
    datatype, mask = symbol.datatype, symbol.bit_mask
    lower, upper = symbol.lower, symbol.upper
    elements: List[Element] = []
    for i in range(symbol.elements):
        raw = raw_number(datatype, data[i * size : (i + 1) * size], order)
        if mask is not None:
            raw = masked(datatype, raw, mask)
        elements.append(convert(conversion, lower, upper, raw))
    return SymbolValue(elements, None, unscaled)

