// Producers in several processes log while a consumer drains.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/capture_area.h"
#include "support/child_process.h"
#include "support/records.h"
#include "tamsel.h"

namespace tamsel::test {
namespace {

// Logs `count` checked records of 8 to 1500 bytes once told to go, then says
// how many were accepted.
TAMSEL_HELPER(Producer) {
    // The number given at spawn goes into each record and picks its type below, so the consumer
    // can check one against the other.
    const auto producer = static_cast<std::uint16_t>(std::stoi(args.at(0)));
    const int count = std::stoi(args.at(1));
    if (!store::AttachArea()) return 1;
    HelperSays("attached");
    if (HelperHears() != "go") return 2;
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
        // Sizes step by 37 and wrap at 1493: record 0 has 8 bytes, record 1 has 45, record 41 has
        // 8 + 1517 % 1493 = 32. As 37 and 1493 share no factor, 1493 records in a row cover each
        // size once.
        const auto record = MakeCheckedRecord(producer, static_cast<std::uint32_t>(i),
                                              8 + (static_cast<std::size_t>(i) * 37) % 1493);
        // Types without an option byte: always kept while capture is on.
        accepted += AddXcpCommand(record.data(), static_cast<std::uint16_t>(record.size()),
                                  static_cast<std::uint8_t>(5 + producer));
    }
    HelperSays("accepted " + std::to_string(accepted));
    // Stays attached until the test sends a line, whatever it says.
    HelperHears();
    store::DetachArea();
    return 0;
}

// A consumer that never switched capture on itself.
TAMSEL_HELPER(RawConsumer) {
    if (!store::AttachArea()) return 1;
    HelperSays("attached");
    // Waits until the test has logged its packet, since an earlier take would find nothing.
    HelperHears();
    std::uint8_t payload[64];
    std::uint16_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    const std::int32_t result = GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp);
    HelperSays(std::to_string(result) + " " + std::to_string(timestamp));
    HelperHears();
    store::DetachArea();
    return 0;
}

class ProducersAndConsumer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(store::AttachArea());
        ClearBuffer();
    }
    void TearDown() override {
        ClearBuffer();
        store::DetachArea();
    }
};

TEST_F(ProducersAndConsumer, EveryAcceptedRecordArrivesOnceWholeAndInOrder) {
    constexpr int Producers = 4;
    constexpr int PerProducer = 4000;
    CaptureOptions(1, 1, 1, 1);
    std::vector<std::unique_ptr<ChildProcess>> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.push_back(ChildProcess::Spawn("Producer", {std::to_string(p), std::to_string(PerProducer)}));
        // Each producer is attached before any hears "go", so process start-up doesn't spread out
        // their logging.
        ASSERT_TRUE(producers.back()->WaitFor("attached"));
    }
    for (auto& p : producers) p->WriteLine("go");

    std::map<int, int> taken, accepted;
    std::map<int, std::uint32_t> lastSequence;
    int torn = 0, disorder = 0, markers = 0, finished = 0;
    // Larger than the biggest record, 1500 bytes, so each one fits.
    std::vector<std::uint8_t> payload(1600);
    // Both conditions are needed: an empty ring may fill again while a producer runs, and a
    // finished producer may leave records behind.
    while (finished < Producers || store::gAttachment.header->recordCount > 0) {
        std::uint16_t length = 0;
        std::uint8_t type = 0;
        std::uint32_t timestamp = 0;
        const std::int32_t result = GetXcpCommand(static_cast<std::uint16_t>(payload.size()), payload.data(),
                                                  &length, &type, &timestamp);
        if (result == -1) {
            ++markers;
        } else if (result > 0) {
            const CheckedRecord r = ReadCheckedRecord(payload.data(), length);
            // Producer 2 must arrive with type 7. A mismatch counts as torn too, and is skipped so
            // that a doubtful producer number never reaches the maps.
            if (!r.whole || type != 5 + r.producer) {
                ++torn;
                continue;
            }
            // Gaps are allowed, since refused records leave them: 0, 1, 5 is in order, while 5, 5
            // is not. The first record has no predecessor, and without the count check sequence 0
            // would fail against the map's default 0.
            if (taken[r.producer]++ > 0 && r.sequence <= lastSequence[r.producer]) ++disorder;
            lastSequence[r.producer] = r.sequence;
        } else {
            // Nothing waits: see whether a producer has finished meanwhile.
            for (int p = 0; p < Producers; ++p) {
                std::string line;
                // Reading the count creates the map entry, so a producer is polled only until it
                // has reported. The short timeout lets draining resume soon.
                if (accepted.count(p) == 0 && producers[p]->ReadLine(&line, std::chrono::milliseconds(1))) {
                    std::istringstream in(line);
                    std::string word;
                    in >> word >> accepted[p];
                    ++finished;
                }
            }
        }
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(disorder, 0);
    for (int p = 0; p < Producers; ++p) {
        // With sequences strictly rising, equal counts rule out both losses and duplicates.
        EXPECT_EQ(taken[p], accepted[p]) << "producer " << p;
        EXPECT_GT(accepted[p], 0) << "producer " << p;
    }
    // Refused records show as markers, and only then.
    int refused = 0;
    // If one producer had 3990 of 4000 accepted, it adds 10.
    for (int p = 0; p < Producers; ++p) refused += PerProducer - accepted[p];
    EXPECT_EQ(markers > 0, refused > 0) << "refused " << refused << ", markers " << markers;
    for (auto& p : producers) {
        p->WriteLine("exit");
        EXPECT_EQ(p->Wait(), 0);
    }
}

TEST_F(ProducersAndConsumer, ConsumerThatNeverSwitchedOnGetsRawTicks) {
    // The consumer attaches before capture goes on, and this process is the one that switches it
    // on.
    auto consumer = ChildProcess::Spawn("RawConsumer");
    ASSERT_TRUE(consumer->WaitFor("attached"));
    CaptureOptions(1, 1, 0, 0);
    const std::uint8_t connect[2] = {0xFF, 0x00};
    // The two readings bracket the call, so an unconverted tick must lie between them.
    const std::uint32_t before = platform::TickCount();
    ASSERT_EQ(AddXcpCommand(connect, 2, XcpFromMaster), 1);
    const std::uint32_t after = platform::TickCount();
    consumer->WriteLine("take");
    std::string line;
    ASSERT_TRUE(consumer->ReadLine(&line));
    std::istringstream in(line);
    std::int32_t result = 0;
    std::uint32_t timestamp = 0;
    in >> result >> timestamp;
    // The result counts the waiting records including the one taken, so a lone packet gives 1.
    EXPECT_EQ(result, 1) << line;
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    consumer->WriteLine("exit");
    EXPECT_EQ(consumer->Wait(), 0);
}

}  // namespace
}  // namespace tamsel::test
