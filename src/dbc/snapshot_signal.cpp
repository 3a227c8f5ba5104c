#include "dbc/snapshot_signal.hpp"

namespace narvo {

namespace {

// The bits of a snapshot or of one of its switches.
template <typename Bits>
Signal decoded_by_bits(const Bits& bits, Signal signal) {
    signal.extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger;
    if (bits.bit_len == 0 || bits.bit_len > 64) {
        signal.signal_size = 0;
        signal.offset = 0.0;
        return signal;
    }
    signal.start_bit = bits.start_bit;
    signal.signal_size = bits.bit_len;
    signal.byte_order = bits.byte_order == GuiByteOrder::BigEndian ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    signal.value_type = bits.value_type == GuiValueType::Signed ? ValueType::Signed : ValueType::Unsigned;
    signal.factor = bits.factor;
    signal.offset = bits.offset;
    return signal;
}

}  // namespace

Signal signal_decoded_by(const GuiSignalSnapshot& snapshot, Signal signal) { return decoded_by_bits(snapshot, std::move(signal)); }

Signal signal_decoded_by(const GuiSnapshotSwitch& multiplexor) { return decoded_by_bits(multiplexor, Signal{}); }

}  // namespace narvo
