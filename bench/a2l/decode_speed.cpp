#include "decode_speed.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "decoder/a2l/parser.h"
#include "decoder/decoder.h"

namespace tamsel::bench {
namespace {

namespace tools = tamsel::tools;

const char* const kA2l = R"(ASAP2_VERSION 1 71 /begin PROJECT P "" /begin MODULE M ""
/begin COMPU_METHOD Quarter "" LINEAR "%6.2" "rpm" COEFFS_LINEAR 0.25 0 /end COMPU_METHOD
/begin COMPU_METHOD Tenth "" RAT_FUNC "%6.1" "degC" COEFFS 0 10 0 0 0 1 /end COMPU_METHOD
/begin MEASUREMENT speed "" UWORD Quarter 0 0 0 16383 ECU_ADDRESS 0x20001100 /end MEASUREMENT
/begin MEASUREMENT load "" UWORD NO_COMPU_METHOD 0 0 0 100 ECU_ADDRESS 0x20001102 /end MEASUREMENT
/begin MEASUREMENT temp "" SWORD Tenth 0 0 -40 200 ECU_ADDRESS 0x20001104 /end MEASUREMENT
/end MODULE /end PROJECT)";

tools::CapturedRecord Record(std::uint8_t type, std::vector<std::uint8_t> bytes) {
    tools::CapturedRecord record;
    record.type = type;
    record.length = static_cast<std::uint16_t>(bytes.size());
    record.bytes = std::move(bytes);
    return record;
}

// A master's configuration of list 0 (Intel, absolute PIDs, 2-byte
// timestamps), each command with its RES.
std::vector<tools::CapturedRecord> Configuration() {
    const std::vector<std::vector<std::uint8_t>> commands = {
        {0xFF, 0x00},
        {0xDA},
        {0xD9},
        {0xD6},
        {0xD5, 0x00, 0x01, 0x00},
        {0xD4, 0x00, 0x00, 0x00, 0x01},
        {0xD3, 0x00, 0x00, 0x00, 0x00, 0x02},
        {0xE2, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xE1, 0xFF, 0x04, 0x00, 0x00, 0x11, 0x00, 0x20},
        {0xE1, 0xFF, 0x02, 0x00, 0x04, 0x11, 0x00, 0x20},
        {0xE0, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
        {0xDE, 0x02, 0x00, 0x00},
        {0xDD, 0x01},
    };
    const std::vector<std::vector<std::uint8_t>> answers = {
        {0xFF, 0x05, 0x00, 0xFF, 0x00, 0x01, 0x01, 0x01},
        {0xFF, 0x11, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00},
        {0xFF, 0x01, 0x08, 0x01, 0x08, 0x42, 0x01, 0x00},
        {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF, 0x00}, {0xFF},
    };
    std::vector<tools::CapturedRecord> records;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        records.push_back(Record(1, commands[i]));
        records.push_back(Record(0, answers[i]));
    }
    return records;
}

double NsPerPacket(std::shared_ptr<const tools::a2l::Model> model, long packets, std::size_t* signals) {
    tools::Decoder decoder({}, std::move(model));
    tools::DecodedRecord decoded;
    for (const tools::CapturedRecord& record : Configuration()) decoder.Decode(record, &decoded);
    const tools::CapturedRecord daq = Record(0, {0x00, 0x10, 0x00, 0xC0, 0x12, 0x37, 0x00, 0x9C, 0xFF});
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < packets; ++i) decoder.Decode(daq, &decoded);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    *signals = decoded.daq.signalCount;
    return ns / static_cast<double>(packets);
}

}  // namespace

bool MeasureDecodeSpeed(long packets) {
    tools::a2l::ParseResult parsed = tools::a2l::ParseA2lText(kA2l, "bench.a2l", nullptr);
    const auto model = std::make_shared<const tools::a2l::Model>(std::move(*parsed.model));
    std::size_t without = 0, with = 0;
    const double bare = NsPerPacket(nullptr, packets, &without);
    const double named = NsPerPacket(model, packets, &with);
    std::printf("decode a DAQ packet of 2 entries: %.0f ns without an A2L (%zu signals), %.0f ns with one (%zu "
                "signals, named and scaled), %ld packets each\n",
                bare, without, named, with, packets);
    return without == 2 && with == 3;
}

}  // namespace tamsel::bench
