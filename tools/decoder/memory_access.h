// Follows where an XCP master reads and writes the slave's memory, as the
// capture passes: the MTA that SET_MTA sets and UPLOAD, DOWNLOAD,
// SHORT_UPLOAD and SHORT_DOWNLOAD move on, and which bytes of each record are
// memory at which address. It also puts together an A2L that the slave
// uploads: GET_ID with type 4, then the UPLOADs that read it.
//
// As the DAQ decoder does, it takes an answer to answer the last command the
// master sent, and changes what it follows only on a positive answer (RES).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoder/captured_record.h"
#include "decoder/daq/daq_settings.h"

namespace tamsel::tools {

struct MemoryPlace {
    std::uint8_t extension = 0;
    std::uint32_t address = 0;
};

// What one record says about memory.
struct MemoryAccess {
    // The address a command names: SET_MTA, SHORT_UPLOAD, SHORT_DOWNLOAD,
    // WRITE_DAQ, and DOWNLOAD at the MTA.
    std::optional<MemoryPlace> named;
    // Bytes of the record that are memory from `at` on: the data of DOWNLOAD
    // and SHORT_DOWNLOAD, the answers to UPLOAD and SHORT_UPLOAD.
    std::optional<MemoryPlace> at;
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
};

class MemoryFollower {
public:
    // An A2L uploaded by the slave is no larger than this; a GET_ID that
    // announces more is not followed.
    static constexpr std::uint32_t kMostA2lBytes = 64u << 20;

    // `order` and `granularity` (bytes per address: 1, 2, 4) are the slave's,
    // as the capture (or the user, or an A2L) gives them.
    MemoryAccess Observe(const CapturedRecord& record, daq::ByteOrder order, std::uint8_t granularity);

    // An A2L the slave uploaded, once all of it came: taken once.
    std::optional<std::string> TakeUploadedA2l();
    // What happened to an upload that did not complete, for a note; taken once.
    std::optional<std::string> TakeUploadProblem();

private:
    void Answered(const std::vector<std::uint8_t>& answer, daq::ByteOrder order, std::uint8_t granularity,
                  MemoryAccess& access);
    void StopUpload(const char* why);

    std::optional<MemoryPlace> mta_;
    // The last command the master sent, until its answer.
    bool waiting_ = false;
    std::vector<std::uint8_t> command_;
    // The A2L being uploaded: GET_ID said how long it is.
    bool uploading_ = false;
    std::uint32_t a2lLength_ = 0;
    std::string a2l_;
    std::optional<std::string> uploaded_;
    std::optional<std::string> problem_;
};

}  // namespace tamsel::tools
