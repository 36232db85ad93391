// The frame of an A2L: ASAP2_VERSION and A2ML_VERSION, then one PROJECT
// holding a HEADER and its MODULEs; each MODULE holds the blocks that the
// other readers read. Every other block, anywhere, is skipped.
#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {
namespace {

bool ReadModuleBlock(Syntax& syntax, const Token& block, RawModel* model) {
    const std::string_view name = block.text;
    if (name == "MEASUREMENT") ReadMeasurement(syntax, block, false, model);
    else if (name == "CHARACTERISTIC") ReadCharacteristic(syntax, block, false, model);
    else if (name == "COMPU_METHOD") ReadCompuMethod(syntax, block, model);
    else if (name == "COMPU_TAB") ReadCompuTab(syntax, block, model);
    else if (name == "COMPU_VTAB") ReadCompuVtab(syntax, block, false, model);
    else if (name == "COMPU_VTAB_RANGE") ReadCompuVtab(syntax, block, true, model);
    else if (name == "RECORD_LAYOUT") ReadRecordLayout(syntax, block, model);
    else if (name == "UNIT") ReadUnit(syntax, block, model);
    else if (name == "MOD_COMMON") ReadModCommon(syntax, block, model);
    else if (name == "IF_DATA") ReadIfData(syntax, block, model);
    else if (name == "TYPEDEF_MEASUREMENT") ReadMeasurement(syntax, block, true, model);
    else if (name == "TYPEDEF_CHARACTERISTIC") ReadCharacteristic(syntax, block, true, model);
    else if (name == "TYPEDEF_STRUCTURE") ReadTypedefStructure(syntax, block, model);
    else if (name == "INSTANCE") ReadInstance(syntax, block, model);
    else if (name == "TYPEDEF_AXIS" || name == "TYPEDEF_BLOB") {
        std::string typedefName;
        syntax.SetContext(std::string(name));
        if (!syntax.Name(&typedefName, "its name")) return true;
        model->otherTypedefs.insert(std::move(typedefName));
        syntax.Skip(block);
    } else {
        return false;
    }
    syntax.SetContext("");
    return true;
}

void ReadModule(Syntax& syntax, const Token& opening, RawModel* model) {
    std::string ignoredName;
    std::string ignoredText;
    syntax.SetContext("MODULE");
    if (!syntax.Name(&ignoredName, "its name") || !syntax.Text(&ignoredText, "LongIdentifier")) return;
    syntax.SetContext("");
    syntax.Body(opening, [](const Token&) {},
                [&](const Token& block) { return ReadModuleBlock(syntax, block, model); });
}

void ReadProject(Syntax& syntax, const Token& opening, RawModel* model) {
    std::string ignoredName;
    std::string ignoredText;
    syntax.SetContext("PROJECT");
    if (!syntax.Name(&ignoredName, "its name") || !syntax.Text(&ignoredText, "LongIdentifier")) return;
    syntax.SetContext("");
    syntax.Body(opening, [](const Token&) {}, [&](const Token& block) {
        if (!block.Is("MODULE")) return false;
        ReadModule(syntax, block, model);
        return true;
    });
}

}  // namespace

void ReadA2lFile(Syntax& syntax, RawModel* model) {
    TokenStream& in = syntax.Stream();
    for (;;) {
        const Token token = in.Next();
        if (token.kind == TokenKind::End) {
            if (!syntax.Failed() && !model->sawProject) {
                syntax.Fail(token, "no /begin PROJECT: this is not an A2L file");
            }
            return;
        }
        if (token.Is("/begin")) {
            const Token name = in.Next();
            if (name.kind != TokenKind::Word || name.Is("/begin") || name.Is("/end")) {
                if (!syntax.Failed()) syntax.Fail(token, "/begin needs a block name");
                return;
            }
            if (name.Is("PROJECT")) {
                model->sawProject = true;
                ReadProject(syntax, name, model);
            } else {
                syntax.Skip(name);
            }
        } else if (token.Is("/end")) {
            const Token name = in.Next();
            syntax.Fail(token, "/end " + std::string(name.text) + " with no /begin open");
        }
        // ASAP2_VERSION, A2ML_VERSION and their numbers need nothing of us.
        if (syntax.Failed()) return;
    }
}

}  // namespace tamsel::tools::a2l
