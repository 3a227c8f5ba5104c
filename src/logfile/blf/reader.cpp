#include "logfile/blf/reader.hpp"

#include "logfile/blf/format.hpp"

#include "base/channel.hpp"
#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "can/fd_length.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <thread>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace narvo {

namespace {

constexpr std::size_t kFilePiece = 1024 * 1024;
constexpr std::size_t kFileRead = 2 * 1024 * 1024;

std::uint16_t get_u16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}
std::uint32_t get_u32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}
std::uint32_t get_u32_big_endian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}
std::uint64_t get_u64(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

void count(std::uint64_t& counter, std::uint64_t amount = 1) { counter = saturating_add(counter, amount); }

// Scans a buffer for complete objects ("LOBJ", size 16..64 MiB, all bytes
// present), hands each to `on_object` and removes the consumed bytes. With
// `at_end` set, an object that runs past the end (or whose header does) goes
// to `on_cut` with the bytes present; it returns how many of them it consumed
// (at least 1: the search goes on behind them).
template <typename OnObject, typename OnCut>
void scan_blf_objects(std::vector<std::uint8_t>& buffer, bool at_end, OnObject&& on_object, OnCut&& on_cut) {
    const std::size_t length = buffer.size();
    const std::uint8_t* base = buffer.data();
    std::size_t position = 0;
    std::size_t keep_from = 0;
    while (true) {
        if (length - position < 4) {
            keep_from = at_end ? length : std::max(position, length >= 3 ? length - 3 : 0);
            break;
        }
        // Objects usually follow each other directly; search only when they do not.
        const void* found = std::memcmp(base + position, "LOBJ", 4) == 0
                                ? base + position
                                : ::memmem(base + position, length - position, "LOBJ", 4);
        if (found == nullptr) {
            keep_from = at_end ? length : std::max(position, length - 3);
            break;
        }
        const std::size_t signature = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - base);
        if (length - signature < 16) {
            if (!at_end) {
                keep_from = signature;
                break;
            }
            position = signature + std::max<std::size_t>(1, on_cut(std::span(base + signature, length - signature)));
            continue;
        }
        const std::uint32_t size = get_u32(base + signature + 8);
        if (size < blf::kBaseHeaderSize || size > blf::kMaxObjectSize) {
            position = signature + 1;
            continue;
        }
        if (size > length - signature) {
            if (!at_end) {
                keep_from = signature;
                break;
            }
            position = signature + std::max<std::size_t>(1, on_cut(std::span(base + signature, length - signature)));
            continue;
        }
        on_object(get_u32(base + signature + 12), std::span(base + signature, size));
        position = signature + size;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

// The body of a frame object when its header is sound and the body holds at
// least `smallest_body` bytes.
std::optional<std::span<const std::uint8_t>> object_body(std::span<const std::uint8_t> object, std::size_t smallest_body) {
    if (object.size() < 6) return std::nullopt;
    const std::size_t header_size = get_u16(object.data() + 4);
    if (header_size < blf::kBaseHeaderSize || header_size > object.size()) return std::nullopt;
    const auto body = object.subspan(header_size);
    if (body.size() < smallest_body) return std::nullopt;
    return body;
}

std::uint64_t object_timestamp_us(std::span<const std::uint8_t> object) {
    if (object.size() < blf::kFrameHeaderSize) return 0;
    const std::uint32_t flags = get_u32(object.data() + 16);
    const std::uint64_t stamp = get_u64(object.data() + 24);
    if (flags == 1) {
        return stamp > std::numeric_limits<std::uint64_t>::max() / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                       : stamp * 10;
    }
    // Nanoseconds to the nearest microsecond.
    return stamp / 1000 + (stamp % 1000 >= 500 ? 1 : 0);
}

void set_identifier(LogFrameRecord& record, std::uint32_t raw) {
    record.id = raw & 0x1FFFFFFF;
    record.is_extended = (raw & 0x80000000U) != 0;
}

// How much of a container the file held, when the file ends inside it.
struct CutContainer {
    std::size_t used = 0;     // bytes of the container that its contents came from
    bool complete = false;    // its compressed stream ended: only its size field ran past the end
};

// The check value a compressed container's contents must have, when the
// inflating thread leaves the comparison to the thread that reads them.
struct ContentsCheck {
    std::uint32_t adler = 0;
};

// Whether contents pass their container's check (none for a stored container).
bool contents_pass_check(std::span<const std::uint8_t> contents, const std::optional<ContentsCheck>& check) {
    return !check || ::adler32_z(1, contents.data(), contents.size()) == check->adler;
}

// Appends the contents of a container to `out`. A container cut short by the
// end of the file (`cut` given) gives what its bytes hold: a stored one the
// bytes present, a compressed one what inflates from them. With `deferred`
// given, a compressed stream's check value is not computed here: `deferred`
// receives the value its contents must have, for the caller to compare.
std::expected<void, std::string> inflate_container_into(std::span<const std::uint8_t> object,
                                                        std::vector<std::uint8_t>& out, CutContainer* cut = nullptr,
                                                        std::optional<ContentsCheck>* deferred = nullptr) {
    if (object.size() < 6) return std::unexpected(std::string("Invalid BLF container header"));
    const std::size_t header_size = get_u16(object.data() + 4);
    if (header_size < blf::kBaseHeaderSize) return std::unexpected(std::string("Invalid BLF container header"));
    if (header_size > object.size() || object.size() - header_size < 16) {
        return std::unexpected(std::string("Truncated BLF container"));
    }
    const auto body = object.subspan(header_size);
    const std::uint16_t method = get_u16(body.data());
    const std::uint32_t declared = get_u32(body.data() + 8);
    if (declared > blf::kMaxObjectSize) {
        return std::unexpected(fmt::format("BLF container exceeds the {} MiB safety limit", blf::kMaxObjectSize >> 20));
    }
    const auto payload = body.subspan(16);
    if (method == 0) {
        out.insert(out.end(), payload.begin(), payload.end());
        if (cut != nullptr) cut->used = object.size();
        return {};
    }
    if (method != 2) return std::unexpected(fmt::format("Unsupported BLF compression method: {}", method));

    const std::size_t start = out.size();
    constexpr std::size_t kOutputLimit = std::size_t{blf::kMaxObjectSize} + 1;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::unexpected(std::string("zlib could not be initialised"));
    if (deferred != nullptr) (void)inflateValidate(&stream, 0);
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    std::size_t produced = 0;
    out.resize(start + std::min<std::size_t>(std::max<std::size_t>(declared, 4096), kOutputLimit));
    std::string error;
    while (true) {
        const std::size_t room = out.size() - start - produced;
        stream.next_out = out.data() + start + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) {
            if (produced > blf::kMaxObjectSize) error = "BLF container decompressed beyond the safety limit";
            // The stream ends with its check value, four bytes in network order.
            if (deferred != nullptr) *deferred = ContentsCheck{get_u32_big_endian(stream.next_in - 4)};
            if (cut != nullptr) *cut = {object.size() - stream.avail_in, true};
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            error = stream.msg != nullptr ? stream.msg : "corrupt deflate stream";
            break;
        }
        if (stream.avail_out != 0) {
            if (cut == nullptr) error = "unexpected end of file";
            else cut->used = object.size();
            break;
        }
        if (produced >= kOutputLimit) {
            error = "BLF container decompressed beyond the safety limit";
            break;
        }
        out.resize(start + std::min(produced * 2, kOutputLimit));
    }
    out.resize(start + produced);
    inflateEnd(&stream);
    if (!error.empty()) {
        out.resize(start);
        return std::unexpected(std::move(error));
    }
    return {};
}

}  // namespace

