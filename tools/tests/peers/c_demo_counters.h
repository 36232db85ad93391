// What XCPlite's c_demo makes its counters, read from its main loop
// (examples/c_demo/src/main.c), and its calibration parameters, as main.c
// initialises them. Each turn of the loop:
//   1. counter++, back to 0 once it passes counter_max (1024): 0 ... 1024, 0 ...
//   2. the event `mainloop` fires: DAQ copies the measurements now;
//   3. counter8 ... counter64s (on the stack) take counter's value, each cast
//      to its type (counter8 as counter & 0xFF, counter8s as that byte signed),
//      and g_counter8 ... g_counter64s (globals) take theirs.
// So at the event, `counter` holds this turn's value and every other counter
// the previous turn's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::peers::test {

// c_demo's params.counter_max, which nothing in the tests calibrates.
inline constexpr std::uint16_t kCounterMax = 1024;

// The main counter of the next turn.
std::uint16_t NextTurn(std::uint16_t counter);

// What the measurement `name` (counter, counter8 ... counter64s,
// g_counter8 ... g_counter64s) holds when the event fires in the turn whose
// main counter is `counter`; nullopt for another name.
std::optional<std::int64_t> CounterAtEvent(const std::string& name, std::uint16_t counter);

// The calibration parameters at the start of c_demo's calibration segment
// `params` (its struct params_t: a uint16_t, two bytes of padding, a uint32_t,
// two int8_t), which nothing in the tests calibrates.
struct CDemoParameter {
    const char* component;  // its name in params_t
    std::uint32_t offset;   // bytes from the start of params
    std::uint8_t size;
    std::int64_t value;
    const char* unit;  // as main.c gives it to the A2L; "" for none
};
const std::vector<CDemoParameter>& CDemoParameters();
// The bytes of params that the parameters above lie in.
inline constexpr std::uint8_t kParametersSize = 10;

}  // namespace tamsel::peers::test
