// The number options' one validator, at its edges: what every tool takes for
// a number, and the line that says what it takes instead.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "cli/option_values.h"

namespace tamsel::tools {
namespace {

TEST(OptionValues, ANumberIsFiniteDecimalAndWithinWhatTheToolCanActOn) {
    const NumberRange seconds{0.001, 1e9, "seconds"};
    const NumberRange idle{0.01, 1e6, "seconds", "never"};
    const NumberRange micros{0, 1e6, "microseconds", nullptr, true};
    struct Case {
        const char* text;
        const NumberRange& range;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"2", seconds, 2.0},        {"0.5", seconds, 0.5},      {"1e3", seconds, 1000.0},
        {".25", seconds, 0.25},     {"0.001", seconds, 0.001},  {"1000000000", seconds, 1e9},
        {"0", idle, 0.0},           {"0.01", idle, 0.01},       {"0", seconds, std::nullopt},
        {"0.0009", seconds, std::nullopt}, {"0.000001", idle, std::nullopt}, {"1000000001", seconds, std::nullopt},
        {"-1", idle, std::nullopt}, {"-0", seconds, std::nullopt},
        {"nan", seconds, std::nullopt}, {"NaN", idle, std::nullopt}, {"-nan", idle, std::nullopt},
        {"inf", seconds, std::nullopt}, {"-inf", idle, std::nullopt}, {"infinity", seconds, std::nullopt},
        {"1e400", seconds, std::nullopt}, {"1e-400", idle, std::nullopt}, {"0x10", seconds, std::nullopt},
        {"0x1p3", seconds, std::nullopt}, {"", seconds, std::nullopt}, {" 2", seconds, std::nullopt},
        {"2 ", seconds, std::nullopt}, {"2s", seconds, std::nullopt}, {"1,5", seconds, std::nullopt},
        {"0", micros, 0.0},         {"100", micros, 100.0},     {"1e3", micros, 1000.0},
        {"1.5", micros, std::nullopt}, {"nan", micros, std::nullopt}, {"1000001", micros, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<double> value = ParseNumber(c.text, c.range, &error);
        EXPECT_EQ(value, c.value) << "'" << c.text << "'";
        if (!c.value) {
            const std::string limit = &c.range == &idle     ? "0 (never) or 0.01 to 1000000 seconds"
                                      : &c.range == &micros ? "a whole number from 0 to 1000000 microseconds"
                                                            : "0.001 to 1000000000 seconds";
            EXPECT_EQ(error, "expected " + limit + ", got '" + c.text + "'");
        }
    }
}

}  // namespace
}  // namespace tamsel::tools