BlfFrameSink::BlfFrameSink(BatchConsumer consumer, BufferSource next_buffer)
    : consumer_(std::move(consumer)), next_buffer_(std::move(next_buffer)), frames_(empty_batch()) {}

std::vector<CanFrame> BlfFrameSink::empty_batch() const {
    std::vector<CanFrame> batch = next_buffer_ ? next_buffer_() : std::vector<CanFrame>();
    batch.clear();
    batch.reserve(kBatchFrames);
    return batch;
}

void BlfFrameSink::push(const LogFrameRecord& record) {
    // The frame is built straight in the list's memory (the conversion's
    // result initialises the new element), not built aside and moved in.
    struct FrameOf {
        const LogFrameRecord& record;
        operator CanFrame() const { return log_record_to_frame(record); }
    };
    frames_.emplace_back(FrameOf{record});
    if (consumer_ && frames_.size() >= kBatchFrames) {
        // A batch the consumer leaves is freed before the next list is made: its memory serves again.
        consumer_(std::exchange(frames_, {}));
        frames_ = empty_batch();
    }
}

std::vector<CanFrame> BlfFrameSink::take_frames() { return std::exchange(frames_, {}); }

void BlfFrameSink::hand_over_rest() {
    if (consumer_ && !frames_.empty()) consumer_(std::exchange(frames_, {}));
}

