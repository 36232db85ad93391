// ASAP2 1.7's types: TYPEDEF_STRUCTURE Name LongIdentifier Size with its
// STRUCTURE_COMPONENTs (Name TypedefName AddressOffset), and INSTANCE Name
// LongIdentifier TypedefName Address, which lays a typedef at an address.
#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {
namespace {

bool ReadComponent(Syntax& syntax, const Token& opening, RawStructure* structure) {
    const std::string outer = syntax.Context();
    RawStructureComponent component;
    component.place = Syntax::PlaceOf(opening);
    syntax.SetContext(outer + ": STRUCTURE_COMPONENT");
    bool read = syntax.Name(&component.name, "its name");
    if (read) {
        syntax.SetContext(outer + ": STRUCTURE_COMPONENT " + component.name);
        read = syntax.Name(&component.typedefName, "TypedefName") &&
               syntax.Unsigned(&component.offset, "AddressOffset") &&
               syntax.Body(opening, [&](const Token& keyword) {
                   if (keyword.Is("MATRIX_DIM")) syntax.Dimensions(&component.dimensions, "MATRIX_DIM");
               });
    }
    syntax.SetContext(outer);
    if (read) structure->components.push_back(std::move(component));
    return true;
}

}  // namespace

void ReadTypedefStructure(Syntax& syntax, const Token& opening, RawModel* model) {
    RawStructure structure;
    structure.place = Syntax::PlaceOf(opening);
    syntax.SetContext("TYPEDEF_STRUCTURE");
    if (!syntax.Name(&structure.name, "its name")) return;
    syntax.SetContext("TYPEDEF_STRUCTURE " + structure.name);
    std::string ignoredText;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Unsigned(&structure.size, "Size")) return;
    const bool complete = syntax.Body(
        opening, [](const Token&) {},
        [&](const Token& block) {
            if (!block.Is("STRUCTURE_COMPONENT")) return false;
            return ReadComponent(syntax, block, &structure);
        });
    if (complete) model->structures.push_back(std::move(structure));
}

void ReadInstance(Syntax& syntax, const Token& opening, RawModel* model) {
    RawInstance instance;
    instance.place = Syntax::PlaceOf(opening);
    syntax.SetContext("INSTANCE");
    if (!syntax.Name(&instance.name, "its name")) return;
    syntax.SetContext("INSTANCE " + instance.name);
    std::string ignoredText;
    if (!syntax.Text(&ignoredText, "LongIdentifier") || !syntax.Name(&instance.typedefName, "TypedefName") ||
        !syntax.Unsigned(&instance.address, "Address")) {
        return;
    }
    const bool complete = syntax.Body(opening, [&](const Token& keyword) {
        if (keyword.Is("ECU_ADDRESS_EXTENSION")) {
            syntax.Unsigned32(&instance.extension, "ECU_ADDRESS_EXTENSION");
        } else if (keyword.Is("MATRIX_DIM")) {
            syntax.Dimensions(&instance.dimensions, "MATRIX_DIM");
        }
    });
    if (complete) model->instances.push_back(std::move(instance));
}

}  // namespace tamsel::tools::a2l
