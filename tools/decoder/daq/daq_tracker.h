// Follows the DAQ configuration of a capture as it passes and decodes every
// DAQ and STIM packet by it. It sees every record in capture order. A
// configuration command changes the layout only when its positive answer
// comes: an XCP RES answers the last command the master sent, a CCP command
// return message with return code 0 the last command sent with its counter.
// A command refused, or never answered, changes nothing.
//
// One XCP layout and one CCP layout are followed per capture. Nothing is
// allocated per record once the layout is set up, but for the notes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/captured_record.h"
#include "decoder/daq/daq_bytes.h"
#include "decoder/daq/daq_fields.h"
#include "decoder/daq/daq_layout.h"
#include "decoder/daq/daq_notes.h"
#include "decoder/daq/daq_settings.h"

namespace tamsel::tools::daq {

class DaqTracker {
public:
    explicit DaqTracker(const DaqSettings& settings = {});

    // Follows what the record configures, or decodes it into `out` when it is
    // a DAQ or STIM packet (or an EV_DAQ_OVERLOAD). `out` is reset first.
    void Observe(const CapturedRecord& record, DaqFields& out);
    // What the decoder has to say before the last record observed.
    const std::vector<std::string>& Notes() const { return notes_.Pending(); }

    const Layout& Xcp() const { return xcp_; }
    const Layout& Ccp() const { return ccp_; }

private:
    void XcpFromMaster(Bytes packet, DaqFields& out);
    void XcpFromSlave(Bytes packet, DaqFields& out);
    void CcpFromMaster(Bytes packet);
    void CcpFromSlave(Bytes packet, DaqFields& out);

    DaqSettings settings_;
    daq::Notes notes_;
    bool settingsNoted_ = false;
    Layout xcp_;
    Layout ccp_;
    // The XCP command waiting for its answer, when the decoder follows it.
    bool xcpWaiting_ = false;
    std::vector<std::uint8_t> xcpCommand_;
    struct CcpCommand {
        bool waiting = false;
        std::array<std::uint8_t, 8> bytes{};
        std::uint8_t size = 0;
    };
    std::array<CcpCommand, 256> ccpCommands_{};
    std::vector<ListId> overloaded_;
};

}  // namespace tamsel::tools::daq