namespace {

// A remote frame holds no data; its dlc is the length its code asks for.
void make_remote(LogFrameRecord& record, std::uint8_t code) {
    record.is_remote = true;
    record.length = 0;
    record.dlc = static_cast<std::uint8_t>(record.is_fd ? can_fd_length_for_code(code) : std::min<std::uint8_t>(code, 8));
}

void take_data(LogFrameRecord& record, const std::uint8_t* bytes, std::size_t length) {
    record.length = static_cast<std::uint8_t>(length);
    record.dlc = record.length;
    std::memcpy(record.data.data(), bytes, length);
}

void start_record(LogFrameRecord& record, std::span<const std::uint8_t> object, std::int32_t channel) {
    record.timestamp_us = object_timestamp_us(object);
    record.channel = channel;
}

void start_error_record(LogFrameRecord& record, std::span<const std::uint8_t> object, std::int32_t channel) {
    start_record(record, object, channel);
    record.is_error = true;
}

}  // namespace

bool decode_blf_can_message(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    const auto body = object_body(object, 16);
    if (!body) return false;
    const std::uint8_t* b = body->data();
    start_record(record, object, get_u16(b));
    record.is_rx = (b[2] & 0x01) == 0;
    set_identifier(record, get_u32(b + 4));
    if ((b[2] & 0x80) != 0) {
        make_remote(record, b[3]);
    } else {
        take_data(record, b + 8, std::min<std::uint8_t>(b[3], 8));
    }
    return true;
}

bool decode_blf_can_fd_message(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    const auto body = object_body(object, 84);
    if (!body) return false;
    const std::uint8_t* b = body->data();
    start_record(record, object, get_u16(b));
    record.is_rx = (b[2] & 0x01) == 0;
    set_identifier(record, get_u32(b + 4));
    record.is_fd = (b[13] & 0x01) != 0;
    record.is_brs = (b[13] & 0x02) != 0;
    record.is_esi = (b[13] & 0x04) != 0;
    if ((b[2] & 0x80) != 0) {
        make_remote(record, b[3]);
    } else {
        take_data(record, b + 20, std::min<std::uint8_t>(b[14], 64));
    }
    return true;
}

bool decode_blf_can_fd_message64(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    const auto head = object_body(object, 40);
    if (!head) return false;
    const std::uint8_t* b = head->data();
    start_record(record, object, b[0]);
    set_identifier(record, get_u32(b + 4));
    const std::uint32_t flags = get_u32(b + 12);
    record.is_fd = (flags & (1U << 12)) != 0;
    record.is_brs = (flags & (1U << 13)) != 0;
    record.is_esi = (flags & (1U << 14)) != 0;
    record.is_rx = b[34] == 0;
    if ((flags & (1U << 4)) != 0) {
        make_remote(record, b[1]);
        return true;
    }
    // Some writers store fewer data bytes than the valid length they declare;
    // the bytes the object holds are kept, nothing past its end is read.
    take_data(record, b + 40, std::min<std::size_t>({b[2], std::size_t{64}, head->size() - 40}));
    return true;
}

bool decode_blf_can_error(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    // Body: u16 channel, u16 length, u32 reserved.
    const auto body = object_body(object, 2);
    if (!body) return false;
    start_error_record(record, object, get_u16(body->data()));
    return true;
}

