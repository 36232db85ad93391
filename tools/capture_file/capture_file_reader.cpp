#include "capture_file/capture_file_reader.h"

#include <cctype>
#include <string_view>

namespace tamsel::tools {
namespace {

bool IsPcap(std::string_view first) {
    for (const std::string_view magic : {"\xD4\xC3\xB2\xA1", "\xA1\xB2\xC3\xD4", "\x4D\x3C\xB2\xA1", "\xA1\xB2\x3C\x4D"}) {
        if (first.substr(0, 4) == magic) return true;
    }
    return false;
}

// The first character that is not white space (after a byte order mark), or 0.
char FirstVisible(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) return c;
    }
    return 0;
}

}  // namespace

std::unique_ptr<CaptureFileReader> OpenCaptureFile(InputBytes& input, const CaptureReadOptions& options,
                                                   std::string* problem) {
    const std::string first = input.Peek(4096);
    if (input.Failed()) {
        *problem = input.Error();
        return nullptr;
    }
    if (first.substr(0, 4) == "\x0A\x0D\x0D\x0A") return OpenPcapngCapture(input, options, problem);
    const char visible = FirstVisible(first);
    // An empty capture is an empty file of JSON lines.
    if (visible == '{' || visible == 0) return OpenJsonlCapture(input, problem);
    if (IsPcap(first)) {
        *problem = "a pcap file, not pcapng: --read takes the pcapng and JSON lines that tamsel-monitor writes";
    } else if (first.rfind("seq,time_ms,", 0) == 0) {
        *problem = "CSV, which --read does not take back: read the pcapng or JSON lines of the capture";
    } else {
        *problem = "not a capture that tamsel-monitor writes (its pcapng or JSON lines)";
    }
    return nullptr;
}

}  // namespace tamsel::tools
