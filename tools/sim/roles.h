// The two simulated producer processes. Each logs what it sends; the master
// drives the session, the slave answers it and streams DAQ while measuring.
#pragma once

#include "sim/bus.h"
#include "sim/sim_options.h"

namespace tamsel::sim {

// Exit codes: 0 when the session ran to its end, 1 when the peer went away
// or stopped answering.
int RunMaster(const SimOptions& options, Link& link);
int RunSlave(const SimOptions& options, Link& link);

}  // namespace tamsel::sim