bool decode_blf_can_error_ext(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    // Body: u16 channel, u16 length, u32 flags, u8 ecc, u8 position, u8 dlc,
    // u8 reserved, u32 frame length, u32 identifier, u16 extended flags, u16
    // reserved, then the data (8 bytes, 64 in the CAN FD form). A body too
    // short for the fields still gives the error frame of its channel.
    const auto body = object_body(object, 2);
    if (!body) return false;
    const std::uint8_t* b = body->data();
    start_error_record(record, object, get_u16(b));
    if (body->size() < 24) return true;
    apply_can_error_code(record, get_u32(b + 4), b[8], get_u16(b + 20));
    set_identifier(record, get_u32(b + 16));
    take_data(record, b + 24, std::min(can_fd_length_for_code(b[10] & 0x0F), body->size() - 24));
    return true;
}

bool decode_blf_can_fd_error64(std::span<const std::uint8_t> object, LogFrameRecord& record) {
    // Body: u8 channel, u8 dlc, u8 valid data bytes, u8 ecc, u16 flags, u16
    // extended error code, u16 FD flags, u8 extension offset, u8 reserved, u32
    // identifier, six u32 timing fields and the CRC, u16 error position (a bit
    // offset, for which a frame has no field), u16 reserved, then the data.
    const auto body = object_body(object, 44);
    if (!body) return false;
    const std::uint8_t* b = body->data();
    start_error_record(record, object, b[0]);
    apply_can_error_code(record, get_u16(b + 4), b[3], get_u16(b + 6));
    const std::uint16_t fd_flags = get_u16(b + 8);
    record.is_esi = (fd_flags & (1U << 5)) != 0;
    record.is_brs = (fd_flags & (1U << 6)) != 0;
    record.is_fd = (fd_flags & (1U << 7)) != 0;
    set_identifier(record, get_u32(b + 12));
    take_data(record, b + 44, std::min<std::size_t>({b[2], std::size_t{64}, body->size() - 44}));
    return true;
}

