#pragma once

// The signal an App Builder snapshot (its stored copy of a DBC signal's
// decoding) decodes as.

#include "dbc/model.hpp"
#include "dbc/signal_snapshot.hpp"

namespace narvo {

// `signal` decoded as the snapshot says: its start bit, size, byte order, sign,
// factor and offset come from the snapshot (an integer signal); its name,
// multiplexing and the rest stay. A snapshot of no bits or of more than 64
// gives a size-0 signal with offset 0: its value is 0 in every payload.
Signal signal_decoded_by(const GuiSignalSnapshot& snapshot, Signal signal = {});
// The multiplexor of one of a snapshot's switches, decoded the same way.
Signal signal_decoded_by(const GuiSnapshotSwitch& multiplexor);

}  // namespace narvo
