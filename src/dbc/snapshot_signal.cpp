#include "dbc/snapshot_signal.hpp"

namespace narvo {

Signal signal_decoded_by(const GuiSignalSnapshot& snapshot, Signal signal) {
    signal.extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger;
    if (snapshot.bit_len == 0 || snapshot.bit_len > 64) {
        signal.signal_size = 0;
        signal.offset = 0.0;
        return signal;
    }
    signal.start_bit = snapshot.start_bit;
    signal.signal_size = snapshot.bit_len;
    signal.byte_order = snapshot.byte_order == GuiByteOrder::BigEndian ? ByteOrder::BigEndian : ByteOrder::LittleEndian;
    signal.value_type = snapshot.value_type == GuiValueType::Signed ? ValueType::Signed : ValueType::Unsigned;
    signal.factor = snapshot.factor;
    signal.offset = snapshot.offset;
    return signal;
}

}  // namespace narvo
