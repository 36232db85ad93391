// What the DAQ decoder takes where the capture does not say: the settings its
// user can give (tamsel-monitor's and tamsel-extcap's --daq-id,
// --daq-timestamp and --byte-order), and the names they go by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::tools::daq {

// How a DAQ or STIM packet names its list and ODT (GET_DAQ_PROCESSOR_INFO,
// DAQ_KEY_BYTE bits 6-7, in this order).
enum class IdField : std::uint8_t { Absolute, RelativeByte, RelativeWord, RelativeAligned };

enum class ByteOrder : std::uint8_t { Intel, Motorola };

// A timestamp unit as GET_DAQ_RESOLUTION_INFO codes it (TIMESTAMP_MODE bits
// 4-7): 0 is 1 ns, 1 is 10 ns ... 9 is 1 s, 10 is 1 ps, 11 is 10 ps, 12 is 100 ps.
using TimestampUnit = std::uint8_t;
inline constexpr TimestampUnit kLastTimestampUnit = 12;

struct TimestampSetting {
    std::uint8_t size = 4;               // bytes: 1, 2 or 4
    std::optional<TimestampUnit> unit;   // none: ticks of an unknown unit
};

// The settings given on the command line; each one unset says "not given".
struct DaqSettings {
    std::optional<IdField> idField;
    std::optional<TimestampSetting> timestamp;
    std::optional<ByteOrder> byteOrder;

    bool AnyGiven() const { return idField || timestamp || byteOrder; }
};

// "absolute", "byte", "word", "aligned": the values of --daq-id.
const char* IdFieldOption(IdField field);
std::optional<IdField> ParseIdField(std::string_view text);
// "intel", "motorola": the values of --byte-order.
const char* ByteOrderOption(ByteOrder order);
std::optional<ByteOrder> ParseByteOrder(std::string_view text);
// "1us", "10ms", "1s", "100ps" ...
const char* TimestampUnitName(TimestampUnit unit);
std::optional<TimestampUnit> ParseTimestampUnit(std::string_view text);
// "SIZE" or "SIZE,UNIT": "4", "2,10us".
std::optional<TimestampSetting> ParseTimestampSetting(std::string_view text);
std::string TimestampSettingOption(const TimestampSetting& setting);

// Seconds of `ticks` timestamp ticks of `unit`, `ticksPerStep` ticks of the
// unit to a step of the counter: divided rather than multiplied, so that a
// value such as 123456 µs comes out as 0.123456 exactly as printed.
double TimestampSeconds(std::uint64_t ticks, std::uint32_t ticksPerStep, TimestampUnit unit);
double TimestampSeconds(std::int64_t ticks, std::uint32_t ticksPerStep, TimestampUnit unit);

// The options given, as they would be typed: "--daq-id word --byte-order motorola".
std::string SettingsAsOptions(const DaqSettings& settings);

}  // namespace tamsel::tools::daq
