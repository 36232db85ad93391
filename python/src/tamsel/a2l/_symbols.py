"""The vocabulary of an A2L as the decoder uses it: datatypes, byte orders,
conversions (COMPU_METHOD) and the symbols (MEASUREMENT, CHARACTERISTIC)
that name the ECU's memory."""

from __future__ import annotations

from typing import List, Optional, Tuple

from ._raw import VALUE
from ._syntax import DATATYPES

UBYTE, SBYTE, UWORD, SWORD, ULONG, SLONG, A_UINT64, A_INT64, FLOAT16, FLOAT32, FLOAT64 = range(11)
SIZES = (1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8)
SIGNED = (False, True, False, True, False, True, False, True, False, False, False)
FLOATS = (False, False, False, False, False, False, False, False, True, True, True)
DATATYPE_NAMES = tuple(name.decode() for name in DATATYPES)

MEASUREMENT, CHARACTERISTIC = 0, 1

# Conversion kinds.
IDENTICAL = 0  # IDENTICAL, and NO_COMPU_METHOD
LINEAR = 1  # physical = a x + b
RATIONAL = 2  # RAT_FUNC: raw = (a p² + b p + c) / (d p² + e p + f), p physical
TABLE_INTERPOLATED = 3  # TAB_INTP
TABLE_STEPPED = 4  # TAB_NOINTP
VERBAL = 5  # TAB_VERB with a COMPU_VTAB
VERBAL_RANGES = 6  # TAB_VERB with a COMPU_VTAB_RANGE
UNSUPPORTED = 7  # FORM, or a table that is missing: values stay unscaled


class Conversion:
    """A COMPU_METHOD, with the table it refers to resolved."""

    __slots__ = ("name", "kind", "unit", "coefficients", "points", "point_raws", "verbs", "verb_raws", "ranges",
                 "default_physical", "default_text")

    def __init__(self, name: str, unit: str) -> None:
        self.name = name
        self.kind = IDENTICAL
        self.unit = unit
        self.coefficients: Tuple[float, ...] = (0.0, 1.0, 0.0, 0.0, 0.0, 1.0)  # COEFFS a..f; COEFFS_LINEAR a, b
        self.points: List[Tuple[float, float]] = []  # by raw value, ascending
        self.point_raws: List[float] = []
        self.verbs: List[Tuple[float, str]] = []  # by raw value, ascending; the first of equal ones kept
        self.verb_raws: List[float] = []
        self.ranges: List[Tuple[float, float, str]] = []  # in the file's order: the first that holds it wins
        self.default_physical: Optional[float] = None  # DEFAULT_VALUE_NUMERIC of a COMPU_TAB
        self.default_text: Optional[str] = None  # DEFAULT_VALUE of a COMPU_VTAB or COMPU_VTAB_RANGE

    def __repr__(self) -> str:
        return f"Conversion({self.name!r})"


class Symbol:
    """A MEASUREMENT or a CHARACTERISTIC, or one laid out from an INSTANCE of
    a TYPEDEF_STRUCTURE (named instance.component)."""

    __slots__ = ("name", "kind", "shape", "has_address", "address", "extension", "size", "readable", "datatype",
                 "elements", "dimensions", "bit_mask", "byte_order", "conversion", "unit", "lower", "upper")

    def __init__(self, name: str, kind: int, has_address: bool, address: int, extension: int) -> None:
        self.name = name
        self.kind = kind
        self.shape = VALUE  # the CHARACTERISTIC's type; VALUE for a measurement
        self.has_address = has_address  # a MEASUREMENT without ECU_ADDRESS is named nowhere
        self.address = address
        self.extension = extension  # ECU_ADDRESS_EXTENSION
        self.size = 0  # bytes in memory; for a CURVE or MAP its axes and values together
        # Values are read where the bytes are elements of one datatype: a
        # measurement, a VALUE, a VAL_BLK or an ASCII. CURVE, MAP and the
        # cubes are named, never read.
        self.readable = True
        self.datatype = UBYTE
        self.elements = 1  # ARRAY_SIZE, MATRIX_DIM or NUMBER; 1 for a scalar
        self.dimensions: List[int] = []  # MATRIX_DIM as written, empty for a scalar
        self.bit_mask: Optional[int] = None
        self.byte_order: Optional[int] = None  # its own BYTE_ORDER; otherwise the slave's
        self.conversion: Optional[Conversion] = None  # None: none (NO_COMPU_METHOD)
        self.unit = ""  # PHYS_UNIT, else the conversion's unit (or its REF_UNIT's display)
        self.lower = 0.0
        self.upper = 0.0

    @property
    def is_measurement(self) -> bool:
        return self.kind == MEASUREMENT

    @property
    def datatype_name(self) -> str:
        """The datatype as the A2L writes it: UBYTE ... FLOAT64_IEEE."""
        return DATATYPE_NAMES[self.datatype]

    def __repr__(self) -> str:
        what = "MEASUREMENT" if self.kind == MEASUREMENT else "CHARACTERISTIC"
        where = f" at {self.extension}:0x{self.address:X}" if self.has_address else ""
        return f"<{what} {self.name}{where}, {self.size} bytes>"
