#include "can/wire_time.hpp"

#include <algorithm>
#include <limits>

namespace narvo {

namespace {

constexpr unsigned __int128 kNanosPerSecond = 1'000'000'000;

std::uint64_t bits_to_ns(std::uint64_t bits, std::uint32_t rate) {
    const unsigned __int128 r = std::max<std::uint32_t>(rate, 1);
    const unsigned __int128 ns = (static_cast<unsigned __int128>(bits) * kNanosPerSecond + r - 1) / r;
    return ns > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(ns);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Folds the classic frame's bits into the CRC-15 and the stuff counter as
// they are produced, from SOF to the last data bit.
struct ClassicBitStream {
    std::uint32_t bits = 0;
    std::uint32_t crc = 0;
    std::uint32_t stuff = 0;
    int run_value = -1;
    int run_length = 0;

    void stuff_bit(int bit) {
        if (bit == run_value) {
            if (++run_length == 5) {
                ++stuff;
                run_value = !bit;
                run_length = 1;
            }
        } else {
            run_value = bit;
            run_length = 1;
        }
    }
    void push(int bit) {
        ++bits;
        const int next = bit ^ static_cast<int>((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= 0x4599;
        stuff_bit(bit);
    }
    void push_field(std::uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) push(static_cast<int>((value >> i) & 1));
    }
    void finish_crc() {
        const std::uint32_t crc_value = crc;
        for (int i = 14; i >= 0; --i) stuff_bit(static_cast<int>((crc_value >> i) & 1));
    }
};

std::uint64_t classic_bits(const CanFrame& frame) {
    ClassicBitStream s;
    s.push(0);  // SOF
    const int rtr = frame.is_remote ? 1 : 0;
    if (frame.is_extended) {
        s.push_field((frame.id >> 18) & 0x7FF, 11);
        s.push(1);  // SRR
        s.push(1);  // IDE
        s.push_field(frame.id & 0x3FFFF, 18);
        s.push(rtr);
        s.push(0);  // r1
        s.push(0);  // r0
    } else {
        s.push_field(frame.id & 0x7FF, 11);
        s.push(rtr);
        s.push(0);  // IDE
        s.push(0);  // r0
    }
    s.push_field(frame.dlc & 0x0F, 4);
    if (!frame.is_remote) {
        const auto data = frame.data();
        const std::size_t n = std::min<std::size_t>(frame.dlc, data.size());
        for (std::size_t i = 0; i < n; ++i) s.push_field(data[i], 8);
    }
    s.finish_crc();
    return static_cast<std::uint64_t>(s.bits) + 15 + s.stuff + 13;
}

}  // namespace

std::uint64_t frame_wire_time_ns(const CanFrame& frame, std::uint32_t nominal_bitrate, std::uint32_t data_bitrate,
                                 bool is_fd_bus) {
    if (frame.is_error) return bits_to_ns(23, nominal_bitrate);
    if (frame.dlc >= 9 || frame.is_fd) {
        const std::uint64_t n = std::min<std::uint64_t>(frame.dlc, 64);
        const std::uint64_t crc = frame.dlc >= 17 ? 21 : 17;
        const std::uint64_t data_bits = 10 * n + crc + (crc + 3) / 4 + 11;
        const std::uint64_t a = frame.is_extended ? 36 : 17;
        const std::uint64_t arbitration_bits = a + (a - 1) / 4 + 13;
        if (frame.is_brs && is_fd_bus) {
            return saturating_add(bits_to_ns(arbitration_bits, nominal_bitrate), bits_to_ns(data_bits, data_bitrate));
        }
        return bits_to_ns(arbitration_bits + data_bits, nominal_bitrate);
    }
    return bits_to_ns(classic_bits(frame), nominal_bitrate);
}

void add_frame_to_bus_load(BusLoadAccumulatorMap& accumulators, const CanFrame& frame) {
    const auto it = accumulators.find(frame.bus);
    if (it == accumulators.end()) return;
    BusLoadAccumulator& acc = it->second;
    acc.add_frame(frame.timestamp_us, frame_wire_time_ns(frame, acc.nominal_bitrate, acc.data_bitrate, acc.is_fd),
                  bus_load_frame_kind(frame));
}

}  // namespace narvo
