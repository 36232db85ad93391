"""An A2L's definitions as its blocks wrote them, before their references are
resolved: a MEASUREMENT names its COMPU_METHOD, which may come later in the
file, or in another one. Each keeps the token of its block, for the warnings
that resolving it may give."""

from __future__ import annotations

from typing import Dict, List, Optional, Protocol, Sequence, Set, Tuple, TypeVar

from ._tokens import Token

# A CHARACTERISTIC's type; VALUE for a measurement.
VALUE, VAL_BLK, ASCII, CURVE, MAP, CUBOID, CUBE_4, CUBE_5 = range(8)
SHAPE_OF = {b"VALUE": VALUE, b"VAL_BLK": VAL_BLK, b"ASCII": ASCII, b"CURVE": CURVE, b"MAP": MAP,
            b"CUBOID": CUBOID, b"CUBE_4": CUBE_4, b"CUBE_5": CUBE_5}

# Parts of a record layout: FNC_VALUES, AXIS_PTS_x, one of fixed size.
PART_VALUES, PART_AXIS_POINTS, PART_FIXED = 0, 1, 2


class RawMeasurement:
    """A MEASUREMENT, or a TYPEDEF_MEASUREMENT (which has no address)."""

    __slots__ = ("name", "place", "datatype", "conversion", "lower", "upper", "address", "extension", "bit_mask",
                 "byte_order", "dimensions", "unit")

    def __init__(self, name: str, place: Token) -> None:
        self.name = name
        self.place = place
        self.datatype = 0
        self.conversion = ""
        self.lower = 0.0
        self.upper = 0.0
        self.address: Optional[int] = None
        self.extension = 0
        self.bit_mask: Optional[int] = None
        self.byte_order: Optional[int] = None
        self.dimensions: List[int] = []  # MATRIX_DIM, or ARRAY_SIZE as one dimension
        self.unit: Optional[bytes] = None

    def copy(self) -> "RawMeasurement":
        made = RawMeasurement(self.name, self.place)
        for field in self.__slots__:
            setattr(made, field, getattr(self, field))
        made.dimensions = list(self.dimensions)
        return made


class RawCharacteristic:
    """A CHARACTERISTIC, or a TYPEDEF_CHARACTERISTIC (address 0)."""

    __slots__ = ("name", "place", "shape", "address", "record_layout", "conversion", "lower", "upper", "extension",
                 "bit_mask", "byte_order", "dimensions", "number", "unit", "axes")

    def __init__(self, name: str, place: Token) -> None:
        self.name = name
        self.place = place
        self.shape = VALUE
        self.address = 0
        self.record_layout = ""
        self.conversion = ""
        self.lower = 0.0
        self.upper = 0.0
        self.extension = 0
        self.bit_mask: Optional[int] = None
        self.byte_order: Optional[int] = None
        self.dimensions: List[int] = []
        self.number: Optional[int] = None  # elements of a VAL_BLK, characters of an ASCII
        self.unit: Optional[bytes] = None
        self.axes: List[int] = []  # each AXIS_DESCR's points, in order: x, y, z, 4, 5

    def copy(self) -> "RawCharacteristic":
        made = RawCharacteristic(self.name, self.place)
        for field in self.__slots__:
            setattr(made, field, getattr(self, field))
        made.dimensions = list(self.dimensions)
        return made


class RawRecordLayout:
    __slots__ = ("name", "place", "parts", "fixed_axis_points")

    def __init__(self, name: str, place: Token) -> None:
        self.name = name
        self.place = place
        # (kind, axis, datatype, count of the datatype, bytes of a RESERVED part or 0)
        self.parts: List[Tuple[int, int, int, int, int]] = []
        self.fixed_axis_points: List[Optional[int]] = [None] * 5  # FIX_NO_AXIS_PTS_x


class RawCompuMethod:
    __slots__ = ("name", "place", "type", "unit", "coefficients", "linear", "table", "ref_unit")

    def __init__(self, name: str, place: Token) -> None:
        self.name = name
        self.place = place
        self.type = ""  # IDENTICAL, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP, TAB_VERB, FORM
        self.unit = b""
        self.coefficients: Optional[Tuple[float, ...]] = None
        self.linear: Optional[Tuple[float, float]] = None
        self.table: Optional[str] = None  # COMPU_TAB_REF
        self.ref_unit: Optional[str] = None  # REF_UNIT


