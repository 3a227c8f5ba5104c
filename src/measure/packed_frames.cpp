/*
 * Turns frames into fixed-size records plus shared side columns, and back. pack fills a record and
 * copies what does not fit into the byte pool or the extras table, leaving an offset or index
 * behind; frame follows these, guided by the record's flags, to rebuild the frame. Host times are
 * found by the record's own index instead, so they are written once the record is in place. The
 * byte pool and the extras table never lose entries before clear, since records may point anywhere
 * in them.
 */
#include "measure/packed_frames.hpp"

#include <algorithm>
#include <cstring>

namespace narvo {

namespace {

// Bits of a record's flags. kExtended to kRemote mirror bools of the frame, while kPooledPayload
// tells how the payload bytes are to be read and kHostTime whether the host time column counts for
// this record.
enum FrameFlag : std::uint16_t {
    kExtended = 1U << 0,
    kRx = 1U << 1,
    kError = 1U << 2,
    kDirectionKnown = 1U << 3,
    kNearbyIsExtended = 1U << 4,
    kFd = 1U << 5,
    kBrs = 1U << 6,
    kEsi = 1U << 7,
    kRemote = 1U << 8,
    kPooledPayload = 1U << 9,
    kHostTime = 1U << 10,
};

// Bits of Extras::present. They are needed because a stored 0 can be a real value: a nearby delta
// of 0 and no delta differ only here.
enum ExtrasField : std::uint8_t {
    kErrorPosition = 1U << 0,
    kNearbyId = 1U << 1,
    kNearbyDelta = 1U << 2,
};

std::uint16_t frame_flags(const CanFrame& frame) {
    std::uint16_t flags = 0;
    if (frame.is_extended) flags |= kExtended;
    if (frame.is_rx) flags |= kRx;
    if (frame.is_error) flags |= kError;
    if (frame.direction_known) flags |= kDirectionKnown;
    if (frame.nearby_is_extended) flags |= kNearbyIsExtended;
    if (frame.is_fd) flags |= kFd;
    if (frame.is_brs) flags |= kBrs;
    if (frame.is_esi) flags |= kEsi;
    if (frame.is_remote) flags |= kRemote;
    if (frame.payload.is_owned()) flags |= kPooledPayload;
    if (frame.host_time_us) flags |= kHostTime;
    return flags;
}

// Where a pooled payload's bytes after its head lie in the pool.
std::uint32_t pool_offset(const std::array<std::uint8_t, FramePayload::kInlineCapacity>& payload) {
    // Copied bytewise, as the offset lies in a byte array that must not be read as an integer in
    // place.
    std::uint32_t offset = 0;
    std::memcpy(&offset, payload.data(), sizeof offset);
    return offset;
}

// Room for `more` elements past the size: exactly that in a fresh column, and
// at least twice the room in one that already holds some, so that appending
// small runs one after the other does not copy the column each time.
template <typename Column>
void make_room(Column& column, std::size_t more) {
    const std::size_t wanted = column.size() + more;
    // With room for 100, 90 held and 20 more to come, 110 are wanted and 200 reserved.
    if (wanted > column.capacity()) column.reserve(std::max(wanted, 2 * column.capacity()));
}

// pack stores an extras entry by this test and append reserves by it, so both count the same
// frames.
bool has_extras(const CanFrame& frame) {
    return frame.count != 1 || frame.error_position || frame.nearby_id || frame.nearby_delta_us;
}

}  // namespace

// Leaves records_ alone and returns by value, so `replaced` may point into records_ itself. A host
// time is only flagged here; the caller stores it with set_host_time.
PackedFrames::Record PackedFrames::pack(const CanFrame& frame, const Record* replaced) {
    Record record;
    record.timestamp_us = frame.timestamp_us;
    record.id = frame.id;
    record.bus = frame.bus;
    record.flags = frame_flags(frame);
    record.dlc = frame.dlc;
    record.error_kind = frame.error_kind;
    if (frame.payload.is_owned()) {
        const std::size_t length = frame.payload.owned_length();
        const std::uint8_t* bytes = frame.payload.owned_data();
        // A replaced frame's pooled bytes are overwritten when the new payload fits there.
        if (replaced != nullptr && (replaced->flags & kPooledPayload) != 0 && replaced->payload[4] >= length) {
            // This carries over the old offset; length and head are overwritten below.
            record.payload = replaced->payload;
        } else {
            // The pool's size before it grows is the offset of the new bytes. A 12-byte payload
            // adds 9 bytes here, its first 3 going into the record.
            const auto offset = static_cast<std::uint32_t>(long_payloads_.size());
            std::memcpy(record.payload.data(), &offset, sizeof offset);
            long_payloads_.resize(long_payloads_.size() + length - kPayloadHead);
        }
        // Bytes 0 to 3 hold the offset, byte 4 the length and bytes 5 to 7 the head. The length is
        // also the room a later replacement may count on: once 12 bytes have replaced 64, a
        // payload of 20 takes new pool space.
        record.payload[4] = static_cast<std::uint8_t>(length);
        std::memcpy(record.payload.data() + 5, bytes, kPayloadHead);
        std::memcpy(long_payloads_.data() + pool_offset(record.payload), bytes + kPayloadHead, length - kPayloadHead);
    } else {
        record.payload = frame.payload.inline_bytes();
    }
    if (has_extras(frame)) {
        Extras extras;
        extras.count = frame.count;
        if (frame.error_position) {
            extras.error_position = *frame.error_position;
            extras.present |= kErrorPosition;
        }
        if (frame.nearby_id) {
            extras.nearby_id = *frame.nearby_id;
            extras.present |= kNearbyId;
        }
        if (frame.nearby_delta_us) {
            extras.nearby_delta_us = *frame.nearby_delta_us;
            extras.present |= kNearbyDelta;
        }
        // The old entry is overwritten whole, so none of the replaced frame's rare fields linger.
        if (replaced != nullptr && replaced->extras != kNoExtras) {
            record.extras = replaced->extras;
            extras_[record.extras] = extras;
        } else {
            record.extras = static_cast<std::uint32_t>(extras_.size());
            extras_.push_back(extras);
        }
    }
    return record;
}

// Leaves the column empty until a first host time arrives, then fills it with 0 up to one entry
// per record: if the fourth frame is the first with a time, the column becomes 0, 0, 0 and that
// time. The zeros are not mistaken for times, because readers check kHostTime first. The record at
// `index` must already exist.
void PackedFrames::set_host_time(std::size_t index, const std::optional<std::uint64_t>& host_time_us) {
    if (!host_time_us && host_times_.empty()) return;
    if (host_times_.size() < records_.size()) host_times_.resize(records_.size(), 0);
    host_times_[index] = host_time_us.value_or(0);
}

CanFrame PackedFrames::frame(std::size_t index) const {
    const Record& record = records_[index];
    CanFrame frame;
    frame.id = record.id;
    frame.bus = record.bus;
    frame.timestamp_us = record.timestamp_us;
    frame.dlc = record.dlc;
    const std::uint16_t flags = record.flags;
    frame.is_extended = (flags & kExtended) != 0;
    frame.is_rx = (flags & kRx) != 0;
    frame.is_error = (flags & kError) != 0;
    frame.direction_known = (flags & kDirectionKnown) != 0;
    frame.nearby_is_extended = (flags & kNearbyIsExtended) != 0;
    frame.is_fd = (flags & kFd) != 0;
    frame.is_brs = (flags & kBrs) != 0;
    frame.is_esi = (flags & kEsi) != 0;
    frame.is_remote = (flags & kRemote) != 0;
    if ((flags & kHostTime) != 0) frame.host_time_us = host_times_[index];
    frame.error_kind = record.error_kind;
    if ((flags & kPooledPayload) != 0) {
        // Left uninitialised, since only the first `length` bytes are filled and passed on.
        std::array<std::uint8_t, FramePayload::kMaxLength> bytes;
        const std::size_t length = record.payload[4];
        std::memcpy(bytes.data(), record.payload.data() + 5, kPayloadHead);
        std::memcpy(bytes.data() + kPayloadHead, long_payloads_.data() + pool_offset(record.payload), length - kPayloadHead);
        frame.payload = FramePayload(std::span<const std::uint8_t>(bytes.data(), length));
    } else {
        frame.payload.inline_bytes() = record.payload;
    }
    if (record.extras != kNoExtras) {
        const Extras& extras = extras_[record.extras];
        frame.count = extras.count;
        if ((extras.present & kErrorPosition) != 0) frame.error_position = extras.error_position;
        if ((extras.present & kNearbyId) != 0) frame.nearby_id = extras.nearby_id;
        if ((extras.present & kNearbyDelta) != 0) frame.nearby_delta_us = extras.nearby_delta_us;
    }
    return frame;
}

void PackedFrames::push_back(const CanFrame& frame) {
    records_.push_back(pack(frame, nullptr));
    // Comes after the record is added, as the column is sized by the number of records.
    set_host_time(records_.size() - 1, frame.host_time_us);
}

void PackedFrames::append(std::span<const CanFrame> frames) {
    std::size_t pooled_bytes = 0;
    std::size_t with_extras = 0;
    // Once the column holds entries, each frame pushed gets one, with or without a host time.
    bool host_times = !host_times_.empty();
    for (const CanFrame& frame : frames) {
        if (frame.payload.is_owned()) pooled_bytes += frame.payload.owned_length() - kPayloadHead;
        if (has_extras(frame)) ++with_extras;
        host_times = host_times || frame.host_time_us.has_value();
    }
    make_room(records_, frames.size());
    make_room(long_payloads_, pooled_bytes);
    make_room(extras_, with_extras);
    // The column may be shorter than the records, and the first host time fills the gap: with 100
    // records, an empty column and 50 new frames, room for 150 is made.
    if (host_times) make_room(host_times_, records_.size() + frames.size() - host_times_.size());
    for (const CanFrame& frame : frames) push_back(frame);
}

// Copies the record without unpacking it. Only the pool offset and the extras index are rewritten,
// as they refer to the pools of `from`.
void PackedFrames::push_back_from(const PackedFrames& from, std::size_t index) {
    Record record = from.records_[index];
    if ((record.flags & kPooledPayload) != 0) {
        const std::uint8_t* first = from.long_payloads_.data() + pool_offset(record.payload);
        const auto offset = static_cast<std::uint32_t>(long_payloads_.size());
        long_payloads_.insert(long_payloads_.end(), first, first + (record.payload[4] - kPayloadHead));
        std::memcpy(record.payload.data(), &offset, sizeof offset);
    }
    if (record.extras != kNoExtras) {
        extras_.push_back(from.extras_[record.extras]);
        record.extras = static_cast<std::uint32_t>(extras_.size() - 1);
    }
    records_.push_back(record);
    // Without a host time the column may stay shorter than the records; the next write to it fills
    // the gap.
    if ((record.flags & kHostTime) != 0) set_host_time(records_.size() - 1, from.host_times_[index]);
}

// The frame keeps its index. Pool bytes or an extras entry that the new frame does not use stay
// where they are.
void PackedFrames::replace(std::size_t index, const CanFrame& frame) {
    records_[index] = pack(frame, &records_[index]);
    set_host_time(index, frame.host_time_us);
}

// A count at or above the size changes nothing. The pools are not cut, because a kept frame that
// was once replaced may point past the data of the dropped ones.
void PackedFrames::truncate(std::size_t count) {
    if (count >= records_.size()) return;
    records_.resize(count);
    if (host_times_.size() > count) host_times_.resize(count);
}

// Sizes drop to zero but the capacity stays for reuse, so bytes_held does not fall.
void PackedFrames::clear() noexcept {
    records_.clear();
    long_payloads_.clear();
    host_times_.clear();
    extras_.clear();
}

// Acts only when the spare room exceeds an eighth of the content: with 800 bytes held, a capacity
// of 900 is left alone and 901 is shrunk. Offsets and indexes survive the move, as they count from
// the start of their pool.
void PackedFrames::shrink_side_pools() {
    if (long_payloads_.capacity() > long_payloads_.size() + long_payloads_.size() / 8) long_payloads_.shrink_to_fit();
    if (extras_.capacity() > extras_.size() + extras_.size() / 8) extras_.shrink_to_fit();
}

std::size_t PackedFrames::bytes_held() const noexcept {
    return records_.capacity() * sizeof(Record) + long_payloads_.capacity() + host_times_.capacity() * sizeof(std::uint64_t) +
           extras_.capacity() * sizeof(Extras);
}

}  // namespace narvo
