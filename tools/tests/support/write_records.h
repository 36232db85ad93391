// Records through one of the monitor's writers into a file, as the monitor
// would write them: decoded in order, markers as markers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decoder/a2l/model.h"
#include "decoder/captured_record.h"
#include "decoder/daq/daq_settings.h"
#include "output/record_writer.h"

namespace tamsel::tools::test {

// Writes the records (markers included) to `path`, each after the decoder's
// notes before it, ends the output at the last record, and returns the
// file's content.
std::string WriteRecords(OutputFormat format, const std::vector<CapturedRecord>& records,
                         const SessionInfo& session, const std::string& path,
                         const daq::DaqSettings& daqSettings = {},
                         std::shared_ptr<const a2l::Model> a2l = nullptr);

}  // namespace tamsel::tools::test
