// The settings a DAQ packet decodes by: what the capture said, else what the
// user gave, else an assumption, which is noted once with the option that
// sets it. The capture always wins.
#pragma once

#include "decoder/daq/daq_layout.h"
#include "decoder/daq/daq_notes.h"
#include "decoder/daq/daq_settings.h"

namespace tamsel::tools::daq {

class Assumptions {
public:
    Assumptions(const DaqSettings& given, Notes& notes) : given_(given), notes_(notes) {}

    ByteOrder XcpByteOrder(const Layout& xcp) {
        if (xcp.byteOrder) return *xcp.byteOrder;
        if (given_.byteOrder) return *given_.byteOrder;
        notes_.Once(notes_.xcpByteOrderAssumed,
                    "DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order sets it");
        return ByteOrder::Intel;
    }
    // CCP says nothing of the slave's byte order: its DAQ data come in the
    // ECU's own.
    ByteOrder CcpByteOrder() {
        if (given_.byteOrder) return *given_.byteOrder;
        notes_.Once(notes_.ccpByteOrderAssumed,
                    "DAQ: assuming Intel byte order for CCP's DAQ data, which CCP does not state; --byte-order "
                    "sets it");
        return ByteOrder::Intel;
    }
    IdField Id(const Layout& xcp) {
        if (xcp.idField) return *xcp.idField;
        if (given_.idField) return *given_.idField;
        notes_.Once(notes_.idFieldAssumed,
                    "DAQ: assuming absolute ODT numbers; the capture did not say (GET_DAQ_PROCESSOR_INFO); "
                    "--daq-id sets it");
        return IdField::Absolute;
    }
    // The size, the unit (when known) and the ticks per step of a list's timestamps.
    struct Timestamp {
        std::uint8_t size;
        std::optional<TimestampUnit> unit;
        std::uint16_t ticks;
    };
    Timestamp TimestampOf(const Layout& xcp) {
        if (xcp.resolutionKnown) return Timestamp{xcp.timestampSize, xcp.timestampUnit, xcp.timestampTicks};
        if (given_.timestamp) return Timestamp{given_.timestamp->size, given_.timestamp->unit, 1};
        notes_.Once(notes_.timestampAssumed,
                    "DAQ: assuming 4-byte timestamps of unknown unit; the capture did not say "
                    "(GET_DAQ_RESOLUTION_INFO); --daq-timestamp sets it");
        return Timestamp{4, std::nullopt, 1};
    }

    Notes& notes() { return notes_; }

private:
    const DaqSettings& given_;
    Notes& notes_;
};

}  // namespace tamsel::tools::daq
