// The settings a DAQ packet decodes by: what the capture said, else what the
// user gave, else what an A2L's IF_DATA XCP (or MOD_COMMON) says, else an
// assumption. Taking one from the A2L, and assuming one, is noted once with
// the option that sets it. The capture always wins.
#pragma once

#include <string>

#include "decoder/daq/daq_layout.h"
#include "decoder/daq/daq_notes.h"
#include "decoder/daq/daq_settings.h"

namespace tamsel::tools::daq {

class Assumptions {
public:
    Assumptions(const DaqSettings& given, const DaqSettings& fromA2l, Notes& notes)
        : given_(given), fromA2l_(fromA2l), notes_(notes) {}

    ByteOrder XcpByteOrder(const Layout& xcp) {
        if (xcp.byteOrder) return *xcp.byteOrder;
        if (given_.byteOrder) return *given_.byteOrder;
        if (fromA2l_.byteOrder) {
            notes_.OnceMade(notes_.xcpByteOrderFromA2l, [&] {
                return FromA2l("--byte-order " + std::string(ByteOrderOption(*fromA2l_.byteOrder)), "CONNECT");
            });
            return *fromA2l_.byteOrder;
        }
        notes_.Once(notes_.xcpByteOrderAssumed,
                    "DAQ: assuming Intel byte order; the capture did not say (CONNECT); --byte-order sets it");
        return ByteOrder::Intel;
    }
    // CCP says nothing of the slave's byte order: its DAQ data come in the
    // ECU's own.
    ByteOrder CcpByteOrder() {
        if (given_.byteOrder) return *given_.byteOrder;
        if (fromA2l_.byteOrder) {
            notes_.OnceMade(notes_.ccpByteOrderFromA2l, [&] {
                return "DAQ: taking --byte-order " + std::string(ByteOrderOption(*fromA2l_.byteOrder)) +
                       " for CCP's DAQ data from the A2L";
            });
            return *fromA2l_.byteOrder;
        }
        notes_.Once(notes_.ccpByteOrderAssumed,
                    "DAQ: assuming Intel byte order for CCP's DAQ data, which CCP does not state; --byte-order "
                    "sets it");
        return ByteOrder::Intel;
    }
    IdField Id(const Layout& xcp) {
        if (xcp.idField) return *xcp.idField;
        if (given_.idField) return *given_.idField;
        if (fromA2l_.idField) {
            notes_.OnceMade(notes_.idFieldFromA2l, [&] {
                return FromA2l("--daq-id " + std::string(IdFieldOption(*fromA2l_.idField)), "GET_DAQ_PROCESSOR_INFO");
            });
            return *fromA2l_.idField;
        }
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
        if (fromA2l_.timestamp) {
            const TimestampSetting& a2l = *fromA2l_.timestamp;
            notes_.OnceMade(notes_.timestampFromA2l, [&] {
                std::string option = "--daq-timestamp " + TimestampSettingOption(a2l);
                if (a2l.ticks != 1) option += " (" + std::to_string(a2l.ticks) + " units a tick)";
                return FromA2l(option, "GET_DAQ_RESOLUTION_INFO");
            });
            return Timestamp{a2l.size, a2l.unit, a2l.ticks};
        }
        notes_.Once(notes_.timestampAssumed,
                    "DAQ: assuming 4-byte timestamps of unknown unit; the capture did not say "
                    "(GET_DAQ_RESOLUTION_INFO); --daq-timestamp sets it");
        return Timestamp{4, std::nullopt, 1};
    }

    Notes& notes() { return notes_; }

private:
    static std::string FromA2l(const std::string& option, const char* command) {
        return "DAQ: taking " + option + " from the A2L; the capture did not say (" + command + ")";
    }

    const DaqSettings& given_;
    const DaqSettings& fromA2l_;
    Notes& notes_;
};

}  // namespace tamsel::tools::daq
