// The settings that describe the ECU as a whole: MOD_COMMON's BYTE_ORDER,
// and from IF_DATA XCP (or XCPplus) the PROTOCOL_LAYER (byte order, address
// granularity, MAX_CTO, MAX_DTO) and the DAQ block (identification field,
// overload indication, MIN_DAQ, TIMESTAMP_SUPPORTED). Vendors write IF_DATA
// with their own extras, so its keywords are looked for by name, and what is
// not understood is passed over.
//
// A DAQ or PROTOCOL_LAYER of a transport layer (inside XCP_ON_UDP_IP, ...)
// fills in only what the interface-wide ones leave open.
#include <string_view>

#include "decoder/a2l/block_readers.h"

namespace tamsel::tools::a2l {
namespace {

template <class T>
void Fill(std::optional<T>& into, const std::optional<T>& from) {
    if (!into && from) into = from;
}

void FillIn(XcpSettings& into, const XcpSettings& from) {
    Fill(into.identification, from.identification);
    Fill(into.timestamp, from.timestamp);
    Fill(into.overload, from.overload);
    Fill(into.minDaq, from.minDaq);
    Fill(into.byteOrder, from.byteOrder);
    Fill(into.addressGranularity, from.addressGranularity);
    Fill(into.maxCto, from.maxCto);
    Fill(into.maxDto, from.maxDto);
}

std::optional<std::uint64_t> NumberIn(const Token& token) {
    std::uint64_t value = 0;
    if (!ParseUnsigned(token.text, &value)) return std::nullopt;
    return value;
}

// PROTOCOL_LAYER Version T1 .. T7 MAX_CTO MAX_DTO BYTE_ORDER ADDRESS_GRANULARITY ...
bool ReadProtocolLayer(Syntax& syntax, const Token& opening, XcpSettings* xcp) {
    int position = 0;
    return syntax.Body(opening, [&](const Token& word) {
        if (const std::optional<std::uint64_t> number = NumberIn(word)) {
            if (position == 8 && *number <= 0xFFFF) xcp->maxCto = static_cast<std::uint16_t>(*number);
            if (position == 9 && *number <= 0xFFFF) xcp->maxDto = static_cast<std::uint16_t>(*number);
            ++position;
        } else if (word.Is("BYTE_ORDER_MSB_LAST")) {
            xcp->byteOrder = ByteOrder::LittleEndian;
        } else if (word.Is("BYTE_ORDER_MSB_FIRST")) {
            xcp->byteOrder = ByteOrder::BigEndian;
        } else if (word.Is("ADDRESS_GRANULARITY_BYTE")) {
            xcp->addressGranularity = 1;
        } else if (word.Is("ADDRESS_GRANULARITY_WORD")) {
            xcp->addressGranularity = 2;
        } else if (word.Is("ADDRESS_GRANULARITY_DWORD")) {
            xcp->addressGranularity = 4;
        }
    });
}

std::optional<std::uint8_t> TimestampUnitNamed(std::string_view word) {
    static const char* const kUnits[] = {"UNIT_1NS",   "UNIT_10NS", "UNIT_100NS", "UNIT_1US",  "UNIT_10US",
                                         "UNIT_100US", "UNIT_1MS",  "UNIT_10MS",  "UNIT_100MS", "UNIT_1S",
                                         "UNIT_1PS",   "UNIT_10PS", "UNIT_100PS"};
    for (std::uint8_t code = 0; code < sizeof kUnits / sizeof kUnits[0]; ++code) {
        if (word == kUnits[code]) return code;
    }
    return std::nullopt;
}

// TIMESTAMP_SUPPORTED TimestampTicks Size Unit [TIMESTAMP_FIXED] ...
bool ReadTimestamp(Syntax& syntax, const Token& opening, XcpSettings* xcp) {
    XcpSettings::Timestamp timestamp;
    bool sawTicks = false;
    const bool read = syntax.Body(opening, [&](const Token& word) {
        if (const std::optional<std::uint64_t> number = NumberIn(word)) {
            if (!sawTicks && *number >= 1 && *number <= 0xFFFF) timestamp.ticks = static_cast<std::uint16_t>(*number);
            sawTicks = true;
        } else if (word.Is("NO_TIME_STAMP")) {
            timestamp.sizeBytes = 0;
        } else if (word.Is("SIZE_BYTE")) {
            timestamp.sizeBytes = 1;
        } else if (word.Is("SIZE_WORD")) {
            timestamp.sizeBytes = 2;
        } else if (word.Is("SIZE_DWORD")) {
            timestamp.sizeBytes = 4;
        } else if (word.Is("TIMESTAMP_FIXED")) {
            timestamp.fixed = true;
        } else if (const std::optional<std::uint8_t> unit = TimestampUnitNamed(word.text)) {
            timestamp.unitCode = *unit;
        }
    });
    if (read) xcp->timestamp = timestamp;
    return true;
}

// DAQ ConfigType MAX_DAQ MAX_EVENT_CHANNEL MIN_DAQ OPTIMISATION_TYPE
// ADDRESS_EXTENSION IDENTIFICATION_FIELD GRANULARITY MAX_ODT_ENTRY_SIZE
// OVERLOAD_INDICATION ...
bool ReadDaq(Syntax& syntax, const Token& opening, XcpSettings* xcp) {
    int position = 0;
    syntax.Body(
        opening,
        [&](const Token& word) {
            if (const std::optional<std::uint64_t> number = NumberIn(word)) {
                if (position == 2 && *number <= 0xFF) xcp->minDaq = static_cast<int>(*number);
                ++position;
            } else if (word.Is("IDENTIFICATION_FIELD_TYPE_ABSOLUTE")) {
                xcp->identification = XcpSettings::Identification::Absolute;
            } else if (word.Is("IDENTIFICATION_FIELD_TYPE_RELATIVE_BYTE")) {
                xcp->identification = XcpSettings::Identification::RelativeByte;
            } else if (word.Is("IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD")) {
                xcp->identification = XcpSettings::Identification::RelativeWord;
            } else if (word.Is("IDENTIFICATION_FIELD_TYPE_RELATIVE_WORD_ALIGNED")) {
                xcp->identification = XcpSettings::Identification::RelativeWordAligned;
            } else if (word.Is("NO_OVERLOAD_INDICATION")) {
                xcp->overload = XcpSettings::Overload::None;
            } else if (word.Is("OVERLOAD_INDICATION_PID")) {
                xcp->overload = XcpSettings::Overload::InPid;
            } else if (word.Is("OVERLOAD_INDICATION_EVENT")) {
                xcp->overload = XcpSettings::Overload::ByEvent;
            }
        },
        [&](const Token& block) {
            if (!block.Is("TIMESTAMP_SUPPORTED")) return false;
            return ReadTimestamp(syntax, block, xcp);
        });
    return true;
}

// The PROTOCOL_LAYER and DAQ blocks of an interface or of one of its
// transport layers.
bool ReadXcpBlocks(Syntax& syntax, const Token& opening, XcpSettings* own, XcpSettings* nested) {
    syntax.Body(
        opening, [](const Token&) {},
        [&](const Token& block) {
            if (block.Is("PROTOCOL_LAYER")) return ReadProtocolLayer(syntax, block, own);
            if (block.Is("DAQ")) return ReadDaq(syntax, block, own);
            if (nested != nullptr && block.text.substr(0, 7) == "XCP_ON_") {
                return ReadXcpBlocks(syntax, block, nested, nullptr);
            }
            return false;
        });
    return true;
}

}  // namespace

void ReadModCommon(Syntax& syntax, const Token& opening, RawModel* model) {
    syntax.SetContext("MOD_COMMON");
    std::string ignoredText;
    if (!syntax.Text(&ignoredText, "Comment")) return;
    syntax.Body(opening, [&](const Token& keyword) {
        if (keyword.Is("BYTE_ORDER")) {
            ByteOrder order{};
            if (syntax.ByteOrderOf(&order, "BYTE_ORDER") && !model->dataByteOrder) model->dataByteOrder = order;
        }
    });
}

void ReadIfData(Syntax& syntax, const Token& opening, RawModel* model) {
    const Token& tag = syntax.Stream().Peek();
    if (!tag.Is("XCP") && !tag.Is("XCPplus")) {
        syntax.Skip(opening);
        return;
    }
    syntax.Stream().Next();
    XcpSettings own;
    XcpSettings nested;
    ReadXcpBlocks(syntax, opening, &own, &nested);
    if (syntax.Failed()) return;
    FillIn(own, nested);
    FillIn(model->xcp, own);
}

}  // namespace tamsel::tools::a2l
