// CHARACTERISTIC Name LongIdentifier Type Address Deposit MaxDiff Conversion
// LowerLimit UpperLimit, with ECU_ADDRESS_EXTENSION, BIT_MASK, BYTE_ORDER,
// MATRIX_DIM, NUMBER, PHYS_UNIT and an AXIS_DESCR per axis; and the
// RECORD_LAYOUT its Deposit names, which says how its bytes are laid out.
#include <string_view>

#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {
namespace {

std::optional<Symbol::Shape> ShapeNamed(std::string_view keyword) {
    if (keyword == "VALUE") return Symbol::Shape::Value;
    if (keyword == "VAL_BLK") return Symbol::Shape::ValueBlock;
    if (keyword == "ASCII") return Symbol::Shape::Ascii;
    if (keyword == "CURVE") return Symbol::Shape::Curve;
    if (keyword == "MAP") return Symbol::Shape::Map;
    if (keyword == "CUBOID") return Symbol::Shape::Cuboid;
    if (keyword == "CUBE_4") return Symbol::Shape::Cube4;
    if (keyword == "CUBE_5") return Symbol::Shape::Cube5;
    return std::nullopt;
}

// AXIS_DESCR Attribute InputQuantity Conversion MaxAxisPoints LowerLimit
// UpperLimit: of it, how many points the axis has.
bool ReadAxis(Syntax& syntax, const Token& opening, RawCharacteristic* characteristic) {
    const std::string outer = syntax.Context();
    syntax.SetContext(outer + ": AXIS_DESCR " + std::to_string(characteristic->axes.size() + 1));
    RawAxis axis;
    Token attribute;
    std::string ignoredName;
    double ignoredNumber = 0;
    const bool read = syntax.Keyword(&attribute, "Attribute") && syntax.Name(&ignoredName, "InputQuantity") &&
                      syntax.Name(&ignoredName, "Conversion") &&
                      syntax.Unsigned32(&axis.maxPoints, "MaxAxisPoints") &&
                      syntax.Number(&ignoredNumber, "LowerLimit") && syntax.Number(&ignoredNumber, "UpperLimit") &&
                      syntax.Body(opening, [](const Token&) {});
    syntax.SetContext(outer);
    if (read) characteristic->axes.push_back(axis);
    return true;
}

// X, Y, Z, 4, 5 after a keyword's stem: the axis, 0 to 4.
std::optional<int> AxisOf(std::string_view keyword, std::string_view stem) {
    if (keyword.size() != stem.size() + 1 || keyword.substr(0, stem.size()) != stem) return std::nullopt;
    switch (keyword.back()) {
        case 'X': return 0;
        case 'Y': return 1;
        case 'Z': return 2;
        case '4': return 3;
        case '5': return 4;
        default: return std::nullopt;
    }
}

}  // namespace

void ReadCharacteristic(Syntax& syntax, const Token& opening, bool typedefinition, RawModel* model) {
    RawCharacteristic characteristic;
    characteristic.place = Syntax::PlaceOf(opening);
    syntax.SetContext(std::string(opening.text));
    if (!syntax.Name(&characteristic.name, "its name")) return;
    syntax.SetContext(std::string(opening.text) + " " + characteristic.name);
    std::string ignoredText;
    double ignoredNumber = 0;
    Token type;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Keyword(&type, "Type")) return;
    const std::optional<Symbol::Shape> shape = ShapeNamed(type.text);
    if (!shape) {
        syntax.Fail(type, syntax.Where("Type") + " needs VALUE, CURVE, MAP, CUBOID, CUBE_4, CUBE_5, VAL_BLK or ASCII, "
                                                 "not '" + std::string(type.text) + "'");
        return;
    }
    characteristic.shape = *shape;
    if ((!typedefinition && !syntax.Unsigned(&characteristic.address, "Address")) ||
        !syntax.Name(&characteristic.recordLayout, "Deposit") || !syntax.Number(&ignoredNumber, "MaxDiff") ||
        !syntax.Name(&characteristic.conversion, "Conversion") ||
        !syntax.Number(&characteristic.lowerLimit, "LowerLimit") ||
        !syntax.Number(&characteristic.upperLimit, "UpperLimit")) {
        return;
    }
    const bool complete = syntax.Body(
        opening,
        [&](const Token& keyword) {
            if (keyword.Is("ECU_ADDRESS_EXTENSION") && !typedefinition) {
                syntax.Unsigned32(&characteristic.extension, "ECU_ADDRESS_EXTENSION");
            } else if (keyword.Is("BIT_MASK")) {
                std::uint64_t mask = 0;
                if (syntax.Unsigned(&mask, "BIT_MASK")) characteristic.bitMask = mask;
            } else if (keyword.Is("BYTE_ORDER")) {
                ByteOrder order{};
                if (syntax.ByteOrderOf(&order, "BYTE_ORDER")) characteristic.byteOrder = order;
            } else if (keyword.Is("MATRIX_DIM")) {
                syntax.Dimensions(&characteristic.dimensions, "MATRIX_DIM");
            } else if (keyword.Is("NUMBER")) {
                std::uint32_t number = 0;
                if (syntax.Unsigned32(&number, "NUMBER")) characteristic.number = number;
            } else if (keyword.Is("PHYS_UNIT")) {
                std::string unit;
                if (syntax.Text(&unit, "PHYS_UNIT")) characteristic.physicalUnit = std::move(unit);
            }
        },
        [&](const Token& block) {
            if (!block.Is("AXIS_DESCR")) return false;
            return ReadAxis(syntax, block, &characteristic);
        });
    if (!complete) return;
    (typedefinition ? model->typedefCharacteristics : model->characteristics).push_back(std::move(characteristic));
}

