// Headers that the scribbled-header fuzz target found the record stream
// mishandling, kept as cases on a plain buffer: whatever another process left in
// the header, an append or a take stays inside the ring and leaves a whole ring.
// The ring is a heap block of exactly its capacity, so that the asan build
// catches a read past its end.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

#include "store/capture_header.h"
#include "store/record_stream.h"

namespace tamsel::test {
namespace {

using store::CaptureHeader;

std::uint32_t FixedTick() { return 1000; }

struct ScribbledCase {
    const char* name;
    std::uint32_t capacity;
    CaptureHeader header;
    bool append;  // else take
};

CaptureHeader Counters(std::int32_t recordCount, std::int32_t readPos, std::int32_t writePos,
                       std::int32_t freeBytes) {
    CaptureHeader h{};
    h.recordCount = recordCount;
    h.readPos = readPos;
    h.writePos = writePos;
    h.freeBytes = freeBytes;
    return h;
}

void PrintTo(const ScribbledCase& c, std::ostream* out) { *out << c.name; }

class ScribbledHeaderTest : public ::testing::TestWithParam<ScribbledCase> {};

TEST_P(ScribbledHeaderTest, StaysInsideTheRingAndLeavesItWhole) {
    const ScribbledCase& c = GetParam();
    CaptureHeader header = c.header;
    std::vector<std::uint8_t> bytes(c.capacity, 0);
    const store::Ring ring{&header, bytes.data(), c.capacity};

    if (c.append) {
        const std::uint8_t payload[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        store::AppendRecord(ring, FixedTick, 9, payload, sizeof payload);
    } else {
        std::uint8_t payload[16];
        std::uint16_t length = 0;
        std::uint8_t type = 0;
        std::uint32_t tick = 0;
        store::TakeRecord(ring, sizeof payload, payload, &length, &type, &tick);
        EXPECT_LE(length, c.capacity) << "a record longer than the ring was served";
    }
    EXPECT_TRUE(store::RingIsConsistent(ring));
    EXPECT_GE(header.recordCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FoundByFuzzing, ScribbledHeaderTest,
    ::testing::Values(
        // A count that no ring of this size can hold, with positions and free
        // space that agree: the append's count went past INT_MAX.
        ScribbledCase{"CountNearIntMax", store::RingCapacity,
                      Counters(INT_MAX, 0, 100, static_cast<std::int32_t>(store::RingCapacity) - 100), true},
        // A ring smaller than an entry's first six bytes, said to hold one
        // entry: the take read those six bytes, past the ring's end.
        ScribbledCase{"RingSmallerThanAMarker", 2, Counters(1, 1, 1, 0), false}),
    [](const ::testing::TestParamInfo<ScribbledCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsel::test
