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

}  // namespace tamsel::tools::daq
