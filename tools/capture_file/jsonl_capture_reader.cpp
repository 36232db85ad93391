// The monitor's JSON lines read back: each row of an entry carries its type,
// its lengths and its bytes in hex, from which the entry is made again. The
// decoded fields are the decoder's, and are made again too; fields the reader
// does not know are left alone.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <limits>

#include "capture_file/capture_file_reader.h"

namespace tamsel::tools {
namespace {

std::optional<Clock> ClockOfField(const std::string& text) {
    if (text == "switch_on") return Clock::SinceSwitchOn;
    if (text == "raw_tick") return Clock::RawTick;
    if (text == "monitor_start") return Clock::SinceStart;
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool BytesOfHex(const std::string& hex, std::vector<std::uint8_t>* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->resize(hex.size() / 2);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*bytes)[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// A whole number in [low, high], or nullopt.
std::optional<std::int64_t> Whole(const nlohmann::json& row, const char* field, std::int64_t low, std::int64_t high) {
    const auto found = row.find(field);
    if (found == row.end() || !found->is_number_integer()) return std::nullopt;
    const std::int64_t value = found->is_number_unsigned() && found->get<std::uint64_t>() >
                                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                   ? high + 1
                                   : found->get<std::int64_t>();
    if (value < low || value > high) return std::nullopt;
    return value;
}

class JsonlCaptureReader final : public CaptureFileReader {
public:
    explicit JsonlCaptureReader(InputBytes& input) : input_(input) {}

    const char* FormatName() const override { return "JSON lines"; }

    // Reads up to the first entry, which says how the times read.
    bool Open(std::string* problem) {
        pending_ = Take(&first_);
        if (!pending_ && (End() == ReadEnd::Wrong || End() == ReadEnd::ReadError)) {
            *problem = Problem();
            return false;
        }
        start_.clock = clock_.value_or(Clock::SinceSwitchOn);
        if (start_.clock != Clock::RawTick) start_.unknownStart = "JSON lines do not record the wall-clock time of the start";
        return true;
    }

private:
    bool Wrong(const std::string& what) {
        finished_ = true;
        return Finish(ReadEnd::Wrong, fmt::format("line {}: {}", lines_, what));
    }

    bool Take(CapturedRecord* entry) override {
        std::string line;
        bool broken = false;
        while (input_.ReadLine(&line, &broken)) {
            ++lines_;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            const nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
            if (row.is_discarded()) {
                if (!broken) {
                    finished_ = true;
                    return Finish(ReadEnd::CutShort, fmt::format("line {} is cut short", lines_));
                }
                return Wrong("not JSON");
            }
            if (!row.is_object() || !row.contains("kind") || !row["kind"].is_string()) {
                return Wrong("not a row that tamsel-monitor writes (no kind)");
            }
            const std::string kind = row["kind"].get<std::string>();
            const auto clockField = row.find("clock");
            const std::optional<Clock> clock =
                clockField != row.end() && clockField->is_string() ? ClockOfField(clockField->get<std::string>())
                                                                   : std::nullopt;
            if (!clock) return Wrong("no clock (switch_on, raw_tick or monitor_start)");
            if (clock_ && *clock_ != *clock) return Wrong("its clock differs from the rows before");
            clock_ = clock;
            const std::optional<std::int64_t> time =
                *clock == Clock::RawTick ? Whole(row, "time_ms", 0, std::numeric_limits<std::uint32_t>::max())
                                         : Whole(row, "time_ms", std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max());
            if (!time) return Wrong("no time_ms that the clock can hold");
            const auto timestamp = static_cast<std::uint32_t>(*time);
            if (kind == "TIMEOUT") {
                lastTimeout_ = timestamp;
                continue;
            }
            if (kind == "NOTE") {
                const auto text = row.find("text");
                if (text != row.end() && text->is_string()) Noted(text->get<std::string>());
                continue;
            }
            const std::optional<std::int64_t> seq = Whole(row, "seq", 1, std::numeric_limits<std::int64_t>::max());
            entry->sequence = seq ? static_cast<std::uint64_t>(*seq) : static_cast<std::uint64_t>(++entries_);
            entries_ = static_cast<std::int64_t>(entry->sequence);
            entry->timestamp = timestamp;
            entry->bytes.clear();
            if (kind == "OVERFLOW") {
                entry->overflowMarker = true;
                entry->type = 0;
                entry->length = 0;
                return true;
            }
            entry->overflowMarker = false;
            const std::optional<std::int64_t> type = Whole(row, "type", 0, 255);
            const std::optional<std::int64_t> length = Whole(row, "length", 0, 65535);
            const std::optional<std::int64_t> stored = Whole(row, "stored", 0, 65535);
            const auto hex = row.find("hex");
            if (!type || !length || !stored || *stored > *length || hex == row.end() || !hex->is_string()) {
                return Wrong("an entry without its type, length, stored and hex");
            }
            if (!BytesOfHex(hex->get<std::string>(), &entry->bytes) ||
                entry->bytes.size() != static_cast<std::size_t>(*stored)) {
                return Wrong(fmt::format("hex is not the {} bytes stored", *stored));
            }
            entry->type = static_cast<std::uint8_t>(*type);
            entry->length = static_cast<std::uint16_t>(*length);
            return true;
        }
        finished_ = true;
        if (input_.Failed()) return Finish(ReadEnd::ReadError, input_.Error());
        return Finish(ReadEnd::Whole);
    }

    InputBytes& input_;
    std::optional<Clock> clock_;
    std::uint64_t lines_ = 0;
    std::int64_t entries_ = 0;
};

}  // namespace

std::unique_ptr<CaptureFileReader> OpenJsonlCapture(InputBytes& input, std::string* problem) {
    auto reader = std::make_unique<JsonlCaptureReader>(input);
    if (!reader->Open(problem)) return nullptr;
    return reader;
}

}  // namespace tamsel::tools
