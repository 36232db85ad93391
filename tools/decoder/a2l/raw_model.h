// An A2L's definitions as its blocks wrote them, before their references are
// resolved: a MEASUREMENT names its COMPU_METHOD, which may come later in
// the file, or in another one. Each keeps where it was written, for the
// warnings that resolving it may give.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "decoder/a2l/symbol.h"
#include "decoder/a2l/xcp_settings.h"

namespace tamsel::tools::a2l {

struct Place {
    std::uint16_t file = 0;
    std::uint32_t line = 0;
};

// A MEASUREMENT, or a TYPEDEF_MEASUREMENT (which has no address).
struct RawMeasurement {
    std::string name;
    Place place;
    DataType dataType = DataType::UByte;
    std::string conversion;
    double lowerLimit = 0;
    double upperLimit = 0;
    std::optional<std::uint64_t> address;
    std::uint32_t extension = 0;
    std::optional<std::uint64_t> bitMask;
    std::optional<ByteOrder> byteOrder;
    std::vector<std::uint32_t> dimensions;  // MATRIX_DIM, or ARRAY_SIZE as one dimension
    std::optional<std::string> physicalUnit;
};

struct RawAxis {
    std::uint32_t maxPoints = 0;
};

// A CHARACTERISTIC, or a TYPEDEF_CHARACTERISTIC (address 0).
struct RawCharacteristic {
    std::string name;
    Place place;
    Symbol::Shape shape = Symbol::Shape::Value;
    std::uint64_t address = 0;
    std::string recordLayout;
    std::string conversion;
    double lowerLimit = 0;
    double upperLimit = 0;
    std::uint32_t extension = 0;
    std::optional<std::uint64_t> bitMask;
    std::optional<ByteOrder> byteOrder;
    std::vector<std::uint32_t> dimensions;
    std::optional<std::uint32_t> number;  // NUMBER: elements of a VAL_BLK or characters of an ASCII
    std::optional<std::string> physicalUnit;
    std::vector<RawAxis> axes;  // AXIS_DESCR, in order: x, y, z, 4, 5
};

struct RawRecordLayout {
    std::string name;
    Place place;
    // A part of the record in memory: FNC_VALUES, AXIS_PTS_x, or one of
    // fixed size (NO_AXIS_PTS_x, RESERVED, ...).
    struct Part {
        enum class Kind : std::uint8_t { Values, AxisPoints, Fixed };
        Kind kind = Kind::Fixed;
        int axis = 0;               // AxisPoints: 0 for X .. 4 for 5
        DataType dataType = DataType::UByte;
        std::uint64_t count = 1;    // Fixed: how many of the datatype (2 x pairs for AXIS_RESCALE_x)
        std::uint64_t bytes = 0;    // Fixed with a DataSize (RESERVED): its size
    };
    std::vector<Part> parts;
    std::array<std::optional<std::uint32_t>, 5> fixedAxisPoints;  // FIX_NO_AXIS_PTS_x
};

struct RawCompuMethod {
    std::string name;
    Place place;
    std::string type;  // IDENTICAL, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP, TAB_VERB, FORM
    std::string unit;
    std::optional<std::array<double, 6>> coefficients;
    std::optional<std::array<double, 2>> linear;
    std::optional<std::string> table;    // COMPU_TAB_REF
    std::optional<std::string> refUnit;  // REF_UNIT
};

struct RawCompuTab {
    std::string name;
    Place place;
    std::vector<Conversion::Point> points;
    std::optional<double> defaultPhysical;
};

struct RawCompuVtab {
    std::string name;
    Place place;
    std::vector<Conversion::Verb> verbs;
    std::vector<Conversion::VerbRange> ranges;  // a COMPU_VTAB_RANGE
    bool isRange = false;
    std::optional<std::string> defaultText;
};

struct RawUnit {
    std::string name;
    std::string display;
};

struct RawStructureComponent {
    std::string name;
    Place place;
    std::string typedefName;
    std::uint64_t offset = 0;
    std::vector<std::uint32_t> dimensions;
};

struct RawStructure {
    std::string name;
    Place place;
    std::uint64_t size = 0;
    std::vector<RawStructureComponent> components;
};

struct RawInstance {
    std::string name;
    Place place;
    std::string typedefName;
    std::uint64_t address = 0;
    std::uint32_t extension = 0;
    std::vector<std::uint32_t> dimensions;
};

struct RawModel {
    std::vector<RawMeasurement> measurements;
    std::vector<RawCharacteristic> characteristics;
    std::vector<RawRecordLayout> recordLayouts;
    std::vector<RawCompuMethod> compuMethods;
    std::vector<RawCompuTab> compuTabs;
    std::vector<RawCompuVtab> compuVtabs;
    std::vector<RawUnit> units;
    std::vector<RawMeasurement> typedefMeasurements;
    std::vector<RawCharacteristic> typedefCharacteristics;
    std::vector<RawStructure> structures;
    std::vector<RawInstance> instances;
    // TYPEDEF_AXIS and TYPEDEF_BLOB: known, and left out of the symbols.
    std::unordered_set<std::string> otherTypedefs;

    std::optional<ByteOrder> dataByteOrder;  // MOD_COMMON
    XcpSettings xcp;
    bool sawProject = false;
};

}  // namespace tamsel::tools::a2l
