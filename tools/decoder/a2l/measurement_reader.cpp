// MEASUREMENT Name LongIdentifier Datatype Conversion Resolution Accuracy
// LowerLimit UpperLimit, then among its optional keywords ECU_ADDRESS,
// ECU_ADDRESS_EXTENSION, BIT_MASK, BYTE_ORDER, ARRAY_SIZE, MATRIX_DIM and
// PHYS_UNIT. TYPEDEF_MEASUREMENT has the same fixed parameters.
#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {

void ReadMeasurement(Syntax& syntax, const Token& opening, bool typedefinition, RawModel* model) {
    RawMeasurement measurement;
    measurement.place = Syntax::PlaceOf(opening);
    syntax.SetContext(std::string(opening.text));
    if (!syntax.Name(&measurement.name, "its name")) return;
    syntax.SetContext(std::string(opening.text) + " " + measurement.name);
    std::string ignoredText;
    double ignoredNumber = 0;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.DataTypeOf(&measurement.dataType, "Datatype") ||
        !syntax.Name(&measurement.conversion, "Conversion") || !syntax.Number(&ignoredNumber, "Resolution") ||
        !syntax.Number(&ignoredNumber, "Accuracy") || !syntax.Number(&measurement.lowerLimit, "LowerLimit") ||
        !syntax.Number(&measurement.upperLimit, "UpperLimit")) {
        return;
    }
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        if (keyword.Is("ECU_ADDRESS") && !typedefinition) {
            std::uint64_t address = 0;
            if (syntax.Unsigned(&address, "ECU_ADDRESS")) measurement.address = address;
        } else if (keyword.Is("ECU_ADDRESS_EXTENSION") && !typedefinition) {
            syntax.Unsigned32(&measurement.extension, "ECU_ADDRESS_EXTENSION");
        } else if (keyword.Is("BIT_MASK")) {
            std::uint64_t mask = 0;
            if (syntax.Unsigned(&mask, "BIT_MASK")) measurement.bitMask = mask;
        } else if (keyword.Is("BYTE_ORDER")) {
            ByteOrder order{};
            if (syntax.ByteOrderOf(&order, "BYTE_ORDER")) measurement.byteOrder = order;
        } else if (keyword.Is("ARRAY_SIZE")) {
            std::uint32_t size = 0;
            if (syntax.Unsigned32(&size, "ARRAY_SIZE")) measurement.dimensions = {size};
        } else if (keyword.Is("MATRIX_DIM")) {
            syntax.Dimensions(&measurement.dimensions, "MATRIX_DIM");
        } else if (keyword.Is("PHYS_UNIT")) {
            std::string unit;
            if (syntax.Text(&unit, "PHYS_UNIT")) measurement.physicalUnit = std::move(unit);
        }
    });
    if (!complete) return;
    (typedefinition ? model->typedefMeasurements : model->measurements).push_back(std::move(measurement));
}

}  // namespace tamsel::tools::a2l