void ReadRecordLayout(Syntax& syntax, const Token& opening, RawModel* model) {
    RawRecordLayout layout;
    layout.place = Syntax::PlaceOf(opening);
    syntax.SetContext("RECORD_LAYOUT");
    if (!syntax.Name(&layout.name, "its name")) return;
    syntax.SetContext("RECORD_LAYOUT " + layout.name);
    using Part = RawRecordLayout::Part;
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        const std::string_view word = keyword.text;
        const std::string what(word);
        std::uint64_t ignoredPosition = 0;
        Part part;
        if (word == "FNC_VALUES") {
            // Position Datatype IndexMode Addresstype
            Token ignored;
            part.kind = Part::Kind::Values;
            if (syntax.Unsigned(&ignoredPosition, "FNC_VALUES Position") &&
                syntax.DataTypeOf(&part.dataType, "FNC_VALUES Datatype") &&
                syntax.Keyword(&ignored, "FNC_VALUES IndexMode") &&
                syntax.Keyword(&ignored, "FNC_VALUES Addresstype")) {
                layout.parts.push_back(part);
            }
        } else if (const std::optional<int> axis = AxisOf(word, "AXIS_PTS_")) {
            // Position Datatype IndexIncr Addressing
            Token ignored;
            part.kind = Part::Kind::AxisPoints;
            part.axis = *axis;
            if (syntax.Unsigned(&ignoredPosition, "AXIS_PTS Position") &&
                syntax.DataTypeOf(&part.dataType, "AXIS_PTS Datatype") &&
                syntax.Keyword(&ignored, "AXIS_PTS IndexIncr") && syntax.Keyword(&ignored, "AXIS_PTS Addressing")) {
                layout.parts.push_back(part);
            }
        } else if (const std::optional<int> fixedAxis = AxisOf(word, "FIX_NO_AXIS_PTS_")) {
            std::uint32_t points = 0;
            if (syntax.Unsigned32(&points, "FIX_NO_AXIS_PTS NumberOfAxisPoints")) {
                layout.fixedAxisPoints[*fixedAxis] = points;
            }
        } else if (AxisOf(word, "AXIS_RESCALE_")) {
            // Position Datatype MaxNumberOfRescalePairs IndexIncr Addressing
            Token ignored;
            std::uint32_t pairs = 0;
            if (syntax.Unsigned(&ignoredPosition, "AXIS_RESCALE Position") &&
                syntax.DataTypeOf(&part.dataType, "AXIS_RESCALE Datatype") &&
                syntax.Unsigned32(&pairs, "AXIS_RESCALE MaxNumberOfRescalePairs") &&
                syntax.Keyword(&ignored, "AXIS_RESCALE IndexIncr") &&
                syntax.Keyword(&ignored, "AXIS_RESCALE Addressing")) {
                part.count = 2 * static_cast<std::uint64_t>(pairs);
                layout.parts.push_back(part);
            }
        } else if (AxisOf(word, "NO_AXIS_PTS_") || AxisOf(word, "NO_RESCALE_") || AxisOf(word, "SRC_ADDR_") ||
                   AxisOf(word, "RIP_ADDR_") || AxisOf(word, "OFFSET_") || AxisOf(word, "DIST_OP_") ||
                   AxisOf(word, "SHIFT_OP_") || word == "IDENTIFICATION") {
            // Position Datatype
            if (syntax.Unsigned(&ignoredPosition, "Position") && syntax.DataTypeOf(&part.dataType, "Datatype")) {
                layout.parts.push_back(part);
            }
        } else if (word == "RESERVED") {
            // Position DataSize
            Token size;
            if (syntax.Unsigned(&ignoredPosition, "RESERVED Position") &&
                syntax.Keyword(&size, "RESERVED DataSize")) {
                if (size.Is("BYTE")) part.bytes = 1;
                else if (size.Is("WORD")) part.bytes = 2;
                else if (size.Is("LONG")) part.bytes = 4;
                else if (size.Is("LONGLONG")) part.bytes = 8;
                else {
                    syntax.Fail(size, syntax.Where("RESERVED DataSize") + " needs BYTE, WORD, LONG or LONGLONG, not '" +
                                          std::string(size.text) + "'");
                    return;
                }
                layout.parts.push_back(part);
            }
        }
    });
    if (complete) model->recordLayouts.push_back(std::move(layout));
}

}  // namespace tamsel::tools::a2l
