#include "output/daq_text.h"

#include <cmath>

namespace tamsel::tools {

void AppendSignalKey(fmt::memory_buffer& out, const daq::Signal& signal) {
    if (signal.name) {
        out.append(signal.name->data(), signal.name->data() + signal.name->size());
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (signal.extension != 0) {
        const fmt::format_int extension(signal.extension);
        out.append(extension.data(), extension.data() + extension.size());
        out.push_back(':');
    }
    char address[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) address[2 + i] = kDigits[(signal.address >> (28 - 4 * i)) & 0x0F];
    out.append(address, address + sizeof(address));
    if (signal.bit) {
        out.push_back('.');
        const fmt::format_int bit(*signal.bit);
        out.append(bit.data(), bit.data() + bit.size());
    }
}

void AppendSignalValue(fmt::memory_buffer& out, const daq::SignalValue& value) {
    switch (value.kind) {
        case daq::SignalValue::Kind::None: return;
        case daq::SignalValue::Kind::Unsigned: {
            const fmt::format_int text(value.unsignedValue);
            return out.append(text.data(), text.data() + text.size());
        }
        case daq::SignalValue::Kind::Signed: {
            const fmt::format_int text(value.signedValue);
            return out.append(text.data(), text.data() + text.size());
        }
        case daq::SignalValue::Kind::Real:
            if (std::isfinite(value.realValue)) fmt::format_to(fmt::appender(out), "{}", value.realValue);
            return;
    }
}

}  // namespace tamsel::tools
