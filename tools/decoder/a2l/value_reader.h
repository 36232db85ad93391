// A symbol's value from its bytes: each element taken in its datatype and
// byte order, its BIT_MASK applied, then its COMPU_METHOD.
//
// - Byte order: the symbol's own BYTE_ORDER, else the order the caller
//   gives (the slave's, as the capture or the A2L says).
// - BIT_MASK (integer datatypes): the value is masked, then shifted right by
//   the mask's lowest set bit; a signed datatype's field takes its sign from
//   the mask's highest set bit.
// - Arrays (ARRAY_SIZE, MATRIX_DIM, VAL_BLK): a value per element, in the
//   order of memory.
// - ASCII: its characters up to the first zero byte.
// - The COMPU_METHOD: IDENTICAL (and none) keeps the raw number; LINEAR is
//   a x + b; RAT_FUNC gives the raw value from the physical one, so it is
//   solved for the physical value (a quadratic's root within the limits); a
//   TAB_INTP table interpolates between its points and holds its end values
//   (or DEFAULT_VALUE_NUMERIC) outside them; TAB_NOINTP takes the nearest
//   point, and outside the table the same as TAB_INTP; TAB_VERB keeps the
//   raw number and gives the COMPU_VTAB's text (or the COMPU_VTAB_RANGE's
//   that first holds it), else DEFAULT_VALUE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/a2l/symbol.h"

namespace tamsel::tools::a2l {

// A number as the ECU holds it, or as a conversion made it: integers stay
// exact whatever their size.
struct Number {
    enum class Kind : std::uint8_t { Unsigned, Signed, Real };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsignedValue = 0;
    std::int64_t signedValue = 0;
    double realValue = 0;

    static Number Unsigned(std::uint64_t value);
    static Number Signed(std::int64_t value);
    static Number Real(double value);
    double AsDouble() const;
    bool operator==(const Number& other) const;
};

struct ElementValue {
    Number raw;                       // as stored, with BIT_MASK applied
    std::optional<Number> physical;   // empty where the conversion gives none
    std::optional<std::string_view> text;  // TAB_VERB's text; it lives in the Model
};

struct SymbolValue {
    std::vector<ElementValue> elements;  // one for a scalar
    std::optional<std::string> ascii;    // an ASCII characteristic's text
    // The conversion cannot be computed (FORM, a missing table): physical
    // holds the raw value as it is.
    bool unscaled = false;
};

// False, with `value` emptied, where the symbol is not read (a CURVE, a MAP)
// or fewer than its size of bytes are given.
bool ReadValue(const Symbol& symbol, const std::uint8_t* bytes, std::size_t size, ByteOrder slaveOrder,
               SymbolValue* value);

// One element of `type` from exactly SizeOf(type) bytes.
Number RawNumber(DataType type, const std::uint8_t* bytes, ByteOrder order);
// The mask applied to an integer, as above.
Number Masked(DataType type, Number raw, std::uint64_t mask);
// Through a conversion (null: none); `lower` and `upper` are the symbol's
// physical limits, which choose the root of a quadratic RAT_FUNC.
void Convert(const Conversion* conversion, double lower, double upper, ElementValue* element);

}  // namespace tamsel::tools::a2l
