#include "can/wire_time.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/saturating.hpp"

namespace narvo {

namespace {

constexpr unsigned __int128 kNanosPerSecond = 1'000'000'000;

std::uint64_t bits_to_ns(std::uint64_t bits, std::uint32_t rate) {
    const std::uint64_t r = std::max<std::uint32_t>(rate, 1);
    // Every frame takes this road: 64-bit arithmetic while it cannot overflow.
    if (bits <= (std::numeric_limits<std::uint64_t>::max() - r) / 1'000'000'000) return (bits * 1'000'000'000 + r - 1) / r;
    const unsigned __int128 ns = (static_cast<unsigned __int128>(bits) * kNanosPerSecond + r - 1) / r;
    return ns > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(ns);
}

constexpr std::uint32_t kCrc15Polynomial = 0x4599;

// The CRC-15 register of CAN after shifting in the low `count` bits of
// `bits`, most significant first.
constexpr std::uint32_t crc15_shift_bits(std::uint32_t crc, std::uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const bool feedback = (((bits >> i) ^ (crc >> 14)) & 1) != 0;
        crc = (crc << 1) & 0x7FFF;
        if (feedback) crc ^= kCrc15Polynomial;
    }
    return crc;
}

// CRC-15 sixteen bits at a time: shifting 16 bits m into register r gives the
// register that shifting m ^ (r << 1) gives from zero, which is linear in
// that value's two bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 2> kCrc15PairTables = [] {
    std::array<std::array<std::uint16_t, 256>, 2> tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        tables[0][byte] = static_cast<std::uint16_t>(crc15_shift_bits(0, byte << 8, 16));
        tables[1][byte] = static_cast<std::uint16_t>(crc15_shift_bits(0, byte, 16));
    }
    return tables;
}();

// Bit stuffing as a state machine: state 0 is "nothing sent yet", state
// 1 + 4 * level + (run - 1) a run of `run` (1..4) equal bits at `level`.
constexpr std::uint8_t kStuffStates = 9;

struct StuffStep {
    std::uint8_t state;
    std::uint8_t stuffed;
};

constexpr StuffStep stuff_one_bit(StuffStep step, int bit) {
    if (step.state != 0) {
        const int level = (step.state - 1) / 4;
        const int run = (step.state - 1) % 4 + 1;
        if (bit == level) {
            // A fifth equal bit is followed by a stuff bit of the other level, which starts a new run.
            if (run == 4) return {static_cast<std::uint8_t>(1 + 4 * (1 - bit)), static_cast<std::uint8_t>(step.stuffed + 1)};
            return {static_cast<std::uint8_t>(step.state + 1), step.stuffed};
        }
    }
    return {static_cast<std::uint8_t>(1 + 4 * bit), step.stuffed};
}

// The state after the eight bits of a byte (most significant first) and the stuff bits they caused.
constexpr std::array<std::array<StuffStep, 256>, kStuffStates> kStuffByteTable = [] {
    std::array<std::array<StuffStep, 256>, kStuffStates> table{};
    for (std::uint8_t state = 0; state < kStuffStates; ++state) {
        for (int byte = 0; byte < 256; ++byte) {
            StuffStep step{state, 0};
            for (int i = 7; i >= 0; --i) step = stuff_one_bit(step, (byte >> i) & 1);
            table[state][static_cast<std::size_t>(byte)] = step;
        }
    }
    return table;
}();

// The classic frame's bits from SOF to the last data bit (at most 39 + 64),
// most significant first, gathered into bytes; the CRC then runs over them two
// bytes at a time and the bit stuffing one byte at a time, independently.
class ClassicBitStream {
public:
    // Appends the low `width` (at most 32) bits of `value`.
    void push(std::uint32_t value, int width) {
        pending_ = (pending_ << width) | value;
        pending_bits_ += width;
        while (pending_bits_ >= 8) {
            pending_bits_ -= 8;
            bytes_[byte_count_++] = static_cast<std::uint8_t>(pending_ >> pending_bits_);
        }
        pending_ &= (std::uint64_t{1} << pending_bits_) - 1;
    }

    // Bits from SOF to the end of frame: the pushed bits, the stuffed CRC
    // field and the 13 bits after it.
    std::uint64_t total_bits() const {
        std::uint32_t crc = 0;
        std::size_t i = 0;
        for (; i + 2 <= byte_count_; i += 2) {
            const std::uint32_t v = ((crc << 1) ^ (std::uint32_t{bytes_[i]} << 8) ^ bytes_[i + 1]) & 0xFFFF;
            crc = kCrc15PairTables[0][v >> 8] ^ kCrc15PairTables[1][v & 0xFF];
        }
        if (i < byte_count_) crc = crc15_shift_bits(crc, bytes_[i], 8);
        crc = crc15_shift_bits(crc, static_cast<std::uint32_t>(pending_), pending_bits_);

        std::uint8_t state = 0;
        std::uint32_t stuffed = 0;
        const auto stuff_byte = [&](std::uint8_t byte) {
            const StuffStep step = kStuffByteTable[state][byte];
            state = step.state;
            stuffed += step.stuffed;
        };
        const auto stuff_bits = [&](std::uint32_t bits, int count) {
            for (int bit = count - 1; bit >= 0; --bit) {
                const StuffStep step = stuff_one_bit({state, 0}, static_cast<int>((bits >> bit) & 1));
                state = step.state;
                stuffed += step.stuffed;
            }
        };
        for (std::size_t at = 0; at < byte_count_; ++at) stuff_byte(bytes_[at]);
        stuff_bits(static_cast<std::uint32_t>(pending_), pending_bits_);
        // The CRC field is stuffed too: its first eight bits, then the last seven.
        stuff_byte(static_cast<std::uint8_t>(crc >> 7));
        stuff_bits(crc, 7);
        return byte_count_ * 8 + static_cast<std::uint64_t>(pending_bits_) + 15 + stuffed + 13;
    }

private:
    std::array<std::uint8_t, 13> bytes_{};
    std::size_t byte_count_ = 0;
    std::uint64_t pending_ = 0;  // the last pending_bits_ (< 8 between pushes) bits
    int pending_bits_ = 0;
};

std::uint64_t classic_bits(const CanFrame& frame) {
    ClassicBitStream s;
    s.push(0, 1);  // SOF
    const std::uint32_t rtr = frame.is_remote ? 1 : 0;
    if (frame.is_extended) {
        s.push((frame.id >> 18) & 0x7FF, 11);
        s.push(0b11, 2);  // SRR, IDE
        s.push(frame.id & 0x3FFFF, 18);
        s.push(rtr, 1);
        s.push(0, 2);  // r1, r0
    } else {
        s.push(frame.id & 0x7FF, 11);
        s.push(rtr, 1);
        s.push(0, 2);  // IDE, r0
    }
    s.push(frame.dlc & 0x0F, 4);
    if (!frame.is_remote) {
        const auto data = frame.data();
        const std::size_t n = std::min<std::size_t>(frame.dlc, data.size());
        for (std::size_t i = 0; i < n; ++i) s.push(data[i], 8);
    }
    return s.total_bits();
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

}  // namespace narvo
