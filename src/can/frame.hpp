#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "can/bus_number.hpp"

namespace narvo {

// Payload of a frame: up to 8 bytes are held inline (no allocation for classic
// frames), longer CAN FD payloads (<= 64 bytes) own a block of the payload pool.
class FramePayload {
public:
    static constexpr std::size_t kInlineCapacity = 8;
    static constexpr std::size_t kMaxLength = 64;

    FramePayload() = default;
    // Takes at most 64 bytes; more than 8 bytes are stored in an owned block.
    explicit FramePayload(std::span<const std::uint8_t> bytes);
    FramePayload(const FramePayload& other) : inline_(other.inline_), owned_length_(other.owned_length_) {
        if (other.owned_) copy_owned(other);
    }
    FramePayload& operator=(const FramePayload& other);
    FramePayload(FramePayload&& other) noexcept
        : inline_(other.inline_), owned_(std::move(other.owned_)), owned_length_(other.owned_length_) {
        other.owned_length_ = 0;
    }
    FramePayload& operator=(FramePayload&& other) noexcept;
    ~FramePayload() = default;

    [[nodiscard]] bool is_owned() const noexcept { return owned_ != nullptr; }
    [[nodiscard]] std::size_t owned_length() const noexcept { return owned_length_; }
    // The whole 8-byte inline array (bytes beyond the length are zero).
    [[nodiscard]] const std::array<std::uint8_t, kInlineCapacity>& inline_bytes() const noexcept { return inline_; }
    [[nodiscard]] std::array<std::uint8_t, kInlineCapacity>& inline_bytes() noexcept { return inline_; }
    [[nodiscard]] const std::uint8_t* owned_data() const noexcept { return owned_.get(); }
    [[nodiscard]] std::uint8_t* owned_data() noexcept { return owned_.get(); }

    friend bool operator==(const FramePayload& a, const FramePayload& b) noexcept;

private:
    struct BlockRelease {
        void operator()(std::uint8_t* block) const noexcept;
    };
    void copy_owned(const FramePayload& other);

    std::array<std::uint8_t, kInlineCapacity> inline_{};
    std::unique_ptr<std::uint8_t[], BlockRelease> owned_;
    std::uint8_t owned_length_ = 0;
};

// Error kinds 0..18; 12..17 are controller and adapter states rather than bus errors.
enum class FrameErrorKind : std::uint8_t {
    ErrorFrame = 0, BitError = 1, FormError = 2, StuffError = 3, OtherError = 4,
    CrcError = 5, AckError = 6, NackError = 7, OverloadError = 8, ProtocolException = 9,
    Bit0Error = 10, Bit1Error = 11, ErrorWarning = 12, ErrorPassive = 13, BusOff = 14,
    BusRecovered = 15, ReceiveOverflow = 16, TransmitOverflow = 17, AdapterError = 18,
};
inline constexpr std::uint8_t kMaxFrameErrorKind = 18;

// Name of an error kind code; codes above 18 are named as kind 0.
std::string_view frame_error_kind_name(std::uint8_t code);
// Whether the kind is a controller/adapter state (12..17).
bool is_controller_state_kind(std::uint8_t code);
// Name of an error position code, or empty when the code has no name.
std::string_view frame_error_position_name(std::uint8_t code);

struct CanFrame {
    std::uint32_t id = 0;
    BusNumber bus = 1;
    std::uint64_t timestamp_us = 0;
    std::uint32_t count = 1;
    std::uint8_t dlc = 0;
    bool is_extended = false;
    bool is_rx = true;
    bool is_error = false;
    bool direction_known = false;
    bool nearby_is_extended = false;
    bool is_fd = false;
    bool is_brs = false;
    bool is_esi = false;
    bool is_remote = false;
    std::optional<std::uint64_t> host_time_us;
    std::uint8_t error_kind = 0;
    std::optional<std::uint8_t> error_position;
    std::optional<std::uint32_t> nearby_id;
    std::optional<std::int64_t> nearby_delta_us;
    FramePayload payload;

    // The payload bytes that count (the owned buffer, else the first dlc inline bytes).
    [[nodiscard]] std::span<const std::uint8_t> data() const noexcept {
        if (payload.is_owned()) return {payload.owned_data(), payload.owned_length()};
        return {payload.inline_bytes().data(), dlc < FramePayload::kInlineCapacity ? dlc : FramePayload::kInlineCapacity};
    }
    // Replaces the payload (at most 64 bytes kept) and sets dlc to match.
    void set_data(std::span<const std::uint8_t> bytes);
    // "0A FF 10": two upper-case hex digits per byte, single spaces.
    [[nodiscard]] std::string data_hex() const;
    // Detail text of an error or status frame.
    [[nodiscard]] std::string describe_error() const;

    friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

// An identifier with its format. A number given without one has the format
// its value needs: extended above 0x7FF, else standard.
struct FrameIdentifier {
    std::uint32_t id = 0;
    bool extended = false;

    static constexpr FrameIdentifier of_number(std::uint32_t id) noexcept { return {id, id > 0x7FF}; }
    // The identifier a frame carries (one that needs 29 bits is extended, marked so or not).
    static constexpr FrameIdentifier of_frame(const CanFrame& frame) noexcept {
        return {frame.id, frame.is_extended || frame.id > 0x7FF};
    }
    // Whether the frame carries this identifier in this format.
    [[nodiscard]] constexpr bool names(const CanFrame& frame) const noexcept { return of_frame(frame) == *this; }

    friend auto operator<=>(const FrameIdentifier&, const FrameIdentifier&) = default;
};

// A received frame: extended when id >= 0x800, FD when the payload exceeds 8 bytes.
CanFrame new_can_frame(std::uint32_t id, std::span<const std::uint8_t> data, BusNumber bus);

}  // namespace narvo
