#include "decoder/a2l/model_builder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <utility>

namespace tamsel::tools::a2l {
namespace {

// Counts and sizes in the file can be anything; past this a symbol is no
// ECU's memory and is left out rather than overflow.
constexpr std::uint64_t kMostBytes = std::uint64_t{1} << 32;

// a × b, or nothing past kMostBytes.
std::optional<std::uint64_t> Times(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMostBytes / a) return std::nullopt;
    if (a * b > kMostBytes) return std::nullopt;
    return a * b;
}

std::optional<std::uint64_t> ElementsOf(const std::vector<std::uint32_t>& dimensions) {
    std::optional<std::uint64_t> elements = 1;
    for (std::uint32_t dimension : dimensions) {
        elements = Times(*elements, dimension);
        if (!elements) return std::nullopt;
    }
    return elements;
}

template <class T>
std::unordered_map<std::string_view, const T*> ByName(const std::vector<T>& items) {
    std::unordered_map<std::string_view, const T*> names;
    names.reserve(items.size());
    for (const T& item : items) names.emplace(item.name, &item);  // the first of a name wins
    return names;
}

template <class Map>
auto Lookup(const Map& map, std::string_view name) -> typename Map::mapped_type {
    const auto found = map.find(name);
    return found == map.end() ? nullptr : found->second;
}

}  // namespace

void ModelBuilder::Warn(const Place& place, std::string message) {
    Token at;
    at.file = place.file;
    at.line = place.line;
    stream_.Warn(at, std::move(message));
}

void ModelBuilder::BuildConversions() {
    const auto tabs = ByName(raw_.compuTabs);
    const auto vtabs = ByName(raw_.compuVtabs);
    const auto units = ByName(raw_.units);
    model_.conversions_.reserve(raw_.compuMethods.size());
    for (const RawCompuMethod& method : raw_.compuMethods) {
        Conversion conversion;
        conversion.name = method.name;
        conversion.unit = method.unit;
        if (conversion.unit.empty() && method.refUnit) {
            if (const RawUnit* unit = Lookup(units, *method.refUnit)) conversion.unit = unit->display;
        }
        const std::string what = "COMPU_METHOD " + method.name;
        const std::string& type = method.type;
        if (type == "IDENTICAL") {
            conversion.kind = Conversion::Kind::Identical;
        } else if (type == "LINEAR") {
            if (method.linear) {
                conversion.kind = Conversion::Kind::Linear;
                conversion.coefficients[0] = (*method.linear)[0];
                conversion.coefficients[1] = (*method.linear)[1];
            } else {
                conversion.kind = Conversion::Kind::Unsupported;
                Warn(method.place, what + ": LINEAR without COEFFS_LINEAR; its values are shown unscaled");
            }
        } else if (type == "RAT_FUNC") {
            if (method.coefficients) {
                conversion.kind = Conversion::Kind::RationalFunction;
                std::copy(method.coefficients->begin(), method.coefficients->end(), conversion.coefficients);
            } else {
                conversion.kind = Conversion::Kind::Unsupported;
                Warn(method.place, what + ": RAT_FUNC without COEFFS; its values are shown unscaled");
            }
        } else if (type == "TAB_INTP" || type == "TAB_NOINTP") {
            const RawCompuTab* table = method.table ? Lookup(tabs, *method.table) : nullptr;
            if (table) {
                conversion.kind =
                    type == "TAB_INTP" ? Conversion::Kind::TableInterpolated : Conversion::Kind::TableStepped;
                conversion.points = table->points;
                std::stable_sort(conversion.points.begin(), conversion.points.end(),
                                 [](const Conversion::Point& a, const Conversion::Point& b) { return a.raw < b.raw; });
                conversion.defaultPhysical = table->defaultPhysical;
            } else {
                conversion.kind = Conversion::Kind::Unsupported;
                Warn(method.place, what + ": " + type + " without a COMPU_TAB (COMPU_TAB_REF " +
                                       (method.table ? *method.table + " is not defined" : std::string("missing")) +
                                       "); its values are shown unscaled");
            }
        } else if (type == "TAB_VERB") {
            const RawCompuVtab* table = method.table ? Lookup(vtabs, *method.table) : nullptr;
            conversion.kind = table && table->isRange ? Conversion::Kind::VerbalRanges : Conversion::Kind::Verbal;
            if (table) {
                conversion.verbs = table->verbs;
                std::stable_sort(conversion.verbs.begin(), conversion.verbs.end(),
                                 [](const Conversion::Verb& a, const Conversion::Verb& b) { return a.raw < b.raw; });
                conversion.ranges = table->ranges;
                conversion.defaultText = table->defaultText;
            } else {
                Warn(method.place, what + ": TAB_VERB without a COMPU_VTAB (COMPU_TAB_REF " +
                                       (method.table ? *method.table + " is not defined" : std::string("missing")) +
                                       "); its values have no text");
            }
        } else {  // FORM
            conversion.kind = Conversion::Kind::Unsupported;
            Warn(method.place, what + ": FORM formulas are not computed; its values are shown unscaled");
        }
        model_.conversions_.push_back(std::move(conversion));
    }
    for (const Conversion& conversion : model_.conversions_) {
        model_.conversionsByName_.emplace(conversion.name, &conversion);
    }
}

