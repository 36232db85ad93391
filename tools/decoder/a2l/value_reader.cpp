#include "decoder/a2l/value_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamsel::tools::a2l {
namespace {

// The weight (as a byte position, 0 least significant) of the k-th byte in
// memory of an n-byte value.
std::size_t Significance(std::size_t k, std::size_t n, ByteOrder order) {
    switch (order) {
        case ByteOrder::LittleEndian: return k;
        case ByteOrder::BigEndian: return n - 1 - k;
        case ByteOrder::MsbFirstMswLast:
            if (n < 2) return k;
            return 2 * (k / 2) + (1 - k % 2);
        case ByteOrder::MsbLastMswFirst:
            if (n < 2) return k;
            return 2 * (n / 2 - 1 - k / 2) + k % 2;
    }
    return k;
}

std::uint64_t Bits(const std::uint8_t* bytes, std::size_t n, ByteOrder order) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < n; ++k) bits |= std::uint64_t{bytes[k]} << (8 * Significance(k, n, order));
    return bits;
}

std::int64_t SignExtended(std::uint64_t bits, unsigned width) {
    if (width == 0) return 0;
    if (width >= 64) return static_cast<std::int64_t>(bits);
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    bits &= (sign << 1) - 1;
    return static_cast<std::int64_t>((bits ^ sign) - sign);
}

double HalfFloat(std::uint16_t bits) {
    const int sign = bits >> 15;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(mantissa, -24);
    } else if (exponent == 31) {
        magnitude = mantissa == 0 ? HUGE_VAL : std::nan("");
    } else {
        magnitude = std::ldexp(1024 + mantissa, exponent - 25);
    }
    return sign ? -magnitude : magnitude;
}

unsigned LowestBit(std::uint64_t mask) {
    unsigned bit = 0;
    while (bit < 64 && !(mask & (std::uint64_t{1} << bit))) ++bit;
    return bit;
}

unsigned HighestBit(std::uint64_t mask) {
    unsigned bit = 63;
    while (bit > 0 && !(mask & (std::uint64_t{1} << bit))) --bit;
    return bit;
}

// RAT_FUNC: raw = (a p² + b p + c) / (d p² + e p + f), solved for p.
std::optional<double> Rational(const double* k, double raw, double lower, double upper) {
    const double a = k[0], b = k[1], c = k[2], d = k[3], e = k[4], f = k[5];
    // (a - raw d) p² + (b - raw e) p + (c - raw f) = 0
    const double qa = a - raw * d;
    const double qb = b - raw * e;
    const double qc = c - raw * f;
    if (qa == 0) {
        if (qb == 0) return std::nullopt;
        return -qc / qb;
    }
    const double discriminant = qb * qb - 4 * qa * qc;
    if (discriminant < 0) return std::nullopt;
    const double root = std::sqrt(discriminant);
    const double p1 = (-qb + root) / (2 * qa);
    const double p2 = (-qb - root) / (2 * qa);
    const bool in1 = p1 >= lower && p1 <= upper;
    const bool in2 = p2 >= lower && p2 <= upper;
    if (in1 != in2) return in1 ? p1 : p2;
    return std::max(p1, p2);
}

double Interpolated(const std::vector<Conversion::Point>& points, std::size_t upper, double raw) {
    const Conversion::Point& low = points[upper - 1];
    const Conversion::Point& high = points[upper];
    if (high.raw == low.raw) return low.physical;
    return low.physical + (raw - low.raw) * (high.physical - low.physical) / (high.raw - low.raw);
}

std::optional<double> FromTable(const Conversion& conversion, double raw) {
    const std::vector<Conversion::Point>& points = conversion.points;
    if (points.empty() || std::isnan(raw)) return conversion.defaultPhysical;
    if (raw < points.front().raw) return conversion.defaultPhysical.value_or(points.front().physical);
    if (raw > points.back().raw) return conversion.defaultPhysical.value_or(points.back().physical);
    // The first point above the raw value; the one before it is at or below.
    const std::size_t above = static_cast<std::size_t>(
        std::upper_bound(points.begin(), points.end(), raw,
                         [](double value, const Conversion::Point& point) { return value < point.raw; }) -
        points.begin());
    if (above == points.size()) return points.back().physical;  // at the last point
    const Conversion::Point& below = points[above - 1];
    if (below.raw == raw) {
        // At a point: its value (the first of points that share a raw value).
        const auto first = std::lower_bound(points.begin(), points.end(), raw,
                                            [](const Conversion::Point& point, double value) { return point.raw < value; });
        return first->physical;
    }
    if (conversion.kind == Conversion::Kind::TableInterpolated) return Interpolated(points, above, raw);
    // No interpolation: the nearer of the two, the lower one on a tie.
    const Conversion::Point& next = points[above];
    return raw - below.raw <= next.raw - raw ? below.physical : next.physical;
}

std::optional<std::string_view> VerbalText(const Conversion& conversion, const Number& raw) {
    const double x = raw.AsDouble();
    if (conversion.kind == Conversion::Kind::Verbal) {
        const auto found = std::lower_bound(conversion.verbs.begin(), conversion.verbs.end(), x,
                                            [](const Conversion::Verb& verb, double value) { return verb.raw < value; });
        if (found != conversion.verbs.end() && found->raw == x) return std::string_view(found->text);
    } else {
        // An integer is in a range up to its highest value; a real number up
        // to, not including, it, so that ranges can share their ends.
        const bool integer = raw.kind != Number::Kind::Real;
        for (const Conversion::VerbRange& range : conversion.ranges) {
            if (x >= range.lowest && (integer ? x <= range.highest : x < range.highest)) {
                return std::string_view(range.text);
            }
        }
    }
    if (conversion.defaultText) return std::string_view(*conversion.defaultText);
    return std::nullopt;
}

}  // namespace

