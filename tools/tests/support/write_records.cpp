#include "support/write_records.h"

#include <gtest/gtest.h>

#include "decoder/decoder.h"
#include "os/os.h"
#include "output/output_sink.h"
#include "support/test_files.h"

namespace tamsel::tools::test {

std::string WriteRecords(OutputFormat format, const std::vector<CapturedRecord>& records,
                         const SessionInfo& session, const std::string& path,
                         const daq::DaqSettings& daqSettings, std::shared_ptr<const a2l::Model> a2l) {
    std::string error;
    const int fd = os::CreateOutputFile(path, &error);
    EXPECT_GE(fd, 0) << path << ": " << error;
    {
        OutputSink sink(fd);
        auto writer = MakeWriter(format, sink, session);
        writer->Begin();
        Decoder decoder(daqSettings, std::move(a2l));
        AnswerWatch watch(2000);
        DecodedRecord decoded;
        for (const CapturedRecord& record : records) {
            if (record.overflowMarker) {
                writer->Overflow(record);
            } else {
                decoder.Decode(record, &decoded);
                watch.Observe(record, &decoded);
                for (const std::string& note : decoder.Notes()) writer->Note(record, note);
                writer->Record(record, decoded);
            }
        }
        writer->End(records.empty() ? 0 : records.back().timestamp);
        EXPECT_TRUE(sink.Flush());
    }
    os::CloseFile(fd, &error);
    return ReadFile(path);
}

}  // namespace tamsel::tools::test
