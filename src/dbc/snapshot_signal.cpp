/*
 * Overlays the stored bits of a snapshot on a signal, or gives a size-0 signal when the stored
 * length is outside 1 to 64.
 */
#include "dbc/snapshot_signal.hpp"

namespace narvo {

Signal signal_decoded_by(const StoredSignalBits& bits, Signal signal) {
    // Set before the length check, so both results are integer signals.
    signal.extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger;
    if (bits.bit_len == 0 || bits.bit_len > 64) {
        signal.signal_size = 0;
        signal.offset = 0.0;
        return signal;
    }
    signal.start_bit = bits.start_bit;
    signal.signal_size = bits.bit_len;
    signal.byte_order = bits.byte_order;
    signal.value_type = bits.value_type;
    signal.factor = bits.factor;
    signal.offset = bits.offset;
    return signal;
}

}  // namespace narvo
