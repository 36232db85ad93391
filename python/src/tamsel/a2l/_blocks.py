"""The readers of the blocks Tamsel uses. Each is called with the token of
its block's name, the /begin taken, and reads up to its /end; what it finds
goes into the raw model. The frame of an A2L is ASAP2_VERSION and
A2ML_VERSION, then one PROJECT holding a HEADER and its MODULEs; each MODULE
holds the blocks read here. Every other block, anywhere, is skipped."""

from __future__ import annotations

from typing import Callable, Dict, Optional

from . import _raw
from ._raw import RawModel, XcpSettings
from ._syntax import BIG_ENDIAN, LITTLE_ENDIAN, Syntax, name_of, parse_unsigned
from ._tokens import END, WORD, Token

_AXES = {ord("X"): 0, ord("Y"): 1, ord("Z"): 2, ord("4"): 3, ord("5"): 4}


def _axis_of(word: bytes, stem: bytes) -> Optional[int]:
    """X, Y, Z, 4, 5 after a keyword's stem: the axis, 0 to 4."""
    if len(word) != len(stem) + 1 or not word.startswith(stem):
        return None
    return _AXES.get(word[-1])


def read_measurement(syntax: Syntax, opening: Token, typedef: bool, model: RawModel) -> None:
    """MEASUREMENT Name LongIdentifier Datatype Conversion Resolution Accuracy
    LowerLimit UpperLimit, then ECU_ADDRESS, ECU_ADDRESS_EXTENSION, BIT_MASK,
    BYTE_ORDER, ARRAY_SIZE, MATRIX_DIM and PHYS_UNIT among its keywords;
    TYPEDEF_MEASUREMENT has the same fixed parameters."""
    block = name_of(opening)
    syntax.context = block
    name = syntax.name("its name")
    syntax.context = f"{block} {name}"
    measurement = _raw.RawMeasurement(name, opening)
    syntax.skip_text("LongIdentifier")
    measurement.datatype = syntax.datatype("Datatype")
    measurement.conversion = syntax.name("Conversion")
    syntax.number("Resolution")
    syntax.number("Accuracy")
    measurement.lower = syntax.number("LowerLimit")
    measurement.upper = syntax.number("UpperLimit")

    def keyword(token: Token) -> None:
        word = token[1]
        if word == b"ECU_ADDRESS":
            if not typedef:
                measurement.address = syntax.unsigned("ECU_ADDRESS")
        elif word == b"ECU_ADDRESS_EXTENSION":
            if not typedef:
                measurement.extension = syntax.unsigned32("ECU_ADDRESS_EXTENSION")
        elif word == b"BIT_MASK":
            measurement.bit_mask = syntax.unsigned("BIT_MASK")
        elif word == b"BYTE_ORDER":
            measurement.byte_order = syntax.byte_order("BYTE_ORDER")
        elif word == b"ARRAY_SIZE":
            measurement.dimensions = [syntax.unsigned32("ARRAY_SIZE")]
        elif word == b"MATRIX_DIM":
            measurement.dimensions = syntax.dimensions("MATRIX_DIM")
        elif word == b"PHYS_UNIT":
            measurement.unit = syntax.text("PHYS_UNIT")

    syntax.body(opening, keyword)
    (model.typedef_measurements if typedef else model.measurements).append(measurement)


def _read_axis(syntax: Syntax, opening: Token, characteristic: _raw.RawCharacteristic) -> bool:
    """AXIS_DESCR Attribute InputQuantity Conversion MaxAxisPoints LowerLimit
    UpperLimit: of it, how many points the axis has."""
    outer = syntax.context
    syntax.context = f"{outer}: AXIS_DESCR {len(characteristic.axes) + 1}"
    syntax.keyword("Attribute")
    syntax.name("InputQuantity")
    syntax.name("Conversion")
    points = syntax.unsigned32("MaxAxisPoints")
    syntax.number("LowerLimit")
    syntax.number("UpperLimit")
    syntax.body(opening)
    syntax.context = outer
    characteristic.axes.append(points)
    return True


