#include "decoder/decoder.h"

#include <algorithm>
#include <iterator>

#include "decoder/protocol_names.h"
#include "decoder/text_forms.h"

namespace tamsel::tools {
namespace {

void SetName(DecodedRecord& decoded, const char* name, std::uint8_t code) {
    decoded.name.clear();
    if (name != nullptr) {
        decoded.name = name;
    } else {
        fmt::format_to(std::back_inserter(decoded.name), "0x{:02X}", code);
        decoded.nameKnown = false;
    }
}

void AppendTextUpToZero(std::string& text, const std::vector<std::uint8_t>& bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size() && bytes[i] != 0; ++i) {
        text.push_back(static_cast<char>(bytes[i]));
    }
}

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

void AppendNumber(fmt::memory_buffer& out, int value) {
    const fmt::format_int text(value);
    out.append(text.data(), text.data() + text.size());
}

}  // namespace

std::string CommentText(const std::vector<std::uint8_t>& bytes) { return std::string(CommentView(bytes)); }

std::string_view CommentView(const std::vector<std::uint8_t>& bytes) {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(text, std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
}

void DecodedRecord::Reset() {
    source = Source::Other;
    kind = {};
    name.clear();
    nameKnown = true;
    answers.clear();
    latencyMs.reset();
    overlapped = false;
    pid.reset();
    counter.reset();
    code.reset();
    daq.Reset();
    symbol.reset();
    if (text) {
        spareText_ = std::move(*text);
        text.reset();
    }
}

std::string& DecodedRecord::StartText() {
    text.emplace(std::move(spareText_));
    text->clear();
    return *text;
}

DecodedRecord Decoder::Decode(const CapturedRecord& record) {
    DecodedRecord decoded;
    Decode(record, &decoded);
    return decoded;
}

void Decoder::Decode(const CapturedRecord& record, DecodedRecord* out) {
    out->Reset();
    DecodeKind(record, *out);
    daq_.Observe(record, out->daq);
}

void Decoder::DecodeKind(const CapturedRecord& record, DecodedRecord& decoded) {
    decoded.source = SourceOfType(record.type);
    if (decoded.source == Source::Comment) {
        decoded.kind = "COMMENT";
        AppendTextUpToZero(decoded.StartText(), record.bytes, 0);
        return;
    }
    if (decoded.source == Source::Other) {
        decoded.kind = "OTHER";
        return;
    }
    if (record.bytes.empty()) {
        decoded.kind = "EMPTY";
        return;
    }
    switch (decoded.source) {
        case Source::XcpFromMaster: return DecodeXcpFromMaster(record, decoded);
        case Source::XcpFromSlave: return DecodeXcpFromSlave(record, decoded);
        case Source::CcpFromMaster: return DecodeCcpFromMaster(record, decoded);
        case Source::CcpFromSlave: return DecodeCcpFromSlave(record, decoded);
        default: return;
    }
}

void Decoder::DecodeXcpFromMaster(const CapturedRecord& record, DecodedRecord& decoded) {
    const std::vector<std::uint8_t>& b = record.bytes;
    const std::uint8_t pid = b[0];
    if (pid < 0xC0) {
        decoded.kind = "STIM";
        decoded.pid = pid;
        return;
    }
    decoded.kind = "CMD";
    if (pid == 0xC0 && b.size() >= 2) {
        SetName(decoded, XcpLevel1CommandName(b[1]), b[1]);
        if (!decoded.nameKnown) {
            decoded.name.clear();
            fmt::format_to(std::back_inserter(decoded.name), "0xC0 0x{:02X}", b[1]);
        }
    } else {
        SetName(decoded, XcpCommandName(pid), pid);
        if (pid == 0xF2 && b.size() >= 2) {
            const char* sub = XcpTransportSubcommandName(b[1]);
            if (sub != nullptr) {
                decoded.name += ' ';
                decoded.name += sub;
            } else {
                fmt::format_to(std::back_inserter(decoded.name), " 0x{:02X}", b[1]);
            }
        }
    }
}

void Decoder::DecodeXcpFromSlave(const CapturedRecord& record, DecodedRecord& decoded) {
    const std::vector<std::uint8_t>& b = record.bytes;
    switch (b[0]) {
        case 0xFF:
            decoded.kind = "RES";
            return;
        case 0xFE:
            decoded.kind = "ERR";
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
            return;
    }
    if (b.size() < 2) {
        decoded.name = "(no code)";
        decoded.nameKnown = false;
        return;
    }
    decoded.code = b[1];
    if (b[0] == 0xFE) SetName(decoded, XcpErrorName(b[1]), b[1]);
    if (b[0] == 0xFD) SetName(decoded, XcpEventName(b[1]), b[1]);
    if (b[0] == 0xFC) {
        SetName(decoded, XcpServiceName(b[1]), b[1]);
        if (b[1] == 0x01) AppendTextUpToZero(decoded.StartText(), b, 2);
    }
}

void Decoder::DecodeCcpFromMaster(const CapturedRecord& record, DecodedRecord& decoded) {
    const std::vector<std::uint8_t>& b = record.bytes;
    decoded.kind = "CMD";
    SetName(decoded, CcpCommandName(b[0]), b[0]);
    if (b.size() >= 2) {
        decoded.counter = b[1];
    }
}

void Decoder::DecodeCcpFromSlave(const CapturedRecord& record, DecodedRecord& decoded) {
    const std::vector<std::uint8_t>& b = record.bytes;
    if (b[0] < 0xFE) {
        decoded.kind = "DAQ";
        decoded.pid = b[0];
        return;
    }
    decoded.kind = b[0] == 0xFF ? "CRM" : "EV";
    if (b.size() < 2) {
        decoded.name = "(no code)";
        decoded.nameKnown = false;
        return;
    }
    decoded.code = b[1];
    SetName(decoded, CcpReturnCodeName(b[1]), b[1]);
    if (b[0] == 0xFF && b.size() >= 3) decoded.counter = b[2];
}

std::string DecodedRecord::Summary() const {
    fmt::memory_buffer out;
    AppendSummary(out);
    return fmt::to_string(out);
}

void DecodedRecord::AppendSummary(fmt::memory_buffer& out) const {
    if (kind == "COMMENT") {
        if (text) AppendVisibleText(out, *text);
        return;
    }
    if (kind == "OTHER" || kind == "EMPTY") return Append(out, kind);
    if (kind == "DAQ" || kind == "STIM") {
        Append(out, kind);
        Append(out, kind == "DAQ" && source == Source::CcpFromSlave ? " odt=" : " pid=");
        return AppendNumber(out, *pid);
    }
    if (kind == "RES") {
        if (answers.empty()) return Append(out, "RES (no command seen)");
        Append(out, "RES ");
        return Append(out, answers);
    }

    Append(out, kind);
    Append(out, " ");
    Append(out, name);
    if (!nameKnown && name != "(no code)") Append(out, " (unknown)");
    if (counter) {
        Append(out, " ctr=");
        AppendNumber(out, *counter);
    }
    if (text) {
        Append(out, " \"");
        AppendVisibleText(out, *text);
        Append(out, "\"");
    }
    const auto answered = [&](std::string_view none) {
        if (answers.empty()) return Append(out, none);
        Append(out, " (");
        Append(out, answers);
        Append(out, ")");
    };
    if (kind == "ERR") answered(" (no command seen)");
    if (kind == "CRM" && counter) answered(" (no command with this counter)");
}

}  // namespace tamsel::tools
