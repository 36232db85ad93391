// The vocabulary of an A2L file as the decoder uses it: datatypes, byte
// orders, conversions (COMPU_METHOD) and the symbols (MEASUREMENT,
// CHARACTERISTIC) that name the ECU's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::tools::a2l {

enum class DataType : std::uint8_t {
    UByte,
    SByte,
    UWord,
    SWord,
    ULong,
    SLong,
    UInt64,   // A_UINT64
    Int64,    // A_INT64
    Float16,  // FLOAT16_IEEE
    Float32,  // FLOAT32_IEEE
    Float64,  // FLOAT64_IEEE
};

std::size_t SizeOf(DataType type);
bool IsFloat(DataType type);
bool IsSigned(DataType type);
const char* NameOf(DataType type);  // as the A2L writes it
std::optional<DataType> DataTypeNamed(std::string_view keyword);

// How a value's bytes are ordered in the ECU's memory. The two mixed orders
// arrange 16-bit words: most significant byte first within each word and the
// least significant word first (MsbFirstMswLast), or the other way round.
enum class ByteOrder : std::uint8_t {
    LittleEndian,  // MSB_LAST, LITTLE_ENDIAN: Intel
    BigEndian,     // MSB_FIRST, BIG_ENDIAN: Motorola
    MsbFirstMswLast,
    MsbLastMswFirst,
};

std::optional<ByteOrder> ByteOrderNamed(std::string_view keyword);

// A COMPU_METHOD, with the table it refers to resolved.
struct Conversion {
    enum class Kind : std::uint8_t {
        Identical,         // IDENTICAL, and NO_COMPU_METHOD
        Linear,            // LINEAR: physical = a x + b
        RationalFunction,  // RAT_FUNC: raw = (a p² + b p + c) / (d p² + e p + f), p physical
        TableInterpolated, // TAB_INTP
        TableStepped,      // TAB_NOINTP
        Verbal,            // TAB_VERB with a COMPU_VTAB
        VerbalRanges,      // TAB_VERB with a COMPU_VTAB_RANGE
        Unsupported,       // FORM, or a table that is missing: values stay unscaled
    };
    struct Point {
        double raw;
        double physical;
    };
    struct Verb {
        double raw;
        std::string text;
    };
    struct VerbRange {
        double lowest;
        double highest;
        std::string text;
    };

    std::string name;
    Kind kind = Kind::Identical;
    std::string unit;
    double coefficients[6] = {0, 1, 0, 0, 0, 1};  // COEFFS a..f; COEFFS_LINEAR in [0] and [1]
    std::vector<Point> points;                     // by raw value, ascending
    std::vector<Verb> verbs;                       // by raw value, ascending; the first of equal ones kept
    std::vector<VerbRange> ranges;                 // in the file's order: the first that matches wins
    std::optional<double> defaultPhysical;         // DEFAULT_VALUE_NUMERIC of a COMPU_TAB
    std::optional<std::string> defaultText;        // DEFAULT_VALUE of a COMPU_VTAB or COMPU_VTAB_RANGE
};

// A MEASUREMENT or a CHARACTERISTIC, or one taken from an INSTANCE of a
// TYPEDEF_STRUCTURE (named instance.component).
struct Symbol {
    enum class Kind : std::uint8_t { Measurement, Characteristic };
    // The CHARACTERISTIC's type; Value for a measurement.
    enum class Shape : std::uint8_t { Value, ValueBlock, Ascii, Curve, Map, Cuboid, Cube4, Cube5 };

    std::string name;
    Kind kind = Kind::Measurement;
    Shape shape = Shape::Value;
    bool hasAddress = false;  // a MEASUREMENT without ECU_ADDRESS is named nowhere
    std::uint64_t address = 0;
    std::uint32_t extension = 0;  // ECU_ADDRESS_EXTENSION
    std::uint64_t size = 0;       // bytes in memory; for a CURVE or MAP, its axes and values together
    // Values are read where the bytes are elements of one datatype: a
    // measurement, a VALUE, a VAL_BLK or ASCII. CURVE, MAP and the cubes are
    // named, never read.
    bool readable = true;
    DataType dataType = DataType::UByte;
    std::uint64_t elements = 1;             // ARRAY_SIZE, MATRIX_DIM or NUMBER; 1 for a scalar
    std::vector<std::uint32_t> dimensions;  // MATRIX_DIM as written, empty for a scalar
    std::optional<std::uint64_t> bitMask;
    std::optional<ByteOrder> byteOrder;  // its own BYTE_ORDER; otherwise the slave's
    const Conversion* conversion = nullptr;  // null: none (NO_COMPU_METHOD)
    std::string unit;  // PHYS_UNIT, else the conversion's unit (or its REF_UNIT's display)
    double lowerLimit = 0;
    double upperLimit = 0;
};

}  // namespace tamsel::tools::a2l
