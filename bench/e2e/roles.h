// The two kinds of child process of one run. Each maps the control block, opens
// its end of the transport, says it is ready, waits for the start time, works,
// and writes its report into the control block.
#pragma once

#include "e2e/control_block.h"

namespace tamsel::bench {

int RunProducer(ControlBlock* control, std::uint32_t index);
int RunConsumer(ControlBlock* control);

}  // namespace tamsel::bench
