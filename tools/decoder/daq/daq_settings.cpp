#include "decoder/daq/daq_settings.h"

#include <array>
#include <cmath>

namespace tamsel::tools::daq {
namespace {

constexpr std::array<const char*, 4> kIdFields = {"absolute", "byte", "word", "aligned"};
constexpr std::array<const char*, 2> kByteOrders = {"intel", "motorola"};
constexpr std::array<const char*, kLastTimestampUnit + 1> kUnits = {
    "1ns", "10ns", "100ns", "1us", "10us", "100us", "1ms", "10ms", "100ms", "1s", "1ps", "10ps", "100ps"};
// Powers of ten of each unit, as a divisor of a second (1 s is 1).
constexpr std::array<double, kLastTimestampUnit + 1> kPerSecond = {1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2,
                                                                   1e1, 1e0, 1e12, 1e11, 1e10};

template <typename Table>
std::optional<std::size_t> IndexOf(const Table& table, std::string_view text) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (text == table[i]) return i;
    }
    return std::nullopt;
}

}  // namespace

const char* IdFieldOption(IdField field) { return kIdFields[static_cast<std::size_t>(field)]; }

std::optional<IdField> ParseIdField(std::string_view text) {
    const auto i = IndexOf(kIdFields, text);
    if (!i) return std::nullopt;
    return static_cast<IdField>(*i);
}

const char* ByteOrderOption(ByteOrder order) { return kByteOrders[static_cast<std::size_t>(order)]; }

std::optional<ByteOrder> ParseByteOrder(std::string_view text) {
    const auto i = IndexOf(kByteOrders, text);
    if (!i) return std::nullopt;
    return static_cast<ByteOrder>(*i);
}

const char* TimestampUnitName(TimestampUnit unit) { return unit <= kLastTimestampUnit ? kUnits[unit] : "?"; }

std::optional<TimestampUnit> ParseTimestampUnit(std::string_view text) {
    if (text == "1µs") text = "1us";
    const auto i = IndexOf(kUnits, text);
    if (!i) return std::nullopt;
    return static_cast<TimestampUnit>(*i);
}

std::optional<TimestampSetting> ParseTimestampSetting(std::string_view text) {
    const std::size_t comma = text.find(',');
    const std::string_view size = text.substr(0, comma);
    TimestampSetting setting;
    if (size == "1" || size == "2" || size == "4") {
        setting.size = static_cast<std::uint8_t>(size[0] - '0');
    } else {
        return std::nullopt;
    }
    if (comma != std::string_view::npos) {
        setting.unit = ParseTimestampUnit(text.substr(comma + 1));
        if (!setting.unit) return std::nullopt;
    }
    return setting;
}

std::string TimestampSettingOption(const TimestampSetting& setting) {
    std::string text(1, static_cast<char>('0' + setting.size));
    if (setting.unit) {
        text += ',';
        text += TimestampUnitName(*setting.unit);
    }
    return text;
}

double TimestampSeconds(std::uint64_t ticks, std::uint32_t ticksPerStep, TimestampUnit unit) {
    const double units = static_cast<double>(ticks) * static_cast<double>(ticksPerStep);
    return units / kPerSecond[unit <= kLastTimestampUnit ? unit : 0];
}

double TimestampSeconds(std::int64_t ticks, std::uint32_t ticksPerStep, TimestampUnit unit) {
    const double units = static_cast<double>(ticks) * static_cast<double>(ticksPerStep);
    return units / kPerSecond[unit <= kLastTimestampUnit ? unit : 0];
}

std::string SettingsAsOptions(const DaqSettings& settings) {
    std::string text;
    const auto add = [&](const char* option, const std::string& value) {
        if (!text.empty()) text += ' ';
        text += option;
        text += ' ';
        text += value;
    };
    if (settings.idField) add("--daq-id", IdFieldOption(*settings.idField));
    if (settings.timestamp) add("--daq-timestamp", TimestampSettingOption(*settings.timestamp));
    if (settings.byteOrder) add("--byte-order", ByteOrderOption(*settings.byteOrder));
    return text;
}

namespace {
constexpr std::string_view kGivenStart = "DAQ: given ";
constexpr std::string_view kGivenEnd = "; what the capture says wins";
}  // namespace

std::string GivenNote(const DaqSettings& settings) {
    return std::string(kGivenStart) + SettingsAsOptions(settings) + std::string(kGivenEnd);
}

std::optional<DaqSettings> SettingsOfGivenNote(std::string_view note) {
    if (note.substr(0, kGivenStart.size()) != kGivenStart || note.size() < kGivenStart.size() + kGivenEnd.size() ||
        note.substr(note.size() - kGivenEnd.size()) != kGivenEnd) {
        return std::nullopt;
    }
    std::string_view options = note.substr(kGivenStart.size(), note.size() - kGivenStart.size() - kGivenEnd.size());
    DaqSettings settings;
    while (!options.empty()) {
        const std::size_t space = options.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view option = options.substr(0, space);
        options.remove_prefix(space + 1);
        const std::size_t end = options.find(' ');
        const std::string_view value = options.substr(0, end);
        options = end == std::string_view::npos ? std::string_view() : options.substr(end + 1);
        if (option == "--daq-id" && (settings.idField = ParseIdField(value))) continue;
        if (option == "--daq-timestamp" && (settings.timestamp = ParseTimestampSetting(value))) continue;
        if (option == "--byte-order" && (settings.byteOrder = ParseByteOrder(value))) continue;
        return std::nullopt;
    }
    return settings;
}

DaqSettings WithSettingsOfTheCapture(const DaqSettings& asked, const DaqSettings& ofTheCapture) {
    DaqSettings settings = ofTheCapture;
    if (asked.idField) settings.idField = asked.idField;
    if (asked.timestamp) settings.timestamp = asked.timestamp;
    if (asked.byteOrder) settings.byteOrder = asked.byteOrder;
    return settings;
}

}  // namespace tamsel::tools::daq
