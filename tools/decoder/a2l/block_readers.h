// The readers of the blocks Tamsel uses. Each is called with the token of
// the block's name, its /begin taken, and reads up to its /end; what it
// finds goes into the raw model.
#pragma once

#include "decoder/a2l/raw_model.h"
#include "decoder/a2l/syntax.h"

namespace tamsel::tools::a2l {

// The whole text: ASAP2_VERSION, then PROJECT with its MODULEs.
void ReadA2lFile(Syntax& syntax, RawModel* model);

// MEASUREMENT, and TYPEDEF_MEASUREMENT (no address) when `typedefinition`.
void ReadMeasurement(Syntax& syntax, const Token& opening, bool typedefinition, RawModel* model);
// CHARACTERISTIC, and TYPEDEF_CHARACTERISTIC (no address) when `typedefinition`.
void ReadCharacteristic(Syntax& syntax, const Token& opening, bool typedefinition, RawModel* model);
void ReadRecordLayout(Syntax& syntax, const Token& opening, RawModel* model);

void ReadCompuMethod(Syntax& syntax, const Token& opening, RawModel* model);
void ReadCompuTab(Syntax& syntax, const Token& opening, RawModel* model);
// COMPU_VTAB, and COMPU_VTAB_RANGE when `ranges`.
void ReadCompuVtab(Syntax& syntax, const Token& opening, bool ranges, RawModel* model);
void ReadUnit(Syntax& syntax, const Token& opening, RawModel* model);

void ReadTypedefStructure(Syntax& syntax, const Token& opening, RawModel* model);
void ReadInstance(Syntax& syntax, const Token& opening, RawModel* model);

void ReadModCommon(Syntax& syntax, const Token& opening, RawModel* model);
// IF_DATA: its XCP (or XCPplus) settings; any other interface is skipped.
void ReadIfData(Syntax& syntax, const Token& opening, RawModel* model);

}  // namespace tamsel::tools::a2l