void dispatch_blf_object(std::uint32_t object_type, std::span<const std::uint8_t> object, BlfReadCounters& counters,
                         BlfFrameSink& sink) {
    // Decoded in place: a record copied whole right after its fields were
    // written costs the processor more than the decoding itself.
    LogFrameRecord record;
    bool decoded = false;
    switch (object_type) {
        case blf::kCanMessage:
        case blf::kCanMessage2: decoded = decode_blf_can_message(object, record); break;
        case blf::kCanFdMessage: decoded = decode_blf_can_fd_message(object, record); break;
        case blf::kCanFdMessage64: decoded = decode_blf_can_fd_message64(object, record); break;
        case blf::kCanError: decoded = decode_blf_can_error(object, record); break;
        case blf::kCanErrorExt: decoded = decode_blf_can_error_ext(object, record); break;
        case blf::kCanFdError64: decoded = decode_blf_can_fd_error64(object, record); break;
        default: return;
    }
    if (!decoded) {
        count(counters.skipped);
        return;
    }
    sink.push(record);
    count(counters.frames);
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_blf_container(std::span<const std::uint8_t> object) {
    std::vector<std::uint8_t> contents;
    if (auto inflated = inflate_container_into(object, contents); !inflated) return std::unexpected(inflated.error());
    return contents;
}

namespace {

void count_cut_object(BlfReadCounters& counters) {
    count(counters.cut_objects);
    count(counters.skipped);
}

// An object waiting in the inner stream for the rest of its bytes loses them
// when the container that held them cannot be read.
void drop_waiting_object(BlfReadContext& context) {
    if (context.inner.size() >= 4 && std::memcmp(context.inner.data(), "LOBJ", 4) == 0) {
        count_cut_object(context.counters);
    }
    context.inner.clear();
}

// What the file's own stream gives the inner stream and the counters, one
// step at a time in file order: the file is read and its containers inflated
// on one thread while the steps before them are decoded on another.
struct OuterStep {
    enum class Kind : std::uint8_t {
        Contents,          // `bytes`: a container's contents, to be compared with `check`; `amount`: bytes of it the file lacks
        Objects,           // `bytes`: whole objects that stand outside containers
        DamagedContainer,  // a container that cannot be read
        CutObject,         // an object cut short
        UnreadBytes,       // `amount`: bytes of a container the file ends inside, none of them inflated
        PieceRead,         // `amount`: bytes of the file read so far
        End,               // the file read to its end, or `error` / `exception`
    };
    static OuterStep of(Kind kind, std::vector<std::uint8_t> bytes = {}, std::uint64_t amount = 0) {
        OuterStep step;
        step.kind = kind;
        step.bytes = std::move(bytes);
        step.amount = amount;
        return step;
    }

    Kind kind = Kind::End;
    std::vector<std::uint8_t> bytes;
    std::uint64_t amount = 0;
    std::optional<ContentsCheck> check;
    std::string error;
    std::exception_ptr exception;
};

// Takes a step; false when nobody takes steps any more.
using OuterStepSink = std::function<bool(OuterStep&&)>;
// A byte list to fill (its room reused), empty when none is spare.
using SpareBytes = std::function<std::vector<std::uint8_t>()>;

// Scans the file's own stream into steps: inflates its containers and gathers
// the objects that stand outside them.
class OuterStage {
public:
    explicit OuterStage(OuterStepSink sink, SpareBytes spare_source = {})
        : sink_(std::move(sink)), spare_source_(std::move(spare_source)) {}

    // Consumes every complete object of the raw byte stream (at the end of the
    // file with `at_end` set), as read_blf_objects describes. False once the
    // sink refused a step: nothing more is inflated.
    bool scan(std::vector<std::uint8_t>& outer, bool at_end) {
        scan_blf_objects(
            outer, at_end,
            [&](std::uint32_t type, std::span<const std::uint8_t> object) {
                if (stopped_) return;
                if (type != blf::kLogContainer) {
                    if (objects_.empty()) objects_ = spare_bytes();
                    objects_.insert(objects_.end(), object.begin(), object.end());
                    return;
                }
                // The check value is compared where the contents are decoded,
                // off the thread that inflates.
                std::vector<std::uint8_t> contents = spare_bytes();
                std::optional<ContentsCheck> check;
                if (!inflate_container_into(object, contents, nullptr, &check)) {
                    spare_ = std::move(contents);
                    emit(OuterStep::of(OuterStep::Kind::DamagedContainer));
                    return;
                }
                OuterStep step = OuterStep::of(OuterStep::Kind::Contents, std::move(contents));
                step.check = check;
                emit(std::move(step));
            },
            [&](std::span<const std::uint8_t> present) -> std::size_t {
                if (stopped_) return present.size();
                // Only containers stand in the file's own stream; a header cut
                // before its type is taken for one.
                const bool size_fits = present.size() >= 12 && get_u32(present.data() + 8) > present.size() &&
                                       get_u32(present.data() + 8) <= blf::kMaxObjectSize;
                const bool container = present.size() < 16 || get_u32(present.data() + 12) == blf::kLogContainer;
                if (size_fits && container) return read_cut_container(present);
                emit(OuterStep::of(OuterStep::Kind::CutObject));
                return 1;
            });
        flush_objects();
        return !stopped_;
    }

    // Hands the bytes read so far on (after the steps of those bytes).
    bool piece_read(std::uint64_t bytes_read) {
        emit(OuterStep::of(OuterStep::Kind::PieceRead, {}, bytes_read));
        return !stopped_;
    }

private:
    std::vector<std::uint8_t> spare_bytes() {
        std::vector<std::uint8_t> bytes = spare_.capacity() != 0 || !spare_source_ ? std::exchange(spare_, {}) : spare_source_();
        bytes.clear();
        return bytes;
    }

    void flush_objects() {
        if (!objects_.empty() && !stopped_) {
            stopped_ = !sink_(OuterStep::of(OuterStep::Kind::Objects, std::exchange(objects_, {})));
        }
    }

    // Objects outside containers go on before the step that follows them.
    void emit(OuterStep&& step) {
        flush_objects();
        if (!stopped_) stopped_ = !sink_(std::move(step));
    }

    // The container the file ends inside (`present` holds at least its size
    // field): inflated as far as its bytes go, the bytes it lacks counted as
    // unread. Returns how many of the present bytes it consumed. A compressed
    // stream that ends inside the bytes present was whole: only its size field
    // ran past the end, and the search goes on behind the stream.
    std::size_t read_cut_container(std::span<const std::uint8_t> present) {
        const std::uint32_t size = get_u32(present.data() + 8);
        if (present.size() < 32) {
            emit(OuterStep::of(OuterStep::Kind::UnreadBytes, {}, size - present.size()));
            return present.size();
        }
        CutContainer cut;
        std::vector<std::uint8_t> contents = spare_bytes();
        if (!inflate_container_into(present, contents, &cut)) {
            spare_ = std::move(contents);
            emit(OuterStep::of(OuterStep::Kind::DamagedContainer));
            return 1;
        }
        emit(OuterStep::of(OuterStep::Kind::Contents, std::move(contents), cut.complete ? 0 : size - present.size()));
        return cut.used;
    }

    OuterStepSink sink_;
    SpareBytes spare_source_;
    std::vector<std::uint8_t> spare_;
    std::vector<std::uint8_t> objects_;
    bool stopped_ = false;
};

// What a step does to the inner stream, the counters and the sink.
void apply_outer_step(OuterStep& step, BlfReadContext& context) {
    if (step.kind == OuterStep::Kind::Contents && !contents_pass_check(step.bytes, step.check)) {
        step.kind = OuterStep::Kind::DamagedContainer;
    }
    switch (step.kind) {
        case OuterStep::Kind::Contents:
            context.inner.insert(context.inner.end(), step.bytes.begin(), step.bytes.end());
            count(context.counters.unread_bytes, step.amount);
            walk_blf_objects(context.inner, context.counters, context.sink);
            break;
        case OuterStep::Kind::Objects: walk_blf_objects(step.bytes, context.counters, context.sink); break;
        case OuterStep::Kind::DamagedContainer:
            count(context.counters.damaged_containers);
            count(context.counters.skipped);
            drop_waiting_object(context);
            break;
        case OuterStep::Kind::CutObject: count_cut_object(context.counters); break;
        case OuterStep::Kind::UnreadBytes: count(context.counters.unread_bytes, step.amount); break;
        case OuterStep::Kind::PieceRead:
        case OuterStep::Kind::End: break;
    }
}

}  // namespace

void walk_blf_objects(std::vector<std::uint8_t>& inner, BlfReadCounters& counters, BlfFrameSink& sink, bool at_end) {
    scan_blf_objects(
        inner, at_end,
        [&](std::uint32_t type, std::span<const std::uint8_t> object) { dispatch_blf_object(type, object, counters, sink); },
        [&](std::span<const std::uint8_t>) {
            count_cut_object(counters);
            return std::size_t{1};
        });
}

void read_blf_objects(std::vector<std::uint8_t>& outer, BlfReadContext& context, bool at_end) {
    OuterStage stage(
        [&](OuterStep&& step) {
            apply_outer_step(step, context);
            return true;
        });
    stage.scan(outer, at_end);
}

std::vector<std::string> blf_read_warnings(const BlfReadCounters& counters) {
    std::vector<std::string> warnings;
    if (counters.unread_bytes > 0) {
        warnings.push_back(fmt::format("Log file ends inside a compressed container: {} bytes unread", counters.unread_bytes));
    }
    if (counters.skipped > 0) {
        warnings.push_back(fmt::format(
            "Skipped {} BLF objects that could not be read ({} damaged containers, {} objects cut short)",
            counters.skipped, counters.damaged_containers, counters.cut_objects));
    }
    return warnings;
}

namespace {

// Steps queued between the thread that reads and inflates and the one that
// decodes: with the one the reading thread holds while it waits, at most this
// many plus one containers are inflated ahead of the one being decoded. About
// a megabyte of contents lets either thread run on through a short stall of
// the other instead of waiting for it container by container.
constexpr std::size_t kStepsAhead = 8;
// Byte lists up to this size go back to the reading thread to be filled again.
constexpr std::size_t kLargestSpareBytes = 1024 * 1024;

enum class OuterEnd { EndOfFile, Stopped };

// Reads the file into the stage piece by piece, then scans what is left as
// the end of the file. Stops when the stage does (its sink refused a step).
std::expected<OuterEnd, std::string> read_outer_stream(int fd, const std::filesystem::path& path, OuterStage& stage,
                                                       bool report_pieces) {
    std::vector<std::uint8_t> outer;
    outer.reserve(kFileRead);
    std::vector<std::uint8_t> piece(kFileRead);
    std::uint64_t bytes_read = 0;
    while (true) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::file_error_text("read", path, errno));
        }
        if (got == 0) break;
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(got); offset += kFilePiece) {
            const std::size_t count = std::min(kFilePiece, static_cast<std::size_t>(got) - offset);
            outer.insert(outer.end(), piece.begin() + static_cast<std::ptrdiff_t>(offset),
                         piece.begin() + static_cast<std::ptrdiff_t>(offset + count));
            if (!stage.scan(outer, false)) return OuterEnd::Stopped;
            bytes_read += count;
            if (report_pieces && !stage.piece_read(bytes_read)) return OuterEnd::Stopped;
        }
    }
    return stage.scan(outer, true) ? OuterEnd::EndOfFile : OuterEnd::Stopped;
}

