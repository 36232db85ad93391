// The decoder's cost per DAQ packet with and without an A2L: one list of one
// ODT with a DWORD and a WORD entry, which the A2L splits into three
// measurements, scaled.
#pragma once

namespace tamsel::bench {

// Prints ns per packet both ways, `packets` of each; false when the packet
// did not decode into its 2 entries, or with the A2L into its 3 signals.
bool MeasureDecodeSpeed(long packets);

}  // namespace tamsel::bench
