#include "writer_speed.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "alloc_count.h"
#include "bench_os.h"
#include "daq_layouts.h"
#include "decoder/decoder.h"
#include "decoder/unanswered.h"
#include "e2e/os.h"
#include "os/os.h"

namespace tamsel::bench::monitor {
namespace {

using tools::CapturedRecord;

// A pattern of records that repeats: DAQ of 64 bytes over 8 packet
// identifiers, or an exchange of commands and answers with a few DAQ and a
// comment, as a calibration session logs them.
std::vector<CapturedRecord> Pattern(Workload workload) {
    std::vector<CapturedRecord> records;
    const auto add = [&](std::uint8_t type, std::vector<std::uint8_t> bytes) {
        CapturedRecord record;
        record.type = type;
        record.length = static_cast<std::uint16_t>(bytes.size());
        record.bytes = std::move(bytes);
        records.push_back(std::move(record));
    };
    if (workload == Workload::Daq8Entries) {
        std::vector<std::uint8_t> bytes(kEightEntryPacketBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        bytes[0] = 0;
        add(0, bytes);
        return records;
    }
    if (workload == Workload::Daq64 || workload == Workload::Daq64Decoded) {
        for (std::uint8_t pid = 0; pid < 8; ++pid) {
            std::vector<std::uint8_t> bytes(64);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + pid);
            bytes[0] = pid;
            add(0, bytes);
        }
        return records;
    }
    const std::string comment = "phase 3: DAQ list 0, 10 ms";
    std::vector<std::uint8_t> text(comment.begin(), comment.end());
    text.push_back(0);
    add(2, text);
    add(1, {0xF6, 0, 0, 0, 0x00, 0x10, 0x00, 0x20});        // SET_MTA
    add(0, {0xFF});                                          // RES
    add(1, {0xF5, 0x04});                                    // UPLOAD
    add(0, {0xFF, 0x45, 0x43, 0x55, 0x2D});                  // RES
    add(1, {0xF0, 0x02, 0x12, 0x34});                        // DOWNLOAD
    add(0, {0xFE, 0x25});                                    // ERR_ACCESS_LOCKED
    add(0, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});       // DAQ
    add(3, {0x01, 0x10, 0x01, 0x00, 0, 0, 0, 0});            // CCP CONNECT
    add(4, {0xFF, 0x00, 0x10, 0, 0, 0, 0, 0});               // CRM
    add(4, {0x00, 1, 2, 3, 4, 5, 6, 7});                     // CCP DAQ
    add(1, {0x01, 7, 0, 0, 0});                              // STIM
    return records;
}

}  // namespace

const char* WorkloadName(Workload workload) {
    switch (workload) {
        case Workload::Daq64: return "64-byte DAQ";
        case Workload::Daq8Entries: return "DAQ 8 entries";
        case Workload::Daq64Decoded: return "64-byte, 8 entries";
        case Workload::CommandMix: return "command mix";
    }
    return "";
}

WriterSpeed MeasureWriter(tools::OutputFormat format, Workload workload, std::uint64_t records, int repetitions) {
    std::vector<CapturedRecord> pattern = Pattern(workload);
    tools::SessionInfo session;
    session.switchOnUnixMs = 1700000000000;

    // What the output thread does per record, less taking it from the buffer.
    struct Pass {
        Pass(int fd, tools::OutputFormat format, const tools::SessionInfo& session, Workload kind)
            : sink(fd), writer(tools::MakeWriter(format, sink, session)), watch(2000), workload(kind) {
            writer->Begin();
            if (workload != Workload::Daq8Entries && workload != Workload::Daq64Decoded) return;
            // The configuration first, as the capture would hold it.
            CapturedRecord record;
            for (const LoggedPacket& packet :
                 workload == Workload::Daq8Entries ? EightEntryLayout() : SixtyFourByteLayout(8)) {
                record.type = packet.type;
                record.bytes = packet.bytes;
                record.length = static_cast<std::uint16_t>(packet.bytes.size());
                Step(record);
            }
        }
        void Step(CapturedRecord& record) {
            record.sequence = ++sequence;
            record.timestamp = static_cast<std::uint32_t>(sequence / 1000);
            decoder.Decode(record, &decoded);
            const std::size_t due = watch.Observe(record, &decoded);
            for (std::size_t d = 0; d < due; ++d) writer->Timeout(watch.Due(d));
            for (const std::string& note : decoder.Notes()) writer->Note(record, note);
            writer->Record(record, decoded);
        }
        void Run(std::vector<CapturedRecord>& pattern, std::uint64_t count) {
            for (std::uint64_t i = 0; i < count; ++i) {
                CapturedRecord& record = pattern[sequence % pattern.size()];
                // The ECU's timestamp steps on, 1 µs a packet.
                if (workload == Workload::Daq8Entries) std::memcpy(record.bytes.data() + 1, &sequence, 4);
                Step(record);
            }
            sink.Flush();
        }
        tools::OutputSink sink;
        std::unique_ptr<tools::RecordWriter> writer;
        tools::Decoder decoder;
        tools::DecodedRecord decoded;
        tools::AnswerWatch watch;
        Workload workload;
        std::uint64_t sequence = 0;
    };

    WriterSpeed speed;
    // The size of one record's form, from a pass into a scratch file.
    std::string error;
    const std::string scratch = ScratchDirectory() + "/tamsel-monitor-bench-writer-" + std::to_string(NowNs());
    const int sized = tools::os::CreateOutputFile(scratch, &error);
    if (sized >= 0) {
        {
            Pass pass(sized, format, session, workload);
            pass.sink.Flush();
            std::error_code ignored;
            const auto header = std::filesystem::file_size(scratch, ignored);
            const std::uint64_t count = pattern.size() * 1000;
            pass.Run(pattern, count);
            const auto all = std::filesystem::file_size(scratch, ignored);
            speed.bytesPerRecord = static_cast<double>(all - header) / static_cast<double>(count);
        }
        tools::os::CloseFile(sized, &error);
        tools::os::RemoveFile(scratch);
    }

    const int fd = tools::os::CreateOutputFile(NullDevice(), &error);
    Pass pass(fd, format, session, workload);
    pass.Run(pattern, std::min<std::uint64_t>(records, 100000));  // the buffers grow to their size
    std::uint64_t allocations = 0;
    for (int r = 0; r < repetitions; ++r) {
        const std::uint64_t allocationsBefore = HeapAllocations();
        const auto start = std::chrono::steady_clock::now();
        pass.Run(pattern, records);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocations += HeapAllocations() - allocationsBefore;
        speed.recordsPerSecond = std::max(speed.recordsPerSecond, static_cast<double>(records) / seconds);
    }
    tools::os::CloseFile(fd, &error);
    speed.allocationsPerRecord = static_cast<double>(allocations) / static_cast<double>(records * repetitions);
    return speed;
}

}  // namespace tamsel::bench::monitor
