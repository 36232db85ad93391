// How a simulated producer "sends": it hands the packet to Tamsel, as a real
// producer would (unless --no-log leaves that to a tap in between), and
// appends it to the --log file so that a run can be checked against what the
// monitor saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::sim {

class ProducerLog {
public:
    ProducerLog(std::string role, const std::string& logPath, bool toLibrary = true);
    ~ProducerLog();
    ProducerLog(const ProducerLog&) = delete;
    ProducerLog& operator=(const ProducerLog&) = delete;

    bool Ok() const { return logFd_ >= 0 || !logging_; }
    void Packet(std::uint8_t type, const std::vector<std::uint8_t>& bytes);
    void Comment(const std::string& text);
    std::string Summary() const;

private:
    void Append(std::uint8_t type, const std::uint8_t* bytes, std::size_t size);
    std::string role_;
    bool toLibrary_;
    bool logging_;
    int logFd_ = -1;
    std::uint64_t packets_ = 0;   // handed to the library, logged or not
    std::uint64_t comments_ = 0;
    std::uint64_t refused_ = 0;   // of them, those the library refused
};

}  // namespace tamsel::sim