def read_characteristic(syntax: Syntax, opening: Token, typedef: bool, model: RawModel) -> None:
    """CHARACTERISTIC Name LongIdentifier Type Address Deposit MaxDiff
    Conversion LowerLimit UpperLimit, with ECU_ADDRESS_EXTENSION, BIT_MASK,
    BYTE_ORDER, MATRIX_DIM, NUMBER, PHYS_UNIT and an AXIS_DESCR per axis."""
    block = name_of(opening)
    syntax.context = block
    name = syntax.name("its name")
    syntax.context = f"{block} {name}"
    characteristic = _raw.RawCharacteristic(name, opening)
    syntax.skip_text("LongIdentifier")
    kind = syntax.keyword("Type")
    shape = _raw.SHAPE_OF.get(kind[1])
    if shape is None:
        raise syntax.refuse(
            kind,
            f"{syntax.where('Type')} needs VALUE, CURVE, MAP, CUBOID, CUBE_4, CUBE_5, VAL_BLK or ASCII, not "
            f"'{name_of(kind)}'",
        )
    characteristic.shape = shape
    if not typedef:
        characteristic.address = syntax.unsigned("Address")
    characteristic.record_layout = syntax.name("Deposit")
    syntax.number("MaxDiff")
    characteristic.conversion = syntax.name("Conversion")
    characteristic.lower = syntax.number("LowerLimit")
    characteristic.upper = syntax.number("UpperLimit")

    def keyword(token: Token) -> None:
        word = token[1]
        if word == b"ECU_ADDRESS_EXTENSION":
            if not typedef:
                characteristic.extension = syntax.unsigned32("ECU_ADDRESS_EXTENSION")
        elif word == b"BIT_MASK":
            characteristic.bit_mask = syntax.unsigned("BIT_MASK")
        elif word == b"BYTE_ORDER":
            characteristic.byte_order = syntax.byte_order("BYTE_ORDER")
        elif word == b"MATRIX_DIM":
            characteristic.dimensions = syntax.dimensions("MATRIX_DIM")
        elif word == b"NUMBER":
            characteristic.number = syntax.unsigned32("NUMBER")
        elif word == b"PHYS_UNIT":
            characteristic.unit = syntax.text("PHYS_UNIT")

    def nested(block_name: Token) -> bool:
        if block_name[1] != b"AXIS_DESCR":
            return False
        return _read_axis(syntax, block_name, characteristic)

    syntax.body(opening, keyword, nested)
    (model.typedef_characteristics if typedef else model.characteristics).append(characteristic)


_FIXED_STEMS = (b"NO_AXIS_PTS_", b"NO_RESCALE_", b"SRC_ADDR_", b"RIP_ADDR_", b"OFFSET_", b"DIST_OP_", b"SHIFT_OP_")
_RESERVED_BYTES = {b"BYTE": 1, b"WORD": 2, b"LONG": 4, b"LONGLONG": 8}