// The frames left in the inner stream once the file has ended, handed over.
void finish_blf_read(BlfReadContext& context) {
    walk_blf_objects(context.inner, context.counters, context.sink, true);
    context.sink.hand_over_rest();
}

// The whole read on the caller's thread (when no second thread can be started).
std::expected<void, std::string> read_blf_file_here(int fd, const std::filesystem::path& path, BlfReadContext& context,
                                                    const std::function<bool(std::uint64_t)>& keep_reading) {
    OuterStage stage([&](OuterStep&& step) {
        if (step.kind == OuterStep::Kind::PieceRead) return keep_reading(step.amount);
        apply_outer_step(step, context);
        return true;
    });
    const auto end = read_outer_stream(fd, path, stage, static_cast<bool>(keep_reading));
    if (!end) return std::unexpected(end.error());
    if (*end == OuterEnd::EndOfFile) finish_blf_read(context);
    return {};
}

// The reading thread's end of a read: closing the step channel stops it (a
// step it sends is refused), then it is joined, on every way out of the read.
class ReadAheadThread {
public:
    ReadAheadThread(Receiver<OuterStep>& steps, std::thread thread) : steps_(steps), thread_(std::move(thread)) {}
    ReadAheadThread(const ReadAheadThread&) = delete;
    ReadAheadThread& operator=(const ReadAheadThread&) = delete;
    ~ReadAheadThread() {
        steps_.close();
        thread_.join();
    }

private:
    Receiver<OuterStep>& steps_;
    std::thread thread_;
};

}  // namespace