const Conversion* ModelBuilder::ConversionNamed(const std::string& name, const std::string& user,
                                                const Place& place) {
    if (name == "NO_COMPU_METHOD") return nullptr;
    const Conversion* conversion = model_.FindConversion(name);
    if (conversion == nullptr) {
        Warn(place, user + ": COMPU_METHOD " + name + " is not defined; its values are shown unscaled");
    }
    return conversion;
}

bool ModelBuilder::FromMeasurement(const RawMeasurement& raw, Symbol* symbol) {
    symbol->kind = Symbol::Kind::Measurement;
    symbol->shape = Symbol::Shape::Value;
    symbol->dataType = raw.dataType;
    symbol->dimensions = raw.dimensions;
    const std::optional<std::uint64_t> elements = ElementsOf(raw.dimensions);
    const std::optional<std::uint64_t> size = elements ? Times(*elements, SizeOf(raw.dataType)) : std::nullopt;
    if (!size) {
        Warn(raw.place, "MEASUREMENT " + symbol->name + ": more than 4 GiB of elements; left out");
        return false;
    }
    symbol->elements = *elements;
    symbol->size = *size;
    symbol->bitMask = raw.bitMask;
    symbol->byteOrder = raw.byteOrder;
    symbol->conversion = ConversionNamed(raw.conversion, "MEASUREMENT " + symbol->name, raw.place);
    symbol->unit = raw.physicalUnit ? *raw.physicalUnit : symbol->conversion ? symbol->conversion->unit : "";
    symbol->lowerLimit = raw.lowerLimit;
    symbol->upperLimit = raw.upperLimit;
    return true;
}

