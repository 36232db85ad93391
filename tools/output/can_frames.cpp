#include "output/can_frames.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "decoder/text_forms.h"

namespace tamsel::tools {
namespace {

constexpr std::uint8_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};

}  // namespace

std::uint8_t CanFdLength(std::size_t length) {
    if (length <= 8) return static_cast<std::uint8_t>(length);
    for (const std::uint8_t allowed : kFdLengths) {
        if (length <= allowed) return allowed;
    }
    return 64;
}

std::uint8_t CanDlcOfLength(std::uint8_t length) {
    if (length <= 8) return length;
    for (std::uint8_t i = 0; i < sizeof kFdLengths; ++i) {
        if (length <= kFdLengths[i]) return static_cast<std::uint8_t>(9 + i);
    }
    return 15;
}

CanFit CanFrameOf(const CapturedRecord& record, Source source, const SessionInfo& session, CanFrame* frame) {
    std::uint32_t id = 0;
    switch (source) {
        case Source::XcpFromMaster: id = session.xcpCanMasterId; break;
        case Source::XcpFromSlave: id = session.xcpCanSlaveId; break;
        case Source::CcpFromMaster: id = session.ccpMasterId; break;
        case Source::CcpFromSlave: id = session.ccpSlaveId; break;
        default: return CanFit::NoFrame;
    }
    if (record.length > 64) return CanFit::TooLong;
    frame->id = id;
    frame->extended = id > 0x7FF;
    frame->tx = source == Source::XcpFromMaster || source == Source::CcpFromMaster;
    frame->fd = record.length > 8;
    frame->length = CanFdLength(record.length);
    frame->dlc = CanDlcOfLength(frame->length);
    frame->data.fill(0);
    std::copy(record.bytes.begin(), record.bytes.begin() + std::min<std::size_t>(record.bytes.size(), 64),
              frame->data.begin());
    return CanFit::Frame;
}

std::string CanLogText(const CapturedRecord& record, Source source, Clock clock, bool oneLine) {
    std::string text;
    const auto out = std::back_inserter(text);
    if (record.overflowMarker) {
        fmt::format_to(out, "OVERFLOW: records lost from {} s on", SecondsText(RecordTimeMs(record.timestamp, clock)));
        return text;
    }
    switch (source) {
        case Source::Comment:
            text = "comment: ";
            if (oneLine) {
                text += VisibleText(CommentView(record.bytes));
            } else {
                AppendValidUtf8(text, CommentView(record.bytes));
            }
            return text;
        case Source::Other:
            fmt::format_to(out, "traffic type {}, {} bytes:", record.type, record.length);
            for (const std::uint8_t b : record.bytes) fmt::format_to(out, " {:02x}", b);
            return text;
        default:
            fmt::format_to(out, "{} packet of {} bytes ({}) left out: longer than a CAN FD frame (64 bytes)",
                           source == Source::XcpFromMaster || source == Source::XcpFromSlave ? "XCP" : "CCP",
                           record.length, SourceLabel(source));
            return text;
    }
}

std::string CanLogNoteText(const std::string& note, bool oneLine) {
    std::string text = "note: ";
    if (oneLine) {
        text += VisibleText(note);
    } else {
        AppendValidUtf8(text, note);
    }
    return text;
}

void CanLeftOut::Count(const CapturedRecord& record, Source source, CanFit fit) {
    if (record.overflowMarker) {
        ++markers_;
    } else if (fit == CanFit::TooLong) {
        ++tooLong_;
    } else if (source == Source::Comment) {
        ++comments_;
    } else {
        ++other_;
    }
}

std::string CanLeftOut::Summary(const char* format, bool hasText) const {
    std::string line;
    const auto add = [&](std::uint64_t count, const char* one, const char* many) {
        if (count == 0) return;
        if (!line.empty()) line += ", ";
        line += fmt::format("{} {}", count, count == 1 ? one : many);
    };
    if (tooLong_ > 0) {
        add(tooLong_, "packet longer than a CAN FD frame", "packets longer than a CAN FD frame");
        line += hasText ? " left out (each named in a comment of the log)" : " left out";
    }
    std::string texts;
    std::swap(line, texts);
    add(comments_, "comment", "comments");
    add(notes_, "note", "notes");
    add(markers_, "overflow marker", "overflow markers");
    add(other_, "record of another traffic type", "records of other traffic types");
    if (!line.empty()) line += hasText ? " written as text events" : fmt::format(" left out ({} has no place for them)", format);
    if (!texts.empty() && !line.empty()) return texts + "; " + line;
    return texts.empty() ? line : texts;
}

}  // namespace tamsel::tools
