#pragma once

// The signal an App Builder snapshot (its stored copy of a DBC signal's
// decoding) or one of its switches decodes as.

#include "dbc/model.hpp"
#include "dbc/signal_snapshot.hpp"

namespace narvo {

// `signal` decoded as the stored bits say: its start bit, size, byte order,
// sign, factor and offset come from them (an integer signal); its name,
// multiplexing and the rest stay. Bits of no size or of more than 64 give a
// size-0 signal with offset 0: its value is 0 in every payload.
Signal signal_decoded_by(const StoredSignalBits& bits, Signal signal = {});

}  // namespace narvo