def read_record_layout(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """The parts of a RECORD_LAYOUT that take memory, and its FIX_NO_AXIS_PTS_x."""
    syntax.context = "RECORD_LAYOUT"
    name = syntax.name("its name")
    syntax.context = f"RECORD_LAYOUT {name}"
    layout = _raw.RawRecordLayout(name, opening)

    def keyword(token: Token) -> None:
        word = token[1]
        if word == b"FNC_VALUES":
            # Position Datatype IndexMode Addresstype
            syntax.unsigned("FNC_VALUES Position")
            datatype = syntax.datatype("FNC_VALUES Datatype")
            syntax.keyword("FNC_VALUES IndexMode")
            syntax.keyword("FNC_VALUES Addresstype")
            layout.parts.append((_raw.PART_VALUES, 0, datatype, 1, 0))
            return
        axis = _axis_of(word, b"AXIS_PTS_")
        if axis is not None:
            # Position Datatype IndexIncr Addressing
            syntax.unsigned("AXIS_PTS Position")
            datatype = syntax.datatype("AXIS_PTS Datatype")
            syntax.keyword("AXIS_PTS IndexIncr")
            syntax.keyword("AXIS_PTS Addressing")
            layout.parts.append((_raw.PART_AXIS_POINTS, axis, datatype, 1, 0))
            return
        axis = _axis_of(word, b"FIX_NO_AXIS_PTS_")
        if axis is not None:
            layout.fixed_axis_points[axis] = syntax.unsigned32("FIX_NO_AXIS_PTS NumberOfAxisPoints")
            return
        if _axis_of(word, b"AXIS_RESCALE_") is not None:
            # Position Datatype MaxNumberOfRescalePairs IndexIncr Addressing
            syntax.unsigned("AXIS_RESCALE Position")
            datatype = syntax.datatype("AXIS_RESCALE Datatype")
            pairs = syntax.unsigned32("AXIS_RESCALE MaxNumberOfRescalePairs")
            syntax.keyword("AXIS_RESCALE IndexIncr")
            syntax.keyword("AXIS_RESCALE Addressing")
            layout.parts.append((_raw.PART_FIXED, 0, datatype, 2 * pairs, 0))
            return
        if word == b"IDENTIFICATION" or any(_axis_of(word, stem) is not None for stem in _FIXED_STEMS):
            # Position Datatype
            syntax.unsigned("Position")
            datatype = syntax.datatype("Datatype")
            layout.parts.append((_raw.PART_FIXED, 0, datatype, 1, 0))
            return
        if word == b"RESERVED":
            # Position DataSize
            syntax.unsigned("RESERVED Position")
            size = syntax.keyword("RESERVED DataSize")
            size_bytes = _RESERVED_BYTES.get(size[1])
            if size_bytes is None:
                raise syntax.refuse(
                    size, f"{syntax.where('RESERVED DataSize')} needs BYTE, WORD, LONG or LONGLONG, not '{name_of(size)}'"
                )
            layout.parts.append((_raw.PART_FIXED, 0, 0, 1, size_bytes))

    syntax.body(opening, keyword)
    model.record_layouts.append(layout)


_CONVERSION_TYPES = frozenset(("IDENTICAL", "LINEAR", "RAT_FUNC", "TAB_INTP", "TAB_NOINTP", "TAB_VERB", "FORM"))
_COEFFICIENTS = ("COEFFS a", "COEFFS b", "COEFFS c", "COEFFS d", "COEFFS e", "COEFFS f")


def read_compu_method(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """COMPU_METHOD Name LongIdentifier ConversionType Format Unit, with
    COEFFS, COEFFS_LINEAR, COMPU_TAB_REF and REF_UNIT."""
    syntax.context = "COMPU_METHOD"
    name = syntax.name("its name")
    syntax.context = f"COMPU_METHOD {name}"
    method = _raw.RawCompuMethod(name, opening)
    syntax.skip_text("LongIdentifier")
    kind = syntax.keyword("ConversionType")
    method.type = name_of(kind)
    if method.type not in _CONVERSION_TYPES:
        raise syntax.refuse(
            kind,
            f"{syntax.where('ConversionType')} needs IDENTICAL, FORM, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP or "
            f"TAB_VERB, not '{method.type}'",
        )
    syntax.skip_text("Format")
    method.unit = syntax.text("Unit")

    def keyword(token: Token) -> None:
        word = token[1]
        if word == b"COEFFS":
            method.coefficients = tuple(syntax.number(what) for what in _COEFFICIENTS)
        elif word == b"COEFFS_LINEAR":
            method.linear = (syntax.number("COEFFS_LINEAR a"), syntax.number("COEFFS_LINEAR b"))
        elif word == b"COMPU_TAB_REF":
            method.table = syntax.name("COMPU_TAB_REF")
        elif word == b"REF_UNIT":
            method.ref_unit = syntax.name("REF_UNIT")

    syntax.body(opening, keyword)
    model.compu_methods.append(method)


def _table_defaults(syntax: Syntax, token: Token, on_text: Callable[[bytes], None],
                    on_number: Callable[[float], None]) -> None:
    """DEFAULT_VALUE "text" and DEFAULT_VALUE_NUMERIC n, after a table's pairs."""
    if token[1] == b"DEFAULT_VALUE":
        on_text(syntax.text("DEFAULT_VALUE"))
    elif token[1] == b"DEFAULT_VALUE_NUMERIC":
        on_number(syntax.number("DEFAULT_VALUE_NUMERIC"))


def read_compu_tab(syntax: Syntax, opening: Token, model: RawModel) -> None:
    syntax.context = "COMPU_TAB"
    name = syntax.name("its name")
    syntax.context = f"COMPU_TAB {name}"
    table = _raw.RawCompuTab(name)
    syntax.skip_text("LongIdentifier")
    syntax.keyword("ConversionType")
    pairs = syntax.unsigned32("NumberValuePairs")
    # The count is the file's word: the pairs are read one by one, so a count
    # that lies fails at the first pair missing, never reserves.
    for _ in range(pairs):
        table.points.append((syntax.number("InVal"), syntax.number("OutVal")))

    def number(value: float) -> None:
        table.default_physical = value

    syntax.body(opening, lambda token: _table_defaults(syntax, token, lambda _: None, number))
    model.compu_tabs.append(table)


def read_compu_vtab(syntax: Syntax, opening: Token, ranges: bool, model: RawModel) -> None:
    """COMPU_VTAB, and COMPU_VTAB_RANGE when `ranges`."""
    block = name_of(opening)
    syntax.context = block
    name = syntax.name("its name")
    syntax.context = f"{block} {name}"
    table = _raw.RawCompuVtab(name, ranges)
    syntax.skip_text("LongIdentifier")
    if ranges:
        for _ in range(syntax.unsigned32("NumberValueTriples")):
            lowest = syntax.number("InValMin")
            highest = syntax.number("InValMax")
            table.ranges.append((lowest, highest, syntax.text("OutVal")))
    else:
        syntax.keyword("ConversionType")
        for _ in range(syntax.unsigned32("NumberValuePairs")):
            raw = syntax.number("InVal")
            table.verbs.append((raw, syntax.text("OutVal")))

    def text(value: bytes) -> None:
        table.default_text = value

    syntax.body(opening, lambda token: _table_defaults(syntax, token, text, lambda _: None))
    model.compu_vtabs.append(table)


def read_unit(syntax: Syntax, opening: Token, model: RawModel) -> None:
    syntax.context = "UNIT"
    name = syntax.name("its name")
    syntax.context = f"UNIT {name}"
    syntax.skip_text("LongIdentifier")
    display = syntax.text("Display")
    syntax.body(opening)
    model.units.append((name, display))


def _read_component(syntax: Syntax, opening: Token, structure: _raw.RawStructure) -> bool:
    outer = syntax.context
    syntax.context = f"{outer}: STRUCTURE_COMPONENT"
    name = syntax.name("its name")
    syntax.context = f"{outer}: STRUCTURE_COMPONENT {name}"
    typedef = syntax.name("TypedefName")
    component = _raw.RawComponent(name, opening, typedef, syntax.unsigned("AddressOffset"))

    def keyword(token: Token) -> None:
        if token[1] == b"MATRIX_DIM":
            component.dimensions = syntax.dimensions("MATRIX_DIM")

    syntax.body(opening, keyword)
    syntax.context = outer
    structure.components.append(component)
    return True


def read_typedef_structure(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """ASAP2 1.7's TYPEDEF_STRUCTURE Name LongIdentifier Size with its
    STRUCTURE_COMPONENTs (Name TypedefName AddressOffset)."""
    syntax.context = "TYPEDEF_STRUCTURE"
    name = syntax.name("its name")
    syntax.context = f"TYPEDEF_STRUCTURE {name}"
    syntax.skip_text("LongIdentifier")
    structure = _raw.RawStructure(name, opening, syntax.unsigned("Size"))

    def nested(block: Token) -> bool:
        if block[1] != b"STRUCTURE_COMPONENT":
            return False
        return _read_component(syntax, block, structure)

    syntax.body(opening, on_block=nested)
    model.structures.append(structure)


def read_instance(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """INSTANCE Name LongIdentifier TypedefName Address: a typedef laid at an address."""
    syntax.context = "INSTANCE"
    name = syntax.name("its name")
    syntax.context = f"INSTANCE {name}"
    syntax.skip_text("LongIdentifier")
    typedef = syntax.name("TypedefName")
    instance = _raw.RawInstance(name, opening, typedef, syntax.unsigned("Address"))

    def keyword(token: Token) -> None:
        if token[1] == b"ECU_ADDRESS_EXTENSION":
            instance.extension = syntax.unsigned32("ECU_ADDRESS_EXTENSION")
        elif token[1] == b"MATRIX_DIM":
            instance.dimensions = syntax.dimensions("MATRIX_DIM")

    syntax.body(opening, keyword)
    model.instances.append(instance)


def read_mod_common(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """MOD_COMMON's BYTE_ORDER: the order of the ECU's data."""
    syntax.context = "MOD_COMMON"
    syntax.skip_text("Comment")

    def keyword(token: Token) -> None:
        if token[1] == b"BYTE_ORDER":
            order = syntax.byte_order("BYTE_ORDER")
            if model.data_byte_order is None:
                model.data_byte_order = order

    syntax.body(opening, keyword)


# IF_DATA XCP (or XCPplus): vendors write it with their own extras, so its
# keywords are looked for by name, and what is not understood is passed over.
# A DAQ or PROTOCOL_LAYER of a transport layer (inside XCP_ON_UDP_IP, ...)
# fills in only what the interface-wide ones leave open.

_PROTOCOL_WORDS: Dict[bytes, Callable[[XcpSettings], None]] = {
    b"BYTE_ORDER_MSB_LAST": lambda xcp: setattr(xcp, "byte_order", LITTLE_ENDIAN),
    b"BYTE_ORDER_MSB_FIRST": lambda xcp: setattr(xcp, "byte_order", BIG_ENDIAN),
    b"ADDRESS_GRANULARITY_BYTE": lambda xcp: setattr(xcp, "address_granularity", 1),
    b"ADDRESS_GRANULARITY_WORD": lambda xcp: setattr(xcp, "address_granularity", 2),
    b"ADDRESS_GRANULARITY_DWORD": lambda xcp: setattr(xcp, "address_granularity", 4),
}
_IDENTIFICATIONS = {b"IDENTIFICATION_FIELD_TYPE_ABSOLUTE": 0, b"IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE": 1,
                    b"IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD": 2,
                    b"IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED": 3}
_OVERLOADS = {b"NO_OVERLOAD_INDICATION": 0, b"OVERLOAD_INDICATION_PID": 1, b"OVERLOAD_INDICATION_EVENT": 2}
_TIMESTAMP_SIZES = {b"NO_TIME_STAMP": 0, b"SIZE_BYTE": 1, b"SIZE_WORD": 2, b"SIZE_DWORD": 4}
_TIMESTAMP_UNITS = {name: code for code, name in enumerate(
    (b"UNIT_1NS", b"UNIT_10NS", b"UNIT_100NS", b"UNIT_1US", b"UNIT_10US", b"UNIT_100US", b"UNIT_1MS", b"UNIT_10MS",
     b"UNIT_100MS", b"UNIT_1S", b"UNIT_1PS", b"UNIT_10PS", b"UNIT_100PS"))}


def _read_protocol_layer(syntax: Syntax, opening: Token, xcp: XcpSettings) -> bool:
    """PROTOCOL_LAYER Version T1 .. T7 MAX_CTO MAX_DTO BYTE_ORDER ADDRESS_GRANULARITY ..."""
    position = [0]

    def keyword(token: Token) -> None:
        number = parse_unsigned(token[1])
        if number is not None:
            if position[0] == 8 and number <= 0xFFFF:
                xcp.max_cto = number
            if position[0] == 9 and number <= 0xFFFF:
                xcp.max_dto = number
            position[0] += 1
            return
        setting = _PROTOCOL_WORDS.get(token[1])
        if setting is not None:
            setting(xcp)

    syntax.body(opening, keyword)
    return True


class _Timestamp:
    __slots__ = ("ticks", "size", "unit", "fixed", "saw_ticks")

    def __init__(self) -> None:
        self.ticks = 1
        self.size = 0  # the slave sends no timestamps unless it says a size
        self.unit = 0
        self.fixed = False
        self.saw_ticks = False


def _read_timestamp(syntax: Syntax, opening: Token, xcp: XcpSettings) -> bool:
    """TIMESTAMP_SUPPORTED TimestampTicks Size Unit [TIMESTAMP_FIXED] ..."""
    found = _Timestamp()

    def keyword(token: Token) -> None:
        word = token[1]
        number = parse_unsigned(word)
        if number is not None:
            if not found.saw_ticks and 1 <= number <= 0xFFFF:
                found.ticks = number
            found.saw_ticks = True
        elif word in _TIMESTAMP_SIZES:
            found.size = _TIMESTAMP_SIZES[word]
        elif word == b"TIMESTAMP_FIXED":
            found.fixed = True
        elif word in _TIMESTAMP_UNITS:
            found.unit = _TIMESTAMP_UNITS[word]

    syntax.body(opening, keyword)
    xcp.timestamp = (found.size, found.unit, found.ticks, found.fixed)
    return True


def _read_daq(syntax: Syntax, opening: Token, xcp: XcpSettings) -> bool:
    """DAQ ConfigType MAX_DAQ MAX_EVENT_CHANNEL MIN_DAQ OPTIMISATION_TYPE
    ADDRESS_EXTENSION IDENTIFICATION_FIELD GRANULARITY MAX_ODT_ENTRY_SIZE
    OVERLOAD_INDICATION ..."""
    position = [0]

    def keyword(token: Token) -> None:
        word = token[1]
        number = parse_unsigned(word)
        if number is not None:
            if position[0] == 2 and number <= 0xFF:
                xcp.min_daq = number
            position[0] += 1
        elif word in _IDENTIFICATIONS:
            xcp.identification = _IDENTIFICATIONS[word]
        elif word in _OVERLOADS:
            xcp.overload = _OVERLOADS[word]

    def nested(block: Token) -> bool:
        if block[1] != b"TIMESTAMP_SUPPORTED":
            return False
        return _read_timestamp(syntax, block, xcp)

    syntax.body(opening, keyword, nested)
    return True


def _read_xcp_blocks(syntax: Syntax, opening: Token, own: XcpSettings, nested: Optional[XcpSettings]) -> bool:
    """The PROTOCOL_LAYER and DAQ blocks of an interface or of one of its transport layers."""

    def block(name: Token) -> bool:
        if name[1] == b"PROTOCOL_LAYER":
            return _read_protocol_layer(syntax, name, own)
        if name[1] == b"DAQ":
            return _read_daq(syntax, name, own)
        if nested is not None and name[1].startswith(b"XCP_ON_"):
            return _read_xcp_blocks(syntax, name, nested, None)
        return False

    syntax.body(opening, on_block=block)
    return True


def read_if_data(syntax: Syntax, opening: Token, model: RawModel) -> None:
    """IF_DATA: its XCP (or XCPplus) settings; any other interface is skipped."""
    tag = syntax.peek()
    if tag[0] != WORD or tag[1] not in (b"XCP", b"XCPplus"):
        syntax.skip(opening)
        return
    syntax.next()
    own = XcpSettings()
    nested = XcpSettings()
    _read_xcp_blocks(syntax, opening, own, nested)
    own.fill_in(nested)
    model.xcp.fill_in(own)


def _read_other_typedef(syntax: Syntax, opening: Token, model: RawModel) -> None:
    syntax.context = name_of(opening)
    model.other_typedefs.add(syntax.name("its name"))
    syntax.skip(opening)


_MODULE_BLOCKS: Dict[bytes, Callable[[Syntax, Token, RawModel], None]] = {
    b"MEASUREMENT": lambda s, t, m: read_measurement(s, t, False, m),
    b"CHARACTERISTIC": lambda s, t, m: read_characteristic(s, t, False, m),
    b"COMPU_METHOD": read_compu_method,
    b"COMPU_TAB": read_compu_tab,
    b"COMPU_VTAB": lambda s, t, m: read_compu_vtab(s, t, False, m),
    b"COMPU_VTAB_RANGE": lambda s, t, m: read_compu_vtab(s, t, True, m),
    b"RECORD_LAYOUT": read_record_layout,
    b"UNIT": read_unit,
    b"MOD_COMMON": read_mod_common,
    b"IF_DATA": read_if_data,
    b"TYPEDEF_MEASUREMENT": lambda s, t, m: read_measurement(s, t, True, m),
    b"TYPEDEF_CHARACTERISTIC": lambda s, t, m: read_characteristic(s, t, True, m),
    b"TYPEDEF_STRUCTURE": read_typedef_structure,
    b"INSTANCE": read_instance,
    b"TYPEDEF_AXIS": _read_other_typedef,
    b"TYPEDEF_BLOB": _read_other_typedef,
}


def _read_module(syntax: Syntax, opening: Token, model: RawModel) -> None:
    syntax.context = "MODULE"
    syntax.name("its name")
    syntax.skip_text("LongIdentifier")
    syntax.context = ""

    def block(name: Token) -> bool:
        reader = _MODULE_BLOCKS.get(name[1])
        if reader is None:
            return False
        reader(syntax, name, model)
        syntax.context = ""
        return True

    syntax.body(opening, on_block=block)


def _read_project(syntax: Syntax, opening: Token, model: RawModel) -> None:
    syntax.context = "PROJECT"
    syntax.name("its name")
    syntax.skip_text("LongIdentifier")
    syntax.context = ""

    def block(name: Token) -> bool:
        if name[1] != b"MODULE":
            return False
        _read_module(syntax, name, model)
        return True

    syntax.body(opening, on_block=block)


def read_a2l(syntax: Syntax, model: RawModel) -> None:
    """The whole text: ASAP2_VERSION, then PROJECT with its MODULEs."""
    next_token = syntax.next
    while True:
        token = next_token()
        kind = token[0]
        if kind == END:
            if not model.saw_project:
                raise syntax.refuse(token, "no /begin PROJECT: this is not an A2L file")
            return
        if kind != WORD:
            continue
        if token[1] == b"/begin":
            name = next_token()
            if name[0] != WORD or name[1] in (b"/begin", b"/end"):
                raise syntax.refuse(token, "/begin needs a block name")
            if name[1] == b"PROJECT":
                model.saw_project = True
                _read_project(syntax, name, model)
            else:
                syntax.skip(name)
        elif token[1] == b"/end":
            name = next_token()
            raise syntax.refuse(token, f"/end {name_of(name)} with no /begin open")
        # ASAP2_VERSION, A2ML_VERSION and their numbers need nothing of us.
