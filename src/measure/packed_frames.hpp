#pragma once

// Frames in a row, packed: each frame is one 32-byte record (time, identifier,
// bus, flags, length, error kind and the 8 inline payload bytes). What few
// frames carry lies beside the records: CAN FD payloads longer than 8 bytes in
// one byte pool (all but their first bytes, which the record holds), host times in a column kept only once a frame has one, and
// the rare fields (a count other than 1, an error position, the nearby frame
// of an error) in a short table the record points into. A frame read back is
// equal to the frame put in.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "can/frame.hpp"
#include "platform/memory_pages.hpp"

namespace narvo {

class PackedFrames {
public:
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::size_t capacity() const noexcept { return records_.capacity(); }
    void reserve(std::size_t frames) { records_.reserve(frames); }

    [[nodiscard]] CanFrame frame(std::size_t index) const;
    [[nodiscard]] std::uint64_t timestamp_us(std::size_t index) const noexcept { return records_[index].timestamp_us; }
    // Where frame `index` is held: the same while the frame stays in this storage.
    [[nodiscard]] const void* address_of(std::size_t index) const noexcept { return &records_[index]; }

    void push_back(const CanFrame& frame);
    // Appends the frames in order, with room made once for all of them.
    void append(std::span<const CanFrame> frames);
    // Appends frame `index` of `from` as it is held there.
    void push_back_from(const PackedFrames& from, std::size_t index);
    void replace(std::size_t index, const CanFrame& frame);
    // Keeps the first `count` frames.
    void truncate(std::size_t count);
    void clear() noexcept;
    // Gives back the room the side pools grew beyond what they hold.
    void shrink_side_pools();

    // The bytes this storage has taken from the heap (records, pools and tables).
    [[nodiscard]] std::size_t bytes_held() const noexcept;

private:
    static constexpr std::uint32_t kNoExtras = 0xFFFFFFFF;
    static constexpr std::size_t kPayloadHead = 3;

    struct Record {
        std::uint64_t timestamp_us = 0;
        std::uint32_t id = 0;
        BusNumber bus = 0;
        std::uint32_t extras = kNoExtras;
        std::uint16_t flags = 0;
        std::uint8_t dlc = 0;
        std::uint8_t error_kind = 0;
        // The inline payload bytes, or for a longer payload: the offset of its
        // bytes in the pool (4 bytes), its length and its first kPayloadHead
        // bytes, the rest lying in the pool.
        std::array<std::uint8_t, FramePayload::kInlineCapacity> payload{};
    };
    static_assert(sizeof(Record) == 32);

    // Fields that a frame seldom carries.
    struct Extras {
        std::int64_t nearby_delta_us = 0;
        std::uint32_t count = 1;
        std::uint32_t nearby_id = 0;
        std::uint8_t error_position = 0;
        std::uint8_t present = 0;
    };

    // The record of `frame`, its pooled payload and rare fields stored; those
    // of a `replaced` record are reused where they fit.
    [[nodiscard]] Record pack(const CanFrame& frame, const Record* replaced);
    void set_host_time(std::size_t index, const std::optional<std::uint64_t>& host_time_us);

    // A storage for a whole loaded batch is a few MiB: filled at once, it takes huge pages.
    template <typename T>
    using Column = std::vector<T, platform::LargePageAllocator<T>>;

    Column<Record> records_;
    Column<std::uint8_t> long_payloads_;
    Column<std::uint64_t> host_times_;  // empty, or one per record
    Column<Extras> extras_;
};

}  // namespace narvo
