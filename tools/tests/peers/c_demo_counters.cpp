#include "c_demo_counters.h"

namespace tamsel::peers::test {

std::uint16_t NextTurn(std::uint16_t counter) {
    return counter >= kCounterMax ? 0 : static_cast<std::uint16_t>(counter + 1);
}

std::optional<std::int64_t> CounterAtEvent(const std::string& name, std::uint16_t counter) {
    if (name == "counter") return counter;
    const std::uint16_t previous = counter == 0 ? kCounterMax : static_cast<std::uint16_t>(counter - 1);
    const std::string type = name.rfind("g_", 0) == 0 ? name.substr(2) : name;
    if (type == "counter8") return previous & 0xFF;
    if (type == "counter8s") return static_cast<std::int8_t>(previous & 0xFF);
    if (type == "counter16s") return static_cast<std::int16_t>(previous);
    if (type == "counter16" || type == "counter32" || type == "counter64" || type == "counter32s" ||
        type == "counter64s") {
        return previous;
    }
    return std::nullopt;
}

const std::vector<CDemoParameter>& CDemoParameters() {
    static const std::vector<CDemoParameter> parameters = {
        {"counter_max", 0, 2, kCounterMax, ""},
        {"delay_us", 4, 4, 1000, "us"},
        {"test_byte1", 8, 1, 1, ""},
        {"test_byte2", 9, 1, -1, ""},
    };
    return parameters;
}

}  // namespace tamsel::peers::test
