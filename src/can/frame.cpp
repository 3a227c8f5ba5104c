#include "can/frame.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "can/payload_pool.hpp"

namespace narvo {

void FramePayload::BlockRelease::operator()(std::uint8_t* block) const noexcept { release_payload_block(block); }

FramePayload::FramePayload(std::span<const std::uint8_t> bytes) {
    const std::size_t length = std::min(bytes.size(), kMaxLength);
    if (length > kInlineCapacity) {
        owned_.reset(acquire_payload_block());
        std::memcpy(owned_.get(), bytes.data(), length);
        owned_length_ = static_cast<std::uint8_t>(length);
    } else if (length > 0) {
        std::memcpy(inline_.data(), bytes.data(), length);
    }
}

void FramePayload::copy_owned(const FramePayload& other) {
    owned_.reset(acquire_payload_block());
    std::memcpy(owned_.get(), other.owned_.get(), other.owned_length_);
}

FramePayload& FramePayload::operator=(const FramePayload& other) {
    if (this != &other) {
        FramePayload copy(other);
        *this = std::move(copy);
    }
    return *this;
}

FramePayload& FramePayload::operator=(FramePayload&& other) noexcept {
    if (this == &other) return *this;
    inline_ = other.inline_;
    owned_ = std::move(other.owned_);
    owned_length_ = other.owned_length_;
    other.owned_length_ = 0;
    return *this;
}

bool operator==(const FramePayload& a, const FramePayload& b) noexcept {
    if (a.is_owned() != b.is_owned()) return false;
    if (!a.is_owned()) return a.inline_ == b.inline_;
    return a.owned_length_ == b.owned_length_ && std::memcmp(a.owned_.get(), b.owned_.get(), a.owned_length_) == 0;
}

namespace {

constexpr std::string_view kErrorKindNames[] = {
    "Error Frame", "Bit Error", "Form Error", "Stuff Error", "Other Error", "CRC Error", "ACK Error",
    "NACK Error", "Overload Error", "Protocol Exception", "Bit 0 Error", "Bit 1 Error", "Error Warning",
    "Error Passive", "Bus Off", "Bus Recovered", "Receive Overflow", "Transmit Overflow", "Adapter Error",
};

constexpr std::uint32_t kNamedPositionMask = 0x1F8EFFFD;

std::string_view position_name_table(std::uint8_t code) {
    switch (code) {
        case 0: return "Position unknown";
        case 2: return "ID.28-ID.21";
        case 3: return "Start of frame";
        case 4: return "SRTR bit";
        case 5: return "IDE bit";
        case 6: return "ID.20-ID.18";
        case 7: return "ID.17-ID.13";
        case 8: return "CRC sequence";
        case 9: return "Reserved bit 0";
        case 10: return "Data field";
        case 11: return "Data length code";
        case 12: return "RTR bit";
        case 13: return "Reserved bit 1";
        case 14: return "ID.4-ID.0";
        case 15: return "ID.12-ID.5";
        case 17: return "Active error flag";
        case 18: return "Intermission";
        case 19: return "Tolerate dominant bits";
        case 23: return "Error delimiter";
        case 24: return "CRC delimiter";
        case 25: return "ACK slot";
        case 26: return "End of frame";
        case 27: return "ACK delimiter";
        case 28: return "Overload flag";
        default: return {};
    }
}

}  // namespace

std::string_view frame_error_kind_name(std::uint8_t code) {
    return kErrorKindNames[code <= kMaxFrameErrorKind ? code : 0];
}

bool is_controller_state_kind(std::uint8_t code) { return code >= 12 && code <= 17; }

std::string_view frame_error_position_name(std::uint8_t code) {
    if (code >= 29 || ((kNamedPositionMask >> code) & 1U) == 0) return {};
    return position_name_table(code);
}

void CanFrame::set_data(std::span<const std::uint8_t> bytes) {
    payload = FramePayload(bytes);
    dlc = static_cast<std::uint8_t>(std::min(bytes.size(), FramePayload::kMaxLength));
}

std::string CanFrame::data_hex() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto bytes = data();
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text.push_back(' ');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

std::string CanFrame::describe_error() const {
    std::string text(frame_error_kind_name(error_kind));
    const bool state = is_controller_state_kind(error_kind);
    if (!state && direction_known) text += is_rx ? " \u00B7 Rx" : " \u00B7 Tx";
    if (error_position) {
        const auto name = frame_error_position_name(*error_position);
        if (!name.empty()) {
            text += " \u00B7 ";
            text += name;
        } else {
            text += fmt::format(" \u00B7 Position code {}", *error_position);
        }
    }
    const auto bytes = data();
    if (bytes.size() == 2 || (state && bytes.size() >= 2)) {
        text += fmt::format(" \u00B7 TxErr {} \u00B7 RxErr {}", bytes[0], bytes[1]);
    }
    if (nearby_id && nearby_delta_us) {
        const std::uint64_t magnitude = *nearby_delta_us < 0 ? static_cast<std::uint64_t>(-(*nearby_delta_us + 1)) + 1
                                                              : static_cast<std::uint64_t>(*nearby_delta_us);
        const std::string id_text = nearby_is_extended ? fmt::format("{:08X}", *nearby_id) : fmt::format("{:03X}", *nearby_id);
        text += fmt::format(" \u00B7 Nearby 0x{} ({}.{:03} ms {}, inferred)", id_text, magnitude / 1000, magnitude % 1000,
                            *nearby_delta_us < 0 ? "before" : "after");
    }
    return text;
}

CanFrame new_can_frame(std::uint32_t id, std::span<const std::uint8_t> data, BusNumber bus) {
    CanFrame frame;
    frame.id = id;
    frame.bus = bus;
    frame.set_data(data);
    frame.is_extended = FrameIdentifier::of_number(id).extended;
    frame.is_rx = true;
    frame.is_fd = data.size() > FramePayload::kInlineCapacity;
    return frame;
}

}  // namespace narvo
