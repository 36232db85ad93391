#include "decoder/decoder.h"

#include <fmt/format.h>

#include "decoder/protocol_names.h"
#include "decoder/text_forms.h"

namespace tamsel::tools {
namespace {

void SetName(DecodedRecord& decoded, const char* name, std::uint8_t code) {
    if (name != nullptr) {
        decoded.name = name;
    } else {
        decoded.name = fmt::format("0x{:02X}", code);
        decoded.nameKnown = false;
    }
}

std::string TextUpToZero(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < bytes.size() && bytes[i] != 0; ++i) {
        text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
}

}  // namespace

std::string CommentText(const std::vector<std::uint8_t>& bytes) { return TextUpToZero(bytes, 0); }

DecodedRecord Decoder::Decode(const CapturedRecord& record) {
    DecodedRecord decoded;
    decoded.source = SourceOfType(record.type);
    if (decoded.source == Source::Comment) {
        decoded.kind = "COMMENT";
        decoded.text = CommentText(record.bytes);
        return decoded;
    }
    if (decoded.source == Source::Other) {
        decoded.kind = "OTHER";
        return decoded;
    }
    if (record.bytes.empty()) {
        decoded.kind = "EMPTY";
        return decoded;
    }
    switch (decoded.source) {
        case Source::XcpFromMaster: return DecodeXcpFromMaster(record);
        case Source::XcpFromSlave: return DecodeXcpFromSlave(record);
        case Source::CcpFromMaster: return DecodeCcpFromMaster(record);
        case Source::CcpFromSlave: return DecodeCcpFromSlave(record);
        default: return decoded;
    }
}

DecodedRecord Decoder::DecodeXcpFromMaster(const CapturedRecord& record) {
    DecodedRecord decoded;
    decoded.source = Source::XcpFromMaster;
    const std::vector<std::uint8_t>& b = record.bytes;
    const std::uint8_t pid = b[0];
    if (pid < 0xC0) {
        decoded.kind = "STIM";
        decoded.pid = pid;
        return decoded;
    }
    decoded.kind = "CMD";
    if (pid == 0xC0 && b.size() >= 2) {
        SetName(decoded, XcpLevel1CommandName(b[1]), b[1]);
        if (!decoded.nameKnown) decoded.name = fmt::format("0xC0 0x{:02X}", b[1]);
    } else {
        SetName(decoded, XcpCommandName(pid), pid);
        if (pid == 0xF2 && b.size() >= 2) {
            const char* sub = XcpTransportSubcommandName(b[1]);
            decoded.name += sub != nullptr ? fmt::format(" {}", sub) : fmt::format(" 0x{:02X}", b[1]);
        }
    }
    lastXcpCommand_ = decoded.name;
    return decoded;
}

DecodedRecord Decoder::DecodeXcpFromSlave(const CapturedRecord& record) const {
    DecodedRecord decoded;
    decoded.source = Source::XcpFromSlave;
    const std::vector<std::uint8_t>& b = record.bytes;
    switch (b[0]) {
        case 0xFF:
            decoded.kind = "RES";
            decoded.answers = lastXcpCommand_;
            return decoded;
        case 0xFE:
            decoded.kind = "ERR";
            decoded.answers = lastXcpCommand_;
            break;
        case 0xFD:
            decoded.kind = "EV";
            break;
        case 0xFC:
            decoded.kind = "SERV";
            break;
        default:
            decoded.kind = "DAQ";
            decoded.pid = b[0];
            return decoded;
    }
    if (b.size() < 2) {
        decoded.name = "(no code)";
        decoded.nameKnown = false;
        return decoded;
    }
    decoded.code = b[1];
    if (b[0] == 0xFE) SetName(decoded, XcpErrorName(b[1]), b[1]);
    if (b[0] == 0xFD) SetName(decoded, XcpEventName(b[1]), b[1]);
    if (b[0] == 0xFC) {
        SetName(decoded, XcpServiceName(b[1]), b[1]);
        if (b[1] == 0x01) decoded.text = TextUpToZero(b, 2);
    }
    return decoded;
}

DecodedRecord Decoder::DecodeCcpFromMaster(const CapturedRecord& record) {
    DecodedRecord decoded;
    decoded.source = Source::CcpFromMaster;
    const std::vector<std::uint8_t>& b = record.bytes;
    decoded.kind = "CMD";
    SetName(decoded, CcpCommandName(b[0]), b[0]);
    if (b.size() >= 2) {
        decoded.counter = b[1];
        ccpCommandByCounter_[b[1]] = decoded.name;
    }
    return decoded;
}

DecodedRecord Decoder::DecodeCcpFromSlave(const CapturedRecord& record) const {
    DecodedRecord decoded;
    decoded.source = Source::CcpFromSlave;
    const std::vector<std::uint8_t>& b = record.bytes;
    if (b[0] < 0xFE) {
        decoded.kind = "DAQ";
        decoded.pid = b[0];
        return decoded;
    }
    decoded.kind = b[0] == 0xFF ? "CRM" : "EV";
    if (b.size() < 2) {
        decoded.name = "(no code)";
        decoded.nameKnown = false;
        return decoded;
    }
    decoded.code = b[1];
    SetName(decoded, CcpReturnCodeName(b[1]), b[1]);
    if (b[0] == 0xFF && b.size() >= 3) {
        decoded.counter = b[2];
        decoded.answers = ccpCommandByCounter_[b[2]];
    }
    return decoded;
}

std::string DecodedRecord::Summary() const {
    if (kind == "COMMENT") return VisibleText(text.value_or(""));
    if (kind == "OTHER" || kind == "EMPTY") return kind;
    if (kind == "DAQ" && source == Source::CcpFromSlave) return fmt::format("DAQ odt={}", *pid);
    if (kind == "DAQ" || kind == "STIM") return fmt::format("{} pid={}", kind, *pid);
    if (kind == "RES") return answers.empty() ? "RES (no command seen)" : "RES " + answers;

    std::string summary = kind + " " + name;
    if (!nameKnown && name != "(no code)") summary += " (unknown)";
    if (counter) summary += fmt::format(" ctr={}", *counter);
    if (text) summary += fmt::format(" \"{}\"", VisibleText(*text));
    if (kind == "ERR") summary += answers.empty() ? " (no command seen)" : " (" + answers + ")";
    if (kind == "CRM" && counter) {
        summary += answers.empty() ? " (no command with this counter)" : " (" + answers + ")";
    }
    return summary;
}

}  // namespace tamsel::tools