bool ModelBuilder::FromCharacteristic(const RawCharacteristic& raw, Symbol* symbol) {
    const std::string what = "CHARACTERISTIC " + symbol->name;
    const RawRecordLayout* layout = Lookup(layouts_, raw.recordLayout);
    if (layout == nullptr) {
        Warn(raw.place, what + ": RECORD_LAYOUT " + raw.recordLayout + " is not defined; left out");
        return false;
    }
    symbol->kind = Symbol::Kind::Characteristic;
    symbol->shape = raw.shape;
    symbol->bitMask = raw.bitMask;
    symbol->byteOrder = raw.byteOrder;
    symbol->conversion = ConversionNamed(raw.conversion, what, raw.place);
    symbol->unit = raw.physicalUnit ? *raw.physicalUnit : symbol->conversion ? symbol->conversion->unit : "";
    symbol->lowerLimit = raw.lowerLimit;
    symbol->upperLimit = raw.upperLimit;
    symbol->dimensions = raw.dimensions;

    // How many function values: one for a VALUE, the block's for a VAL_BLK
    // or ASCII, the product of the axes' points for a CURVE, MAP or cube.
    std::array<std::uint64_t, 5> axisPoints{};
    std::optional<std::uint64_t> values = 1;
    switch (raw.shape) {
        case Symbol::Shape::Value: break;
        case Symbol::Shape::ValueBlock:
        case Symbol::Shape::Ascii:
            values = !raw.dimensions.empty() ? ElementsOf(raw.dimensions)
                                             : std::optional<std::uint64_t>(raw.number.value_or(1));
            break;
        default:
            for (std::size_t axis = 0; axis < axisPoints.size(); ++axis) {
                if (layout->fixedAxisPoints[axis]) {
                    axisPoints[axis] = *layout->fixedAxisPoints[axis];
                } else if (axis < raw.axes.size()) {
                    axisPoints[axis] = raw.axes[axis].maxPoints;
                } else {
                    continue;
                }
                if (values) values = Times(*values, axisPoints[axis]);
            }
    }
    std::optional<DataType> valueType;
    std::uint64_t size = 0;
    bool tooLarge = !values.has_value();
    for (const RawRecordLayout::Part& part : layout->parts) {
        std::optional<std::uint64_t> bytes;
        switch (part.kind) {
            case RawRecordLayout::Part::Kind::Values:
                if (!valueType) valueType = part.dataType;
                bytes = values ? Times(*values, SizeOf(part.dataType)) : std::nullopt;
                break;
            case RawRecordLayout::Part::Kind::AxisPoints:
                bytes = Times(axisPoints[part.axis], SizeOf(part.dataType));
                break;
            case RawRecordLayout::Part::Kind::Fixed:
                bytes = part.bytes != 0 ? std::optional<std::uint64_t>(part.bytes)
                                        : Times(part.count, SizeOf(part.dataType));
                break;
        }
        if (!bytes || *bytes > kMostBytes - size) {
            tooLarge = true;
            break;
        }
        size += *bytes;
    }
    if (tooLarge) {
        Warn(raw.place, what + ": more than 4 GiB; left out");
        return false;
    }
    if (!valueType) {
        Warn(raw.place, what + ": RECORD_LAYOUT " + raw.recordLayout + " has no FNC_VALUES; left out");
        return false;
    }
    symbol->size = size;
    symbol->dataType = *valueType;
    symbol->elements = *values;
    // Values are read where the record is only its function values, of one
    // datatype; a CURVE or MAP is named, not read.
    symbol->readable = (raw.shape == Symbol::Shape::Value || raw.shape == Symbol::Shape::ValueBlock ||
                        raw.shape == Symbol::Shape::Ascii) &&
                       size == *values * SizeOf(*valueType);
    return true;
}

void ModelBuilder::WarnLaidOut(const std::string& name, const Place& place) {
    if (warnedLaidOut_) return;
    warnedLaidOut_ = true;
    Warn(place, name + ": more than " + std::to_string(mostLaidOut_) +
                    " symbols laid out from structures; the rest are left out");
}