Number Number::Unsigned(std::uint64_t value) {
    Number number;
    number.kind = Kind::Unsigned;
    number.unsignedValue = value;
    return number;
}

Number Number::Signed(std::int64_t value) {
    Number number;
    number.kind = Kind::Signed;
    number.signedValue = value;
    return number;
}

Number Number::Real(double value) {
    Number number;
    number.kind = Kind::Real;
    number.realValue = value;
    return number;
}

double Number::AsDouble() const {
    switch (kind) {
        case Kind::Unsigned: return static_cast<double>(unsignedValue);
        case Kind::Signed: return static_cast<double>(signedValue);
        case Kind::Real: return realValue;
    }
    return 0;
}

bool Number::operator==(const Number& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::Unsigned: return unsignedValue == other.unsignedValue;
        case Kind::Signed: return signedValue == other.signedValue;
        case Kind::Real: return realValue == other.realValue || (std::isnan(realValue) && std::isnan(other.realValue));
    }
    return false;
}

Number RawNumber(DataType type, const std::uint8_t* bytes, ByteOrder order) {
    const std::size_t size = SizeOf(type);
    const std::uint64_t bits = Bits(bytes, size, order);
    switch (type) {
        case DataType::Float16: return Number::Real(HalfFloat(static_cast<std::uint16_t>(bits)));
        case DataType::Float32: {
            const auto narrow = static_cast<std::uint32_t>(bits);
            float value;
            std::memcpy(&value, &narrow, sizeof value);
            return Number::Real(value);
        }
        case DataType::Float64: {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return Number::Real(value);
        }
        default: break;
    }
    if (IsSigned(type)) return Number::Signed(SignExtended(bits, static_cast<unsigned>(8 * size)));
    return Number::Unsigned(bits);
}

Number Masked(DataType type, Number raw, std::uint64_t mask) {
    if (IsFloat(type)) return raw;
    const unsigned width = static_cast<unsigned>(8 * SizeOf(type));
    const std::uint64_t typeBits = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    const std::uint64_t bits =
        raw.kind == Number::Kind::Signed ? static_cast<std::uint64_t>(raw.signedValue) & typeBits : raw.unsignedValue;
    mask &= typeBits;
    if (mask == 0) return IsSigned(type) ? Number::Signed(0) : Number::Unsigned(0);
    const unsigned shift = LowestBit(mask);
    const std::uint64_t field = (bits & mask) >> shift;
    if (!IsSigned(type)) return Number::Unsigned(field);
    return Number::Signed(SignExtended(field, HighestBit(mask) - shift + 1));
}

void Convert(const Conversion* conversion, double lower, double upper, ElementValue* element) {
    element->text.reset();
    if (conversion == nullptr) {
        element->physical = element->raw;
        return;
    }
    const double x = element->raw.AsDouble();
    switch (conversion->kind) {
        case Conversion::Kind::Identical:
        case Conversion::Kind::Unsupported:
            element->physical = element->raw;
            return;
        case Conversion::Kind::Linear:
            element->physical = Number::Real(conversion->coefficients[0] * x + conversion->coefficients[1]);
            return;
        case Conversion::Kind::RationalFunction: {
            const std::optional<double> physical = Rational(conversion->coefficients, x, lower, upper);
            if (physical) {
                element->physical = Number::Real(*physical);
            } else {
                element->physical.reset();
            }
            return;
        }
        case Conversion::Kind::TableInterpolated:
        case Conversion::Kind::TableStepped: {
            const std::optional<double> physical = FromTable(*conversion, x);
            if (physical) {
                element->physical = Number::Real(*physical);
            } else {
                element->physical.reset();
            }
            return;
        }
        case Conversion::Kind::Verbal:
        case Conversion::Kind::VerbalRanges:
            element->physical = element->raw;
            element->text = VerbalText(*conversion, element->raw);
            return;
    }
}

bool ReadValue(const Symbol& symbol, const std::uint8_t* bytes, std::size_t size, ByteOrder slaveOrder,
               SymbolValue* value) {
    value->elements.clear();
    value->ascii.reset();
    value->unscaled = false;
    if (!symbol.readable || size < symbol.size) return false;
    const std::size_t elementSize = SizeOf(symbol.dataType);
    if (symbol.shape == Symbol::Shape::Ascii) {
        const std::size_t length = static_cast<std::size_t>(symbol.elements * elementSize);
        const void* zero = std::memchr(bytes, 0, length);
        value->ascii.emplace(reinterpret_cast<const char*>(bytes),
                             zero ? static_cast<const std::uint8_t*>(zero) - bytes : length);
        return true;
    }
    const ByteOrder order = symbol.byteOrder.value_or(slaveOrder);
    value->unscaled = symbol.conversion != nullptr && symbol.conversion->kind == Conversion::Kind::Unsupported;
    value->elements.resize(static_cast<std::size_t>(symbol.elements));
    for (std::size_t i = 0; i < value->elements.size(); ++i) {
        ElementValue& element = value->elements[i];
        element.raw = RawNumber(symbol.dataType, bytes + i * elementSize, order);
        if (symbol.bitMask) element.raw = Masked(symbol.dataType, element.raw, *symbol.bitMask);
        Convert(symbol.conversion, symbol.lowerLimit, symbol.upperLimit, &element);
    }
    return true;
}

}  // namespace tamsel::tools::a2l