class RawCompuTab:
    __slots__ = ("name", "points", "default_physical")

    def __init__(self, name: str) -> None:
        self.name = name
        self.points: List[Tuple[float, float]] = []
        self.default_physical: Optional[float] = None


class RawCompuVtab:
    __slots__ = ("name", "verbs", "ranges", "is_range", "default_text")

    def __init__(self, name: str, is_range: bool) -> None:
        self.name = name
        self.verbs: List[Tuple[float, bytes]] = []
        self.ranges: List[Tuple[float, float, bytes]] = []  # a COMPU_VTAB_RANGE
        self.is_range = is_range
        self.default_text: Optional[bytes] = None


class RawComponent:
    __slots__ = ("name", "place", "typedef", "offset", "dimensions")

    def __init__(self, name: str, place: Token, typedef: str, offset: int) -> None:
        self.name = name
        self.place = place
        self.typedef = typedef
        self.offset = offset
        self.dimensions: List[int] = []


class RawStructure:
    __slots__ = ("name", "place", "size", "components")

    def __init__(self, name: str, place: Token, size: int) -> None:
        self.name = name
        self.place = place
        self.size = size
        self.components: List[RawComponent] = []


class RawInstance:
    __slots__ = ("name", "place", "typedef", "address", "extension", "dimensions")

    def __init__(self, name: str, place: Token, typedef: str, address: int) -> None:
        self.name = name
        self.place = place
        self.typedef = typedef
        self.address = address
        self.extension = 0
        self.dimensions: List[int] = []


class XcpSettings:
    """The DAQ settings an A2L's IF_DATA XCP gives; each None where it does not say."""

    __slots__ = ("identification", "timestamp", "overload", "min_daq", "byte_order", "address_granularity",
                 "max_cto", "max_dto")

    def __init__(self) -> None:
        self.identification: Optional[int] = None  # 0 absolute, 1 relative byte, 2 word, 3 aligned word
        # (size in bytes, 0 without; unit code as GET_DAQ_RESOLUTION_INFO has it; TIMESTAMP_TICKS; TIMESTAMP_FIXED)
        self.timestamp: Optional[Tuple[int, int, int, bool]] = None
        self.overload: Optional[int] = None  # 0 none, 1 in the PID, 2 by event
        self.min_daq: Optional[int] = None
        self.byte_order: Optional[int] = None  # PROTOCOL_LAYER: LITTLE_ENDIAN or BIG_ENDIAN
        self.address_granularity: Optional[int] = None  # bytes per address: 1, 2 or 4
        self.max_cto: Optional[int] = None
        self.max_dto: Optional[int] = None

    def fill_in(self, other: "XcpSettings") -> None:
        """What this leaves open, from `other`."""
        for field in self.__slots__:
            if getattr(self, field) is None:
                setattr(self, field, getattr(other, field))


class RawModel:
    def __init__(self) -> None:
        self.measurements: List[RawMeasurement] = []
        self.characteristics: List[RawCharacteristic] = []
        self.record_layouts: List[RawRecordLayout] = []
        self.compu_methods: List[RawCompuMethod] = []
        self.compu_tabs: List[RawCompuTab] = []
        self.compu_vtabs: List[RawCompuVtab] = []
        self.units: List[Tuple[str, bytes]] = []
        self.typedef_measurements: List[RawMeasurement] = []
        self.typedef_characteristics: List[RawCharacteristic] = []
        self.structures: List[RawStructure] = []
        self.instances: List[RawInstance] = []
        # TYPEDEF_AXIS and TYPEDEF_BLOB: known, and left out of the symbols.
        self.other_typedefs: Set[str] = set()
        self.data_byte_order: Optional[int] = None  # MOD_COMMON
        self.xcp = XcpSettings()
        self.saw_project = False


class _Named(Protocol):
    name: str


Named = TypeVar("Named", bound=_Named)


def by_name(items: Sequence[Named]) -> Dict[str, Named]:
    """The first of each name wins."""
    found: Dict[str, Named] = {}
    for item in items:
        found.setdefault(item.name, item)
    return found
