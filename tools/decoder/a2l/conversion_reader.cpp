// COMPU_METHOD Name LongIdentifier ConversionType Format Unit, with COEFFS,
// COEFFS_LINEAR, COMPU_TAB_REF and REF_UNIT; the tables it refers to
// (COMPU_TAB, COMPU_VTAB, COMPU_VTAB_RANGE); and UNIT, for REF_UNIT.
#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {
namespace {

// DEFAULT_VALUE "text" and DEFAULT_VALUE_NUMERIC n, after a table's pairs.
void ReadTableDefaults(Syntax& syntax, const Token& keyword, std::optional<std::string>* text,
                       std::optional<double>* number) {
    if (keyword.Is("DEFAULT_VALUE")) {
        std::string value;
        if (syntax.Text(&value, "DEFAULT_VALUE") && text) *text = std::move(value);
    } else if (keyword.Is("DEFAULT_VALUE_NUMERIC")) {
        double value = 0;
        if (syntax.Number(&value, "DEFAULT_VALUE_NUMERIC") && number) *number = value;
    }
}

}  // namespace

void ReadCompuMethod(Syntax& syntax, const Token& opening, RawModel* model) {
    RawCompuMethod method;
    method.place = Syntax::PlaceOf(opening);
    syntax.SetContext("COMPU_METHOD");
    if (!syntax.Name(&method.name, "its name")) return;
    syntax.SetContext("COMPU_METHOD " + method.name);
    std::string ignoredText;
    Token type;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Keyword(&type, "ConversionType")) return;
    method.type.assign(type.text);
    if (method.type != "IDENTICAL" && method.type != "LINEAR" && method.type != "RAT_FUNC" &&
        method.type != "TAB_INTP" && method.type != "TAB_NOINTP" && method.type != "TAB_VERB" &&
        method.type != "FORM") {
        syntax.Fail(type, syntax.Where("ConversionType") +
                              " needs IDENTICAL, FORM, LINEAR, RAT_FUNC, TAB_INTP, TAB_NOINTP or TAB_VERB, not '" +
                              method.type + "'");
        return;
    }
    if (!syntax.Text(&ignoredText, "Format") || !syntax.Text(&method.unit, "Unit")) return;
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        if (keyword.Is("COEFFS")) {
            std::array<double, 6> coefficients{};
            static const char* const kNames[] = {"COEFFS a", "COEFFS b", "COEFFS c", "COEFFS d", "COEFFS e", "COEFFS f"};
            for (int i = 0; i < 6; ++i) {
                if (!syntax.Number(&coefficients[i], kNames[i])) return;
            }
            method.coefficients = coefficients;
        } else if (keyword.Is("COEFFS_LINEAR")) {
            std::array<double, 2> linear{};
            if (syntax.Number(&linear[0], "COEFFS_LINEAR a") && syntax.Number(&linear[1], "COEFFS_LINEAR b")) {
                method.linear = linear;
            }
        } else if (keyword.Is("COMPU_TAB_REF")) {
            std::string table;
            if (syntax.Name(&table, "COMPU_TAB_REF")) method.table = std::move(table);
        } else if (keyword.Is("REF_UNIT")) {
            std::string unit;
            if (syntax.Name(&unit, "REF_UNIT")) method.refUnit = std::move(unit);
        }
    });
    if (complete) model->compuMethods.push_back(std::move(method));
}

void ReadCompuTab(Syntax& syntax, const Token& opening, RawModel* model) {
    RawCompuTab table;
    table.place = Syntax::PlaceOf(opening);
    syntax.SetContext("COMPU_TAB");
    if (!syntax.Name(&table.name, "its name")) return;
    syntax.SetContext("COMPU_TAB " + table.name);
    std::string ignoredText;
    Token type;
    std::uint32_t pairs = 0;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Keyword(&type, "ConversionType") ||
        !syntax.Unsigned32(&pairs, "NumberValuePairs")) {
        return;
    }
    // The count is the file's word: the pairs are read one by one, so a
    // count that lies fails at the first pair missing, never reserves.
    for (std::uint32_t i = 0; i < pairs; ++i) {
        Conversion::Point point{};
        if (!syntax.Number(&point.raw, "InVal") || !syntax.Number(&point.physical, "OutVal")) return;
        table.points.push_back(point);
    }
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        ReadTableDefaults(syntax, keyword, nullptr, &table.defaultPhysical);
    });
    if (complete) model->compuTabs.push_back(std::move(table));
}

void ReadCompuVtab(Syntax& syntax, const Token& opening, bool ranges, RawModel* model) {
    RawCompuVtab table;
    table.isRange = ranges;
    table.place = Syntax::PlaceOf(opening);
    const std::string block(opening.text);
    syntax.SetContext(block);
    if (!syntax.Name(&table.name, "its name")) return;
    syntax.SetContext(block + " " + table.name);
    std::string ignoredText;
    if (!syntax.Text(&ignoredText, "LongIdentifier")) return;
    std::uint32_t count = 0;
    if (ranges) {
        if (!syntax.Unsigned32(&count, "NumberValueTriples")) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            Conversion::VerbRange range{};
            if (!syntax.Number(&range.lowest, "InValMin") || !syntax.Number(&range.highest, "InValMax") ||
                !syntax.Text(&range.text, "OutVal")) {
                return;
            }
            table.ranges.push_back(std::move(range));
        }
    } else {
        Token type;
        if (!syntax.Keyword(&type, "ConversionType") || !syntax.Unsigned32(&count, "NumberValuePairs")) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            Conversion::Verb verb{};
            if (!syntax.Number(&verb.raw, "InVal") || !syntax.Text(&verb.text, "OutVal")) return;
            table.verbs.push_back(std::move(verb));
        }
    }
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        ReadTableDefaults(syntax, keyword, &table.defaultText, nullptr);
    });
    if (complete) model->compuVtabs.push_back(std::move(table));
}

void ReadUnit(Syntax& syntax, const Token& opening, RawModel* model) {
    RawUnit unit;
    syntax.SetContext("UNIT");
    if (!syntax.Name(&unit.name, "its name")) return;
    syntax.SetContext("UNIT " + unit.name);
    std::string ignoredText;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Text(&unit.display, "Display")) return;
    if (syntax.Body(opening, [](const Token&) {})) model->units.push_back(std::move(unit));
}

}  // namespace tamsel::tools::a2l