void ModelBuilder::Expand(const std::string& name, const std::string& typedefName, std::uint64_t address,
                          std::uint32_t extension, const std::vector<std::uint32_t>& dimensions, const Place& place,
                          int depth) {
    if (laidOut_ >= mostLaidOut_) {
        WarnLaidOut(name, place);
        return;
    }
    if (depth > kMostStructureNesting) {
        Warn(place, name + ": structures nested deeper than " + std::to_string(kMostStructureNesting) +
                        " levels (does one contain itself?); left out");
        return;
    }
    if (const RawStructure* structure = Lookup(structures_, typedefName)) {
        // An array of structures: each element is one, named name[i].
        const std::optional<std::uint64_t> elements = ElementsOf(dimensions);
        if (!elements) {
            Warn(place, name + ": an array of more than 4 Gi structures; left out");
            return;
        }
        if (structure->components.empty()) return;
        for (std::uint64_t i = 0; i < *elements; ++i) {
            const std::string element = dimensions.empty() ? name : name + "[" + std::to_string(i) + "]";
            if (laidOut_ >= mostLaidOut_) {
                WarnLaidOut(element, place);
                return;
            }
            const std::uint64_t base = address + i * structure->size;
            for (const RawStructureComponent& component : structure->components) {
                Expand(element + "." + component.name, component.typedefName, base + component.offset, extension,
                       component.dimensions, component.place, depth + 1);
            }
        }
        return;
    }
    ++laidOut_;
    Symbol symbol;
    symbol.name = name;
    symbol.hasAddress = true;
    symbol.address = address;
    symbol.extension = extension;
    bool made = false;
    if (const RawMeasurement* measurement = Lookup(typedefMeasurements_, typedefName)) {
        RawMeasurement laidOut = *measurement;
        // The instance's (or component's) dimensions make an array of the typedef.
        laidOut.dimensions.insert(laidOut.dimensions.end(), dimensions.begin(), dimensions.end());
        laidOut.place = place;
        made = FromMeasurement(laidOut, &symbol);
    } else if (const RawCharacteristic* characteristic = Lookup(typedefCharacteristics_, typedefName)) {
        RawCharacteristic laidOut = *characteristic;
        if (!dimensions.empty()) {
            laidOut.dimensions.insert(laidOut.dimensions.end(), dimensions.begin(), dimensions.end());
            if (laidOut.shape == Symbol::Shape::Value) laidOut.shape = Symbol::Shape::ValueBlock;
        }
        laidOut.place = place;
        made = FromCharacteristic(laidOut, &symbol);
    } else if (raw_.otherTypedefs.count(typedefName) == 0) {
        Warn(place, name + ": TYPEDEF " + typedefName + " is not defined; left out");
    }
    if (made) model_.symbols_.push_back(std::move(symbol));
}

Model ModelBuilder::Build() {
    BuildConversions();
    layouts_ = ByName(raw_.recordLayouts);
    structures_ = ByName(raw_.structures);
    typedefMeasurements_ = ByName(raw_.typedefMeasurements);
    typedefCharacteristics_ = ByName(raw_.typedefCharacteristics);

    model_.symbols_.reserve(raw_.measurements.size() + raw_.characteristics.size());
    for (const RawMeasurement& raw : raw_.measurements) {
        Symbol symbol;
        symbol.name = raw.name;
        symbol.hasAddress = raw.address.has_value();
        symbol.address = raw.address.value_or(0);
        symbol.extension = raw.extension;
        if (FromMeasurement(raw, &symbol)) model_.symbols_.push_back(std::move(symbol));
    }
    for (const RawCharacteristic& raw : raw_.characteristics) {
        Symbol symbol;
        symbol.name = raw.name;
        symbol.hasAddress = true;
        symbol.address = raw.address;
        symbol.extension = raw.extension;
        if (FromCharacteristic(raw, &symbol)) model_.symbols_.push_back(std::move(symbol));
    }
    for (const RawInstance& instance : raw_.instances) {
        Expand(instance.name, instance.typedefName, instance.address, instance.extension, instance.dimensions,
               instance.place, 0);
    }
    // From here on the symbols stay where they are: the indexes point at them.
    model_.symbols_.shrink_to_fit();
    model_.measurementCount_ = static_cast<std::size_t>(
        std::count_if(model_.symbols_.begin(), model_.symbols_.end(),
                      [](const Symbol& symbol) { return symbol.kind == Symbol::Kind::Measurement; }));
    model_.symbolsByName_.reserve(model_.symbols_.size());
    for (const Symbol& symbol : model_.symbols_) model_.symbolsByName_.emplace(symbol.name, &symbol);
    model_.index_.Build(model_.symbols_);
    model_.dataByteOrder_ = raw_.dataByteOrder;
    model_.xcp_ = raw_.xcp;
    return std::move(model_);
}

}  // namespace tamsel::tools::a2l
