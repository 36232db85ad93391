// One way of moving packets from the producers to the consumer: the capture area
// through the library's calls, or one of the queues a user might pick instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "e2e/control_block.h"

namespace tamsel::bench {

enum class Taken { Record, Marker, Empty };

class Transport {
public:
    virtual ~Transport() = default;
    // True when the packet was accepted, false when it was refused (no room, or the lock not had in time).
    virtual bool Send(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) = 0;
    // Takes one packet into `bytes` (room for `room` bytes). Empty when nothing waits
    // (the queues wait a little for one first).
    virtual Taken Take(std::uint8_t* bytes, std::uint16_t room, std::uint16_t* length,
                       std::uint8_t* type) = 0;
};

const char* TransportName(TransportKind kind);

// In the coordinator, before the children start and after they ended. Prepare
// fills the queue's size and name into `config`; false with `why` when this
// transport cannot run here.
bool PrepareTransport(RunConfig* config, std::string* why);
void FinishTransport(const RunConfig& config);

// In a child: its end of the transport; null with `why` on failure.
std::unique_ptr<Transport> OpenTransport(const RunConfig& config, bool producer, std::string* why);

// How the peers' queues were sized and which limits were raised, for the report.
std::string DescribeQueueSizing(TransportKind kind, const RunConfig& config);

}  // namespace tamsel::bench