std::expected<void, std::string> read_blf_file(const std::filesystem::path& path, BlfReadContext& context,
                                               const std::function<bool(std::uint64_t bytes_read)>& keep_reading) {
    const auto file = platform::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    const int fd = file->fd.get();
    auto steps = bounded_channel<OuterStep>(kStepsAhead);
    auto spares = unbounded_channel<std::vector<std::uint8_t>>();
    // The file is read and its containers inflated on a second thread; the
    // steps are decoded, and the caller's sink and keep_reading called, here.
    auto thread = start_thread("a BLF read-ahead thread", [&path, fd, report_pieces = static_cast<bool>(keep_reading),
                                                           sender = std::move(steps.first),
                                                           spare_source = std::move(spares.second)]() mutable {
        OuterStep end;
        try {
            OuterStage stage([&](OuterStep&& step) { return sender.send(std::move(step)); },
                             [&] { return spare_source.try_recv().value_or(std::vector<std::uint8_t>()); });
            const auto read = read_outer_stream(fd, path, stage, report_pieces);
            if (read && *read == OuterEnd::Stopped) return;
            if (!read) end.error = read.error();
        } catch (...) {
            end.exception = std::current_exception();
        }
        (void)sender.send(std::move(end));
    });
    if (!thread) return read_blf_file_here(fd, path, context, keep_reading);
    const ReadAheadThread reading(steps.second, std::move(*thread));
    while (auto step = steps.second.recv()) {
        switch (step->kind) {
            case OuterStep::Kind::PieceRead:
                if (!keep_reading(step->amount)) return {};
                break;
            case OuterStep::Kind::End:
                if (step->exception) std::rethrow_exception(step->exception);
                if (!step->error.empty()) return std::unexpected(std::move(step->error));
                finish_blf_read(context);
                return {};
            default:
                apply_outer_step(*step, context);
                if (step->bytes.capacity() != 0 && step->bytes.capacity() <= kLargestSpareBytes) {
                    (void)spares.first.send(std::move(step->bytes));
                }
                break;
        }
    }
    return {};
}

}  // namespace narvo
