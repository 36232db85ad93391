// What helpers did, counted in memory they share with the test, so that the
// work of a helper that was killed is still known: per producer number, the
// records its calls were told were logged; and the records consumer helpers
// took. A killed helper loses at most the one call it was in.
#pragma once

#include <cstdint>

namespace tamsel::test {

// In the test, before it starts the helpers that should count: creates the
// block (once per process) and sets the environment so that they find it.
void ShareStormTally();

// In a helper (no-ops without a shared block).
void TallyLogged(std::uint16_t producer);
void TallyTaken();

// Read by the test. A producer number used again starts from zero.
std::uint64_t LoggedBy(std::uint16_t producer);
void ForgetProducer(std::uint16_t producer);
std::uint64_t TakenByHelpers();

}  // namespace tamsel::test
