#include "sim/producer_log.h"

#include <tamsel.h>

#include <fmt/format.h>

#include "os/os.h"

namespace tamsel::sim {

namespace os = tools::os;

ProducerLog::ProducerLog(std::string role, const std::string& logPath, bool toLibrary)
    : role_(std::move(role)), toLibrary_(toLibrary), logging_(!logPath.empty()) {
    if (logging_) {
        std::string ignored;  // Ok() says it failed
        logFd_ = os::OpenAppendFile(logPath, &ignored);
    }
}

ProducerLog::~ProducerLog() {
    std::string ignored;
    if (logFd_ >= 0) os::CloseFile(logFd_, &ignored);
}

void ProducerLog::Packet(std::uint8_t type, const std::vector<std::uint8_t>& bytes) {
    ++packets_;
    if (toLibrary_ && AddXcpCommand(bytes.data(), static_cast<std::uint16_t>(bytes.size()), type) == 0) {
        ++refused_;
    }
    Append(type, bytes.data(), bytes.size());
}

void ProducerLog::Comment(const std::string& text) {
    ++comments_;
    if (toLibrary_ && AddComment(text.c_str()) == 0) ++refused_;
    // The :: is needed: inside this class, plain Comment names the method, not the library's
    // packet type.
    Append(static_cast<std::uint8_t>(::Comment), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Type 3 with the bytes FF 00 from the master becomes "master 3 ff00".
void ProducerLog::Append(std::uint8_t type, const std::uint8_t* bytes, std::size_t size) {
    // Negative both when no log was asked for and when opening it failed; Ok() tells the two
    // apart.
    if (logFd_ < 0) return;
    std::string line = fmt::format("{} {} ", role_, type);
    for (std::size_t i = 0; i < size; ++i) line += fmt::format("{:02x}", bytes[i]);
    line += '\n';
    // Appended whole: the two producers' lines never mix.
    os::AppendToFile(logFd_, line.data(), line.size());
}

std::string ProducerLog::Summary() const {
    if (!toLibrary_) {
        return fmt::format("{} sent {} packets, logged nothing (--no-log)", role_, packets_);
    }
    // The library answers 1 for a record it logged and for one it was not
    // meant to log (capture off, a kind not taken): only refusals can be told.
    return fmt::format("{} handed the library {} packets and {} comments, {} refused; logged only while capture is "
                       "on (the monitor's summary counts them)",
                       role_, packets_, comments_, refused_);
}

}  // namespace tamsel::sim
