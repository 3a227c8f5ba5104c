#include "logfile/blf/reader.hpp"

#include "platform/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace narvo {

namespace {

constexpr std::uint32_t kMaxObjectSize = 64U * 1024 * 1024;
constexpr std::size_t kFilePiece = 1024 * 1024;
constexpr std::size_t kFileRead = 2 * 1024 * 1024;

constexpr std::uint32_t kTypeCanMessage = 1;
constexpr std::uint32_t kTypeLogContainer = 10;
constexpr std::uint32_t kTypeCanErrorExt = 73;
constexpr std::uint32_t kTypeCanMessage2 = 86;
constexpr std::uint32_t kTypeCanFdMessage = 100;
constexpr std::uint32_t kTypeCanFdMessage64 = 101;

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
std::uint64_t get_u64(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

// Scans a buffer for complete objects ("LOBJ", size 16..64 MiB, all bytes
// present), hands each to `on_object` and removes the consumed bytes.
template <typename OnObject>
void scan_blf_objects(std::vector<std::uint8_t>& buffer, bool at_end, OnObject&& on_object) {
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
            keep_from = at_end ? length : signature;
            break;
        }
        const std::uint32_t size = get_u32(base + signature + 8);
        if (size < 16 || size > kMaxObjectSize) {
            position = signature + 1;
            continue;
        }
        if (size > length - signature) {
            if (at_end) {
                position = signature + 1;
                continue;
            }
            keep_from = signature;
            break;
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
    if (header_size < 16 || header_size > object.size()) return std::nullopt;
    const auto body = object.subspan(header_size);
    if (body.size() < smallest_body) return std::nullopt;
    return body;
}

std::uint64_t object_timestamp_us(std::span<const std::uint8_t> object) {
    if (object.size() < 32) return 0;
    const std::uint32_t flags = get_u32(object.data() + 16);
    const std::uint64_t stamp = get_u64(object.data() + 24);
    if (flags == 1) {
        return stamp > std::numeric_limits<std::uint64_t>::max() / 10 ? std::numeric_limits<std::uint64_t>::max()
                                                                       : stamp * 10;
    }
    return stamp / 1000;
}

void set_identifier(BlfFrameRecord& record, std::uint32_t raw) {
    record.id = raw & 0x1FFFFFFF;
    record.is_extended = (raw & 0x80000000U) != 0;
}

std::expected<void, std::string> inflate_container_into(std::span<const std::uint8_t> object,
                                                        std::vector<std::uint8_t>& out) {
    if (object.size() < 6) return std::unexpected(std::string("Invalid BLF container header"));
    const std::size_t header_size = get_u16(object.data() + 4);
    if (header_size < 16) return std::unexpected(std::string("Invalid BLF container header"));
    if (header_size > object.size() || object.size() - header_size < 16) {
        return std::unexpected(std::string("Truncated BLF container"));
    }
    const auto body = object.subspan(header_size);
    const std::uint16_t method = get_u16(body.data());
    const std::uint32_t declared = get_u32(body.data() + 8);
    if (declared > kMaxObjectSize) {
        return std::unexpected(fmt::format("BLF container exceeds the {} MiB safety limit", kMaxObjectSize >> 20));
    }
    const auto payload = body.subspan(16);
    if (method == 0) {
        out.insert(out.end(), payload.begin(), payload.end());
        return {};
    }
    if (method != 2) return std::unexpected(fmt::format("Unsupported BLF compression method: {}", method));

    const std::size_t start = out.size();
    constexpr std::size_t kOutputLimit = std::size_t{kMaxObjectSize} + 1;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::unexpected(std::string("zlib could not be initialised"));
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
            if (produced > kMaxObjectSize) error = "BLF container decompressed beyond the safety limit";
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            error = stream.msg != nullptr ? stream.msg : "corrupt deflate stream";
            break;
        }
        if (stream.avail_out != 0) {
            error = "unexpected end of file";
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

BlfFrameSink::BlfFrameSink(BatchConsumer consumer) : consumer_(std::move(consumer)) { frames_.reserve(kBatchFrames); }

void BlfFrameSink::push(CanFrame&& frame) {
    frames_.emplace_back(std::move(frame));
    if (consumer_ && frames_.size() >= kBatchFrames) {
        consumer_(std::exchange(frames_, {}));
        frames_.reserve(kBatchFrames);
    }
}

std::vector<CanFrame> BlfFrameSink::take_frames() { return std::exchange(frames_, {}); }

void BlfFrameSink::hand_over_rest() {
    if (consumer_ && !frames_.empty()) consumer_(std::exchange(frames_, {}));
}

std::optional<BlfFrameRecord> decode_blf_can_message(std::span<const std::uint8_t> object) {
    const auto body = object_body(object, 16);
    if (!body) return std::nullopt;
    const std::uint8_t* b = body->data();
    BlfFrameRecord record;
    record.timestamp_us = object_timestamp_us(object);
    record.channel = get_u16(b);
    record.is_rx = (b[2] & 0x01) == 0;
    record.is_remote = (b[2] & 0x80) != 0;
    set_identifier(record, get_u32(b + 4));
    record.length = std::min<std::uint8_t>(b[3], 8);
    std::memcpy(record.data.data(), b + 8, record.length);
    return record;
}

std::optional<BlfFrameRecord> decode_blf_can_fd_message(std::span<const std::uint8_t> object) {
    const auto body = object_body(object, 84);
    if (!body) return std::nullopt;
    const std::uint8_t* b = body->data();
    BlfFrameRecord record;
    record.timestamp_us = object_timestamp_us(object);
    record.channel = get_u16(b);
    record.is_rx = (b[2] & 0x01) == 0;
    record.is_remote = (b[2] & 0x80) != 0;
    set_identifier(record, get_u32(b + 4));
    record.is_fd = (b[13] & 0x01) != 0;
    record.is_brs = (b[13] & 0x02) != 0;
    record.is_esi = (b[13] & 0x04) != 0;
    record.length = std::min<std::uint8_t>(b[14], 64);
    std::memcpy(record.data.data(), b + 20, record.length);
    return record;
}

std::optional<BlfFrameRecord> decode_blf_can_fd_message64(std::span<const std::uint8_t> object) {
    const auto head = object_body(object, 40);
    if (!head) return std::nullopt;
    const std::uint8_t* b = head->data();
    // Some writers store fewer data bytes than the valid length they declare;
    // the bytes the object holds are kept, nothing past its end is read.
    const std::uint8_t length =
        static_cast<std::uint8_t>(std::min<std::size_t>({b[2], std::size_t{64}, head->size() - 40}));
    BlfFrameRecord record;
    record.timestamp_us = object_timestamp_us(object);
    record.channel = b[0];
    set_identifier(record, get_u32(b + 4));
    const std::uint32_t flags = get_u32(b + 12);
    record.is_remote = (flags & (1U << 4)) != 0;
    record.is_fd = (flags & (1U << 12)) != 0;
    record.is_brs = (flags & (1U << 13)) != 0;
    record.is_esi = (flags & (1U << 14)) != 0;
    record.is_rx = b[34] == 0;
    record.length = length;
    std::memcpy(record.data.data(), b + 40, length);
    return record;
}

std::optional<BlfFrameRecord> decode_blf_can_error_ext(std::span<const std::uint8_t> object) {
    const auto body = object_body(object, 2);
    if (!body) return std::nullopt;
    BlfFrameRecord record;
    record.timestamp_us = object_timestamp_us(object);
    record.channel = get_u16(body->data());
    record.is_error = true;
    return record;
}

CanFrame blf_record_to_frame(const BlfFrameRecord& record) {
    CanFrame frame = new_can_frame(record.id, std::span(record.data.data(), record.length), record.channel);
    frame.timestamp_us = record.timestamp_us;
    frame.is_extended = record.is_extended;
    frame.is_rx = record.is_rx;
    frame.is_error = record.is_error;
    frame.is_fd = record.is_fd;
    frame.is_brs = record.is_brs;
    frame.is_esi = record.is_esi;
    frame.is_remote = record.is_remote;
    return frame;
}

void dispatch_blf_object(std::uint32_t object_type, std::span<const std::uint8_t> object, BlfReadCounters& counters,
                         BlfFrameSink& sink) {
    std::optional<BlfFrameRecord> record;
    switch (object_type) {
        case kTypeCanMessage:
        case kTypeCanMessage2: record = decode_blf_can_message(object); break;
        case kTypeCanFdMessage: record = decode_blf_can_fd_message(object); break;
        case kTypeCanFdMessage64: record = decode_blf_can_fd_message64(object); break;
        case kTypeCanErrorExt: record = decode_blf_can_error_ext(object); break;
        default: return;
    }
    if (!record) {
        if (counters.skipped != std::numeric_limits<std::uint64_t>::max()) ++counters.skipped;
        return;
    }
    sink.push(blf_record_to_frame(*record));
    if (counters.frames != std::numeric_limits<std::uint64_t>::max()) ++counters.frames;
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_blf_container(std::span<const std::uint8_t> object) {
    std::vector<std::uint8_t> contents;
    if (auto inflated = inflate_container_into(object, contents); !inflated) return std::unexpected(inflated.error());
    return contents;
}

void walk_blf_objects(std::vector<std::uint8_t>& inner, BlfReadCounters& counters, BlfFrameSink& sink, bool at_end) {
    scan_blf_objects(inner, at_end, [&](std::uint32_t type, std::span<const std::uint8_t> object) {
        dispatch_blf_object(type, object, counters, sink);
    });
}

void read_blf_objects(std::vector<std::uint8_t>& outer, BlfReadContext& context, bool at_end) {
    scan_blf_objects(outer, at_end, [&](std::uint32_t type, std::span<const std::uint8_t> object) {
        if (type != kTypeLogContainer) {
            dispatch_blf_object(type, object, context.counters, context.sink);
            return;
        }
        if (!inflate_container_into(object, context.inner)) {
            if (context.counters.skipped != std::numeric_limits<std::uint64_t>::max()) ++context.counters.skipped;
            return;
        }
        walk_blf_objects(context.inner, context.counters, context.sink);
    });
}

std::expected<void, std::string> read_blf_file(const std::filesystem::path& path, BlfReadContext& context) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    std::vector<std::uint8_t> outer;
    outer.reserve(kFileRead);
    std::vector<std::uint8_t> piece(kFileRead);
    std::expected<void, std::string> result;
    while (true) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            result = std::unexpected(platform::os_error_text(errno));
            break;
        }
        if (got == 0) break;
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(got); offset += kFilePiece) {
            const std::size_t count = std::min(kFilePiece, static_cast<std::size_t>(got) - offset);
            outer.insert(outer.end(), piece.begin() + static_cast<std::ptrdiff_t>(offset),
                         piece.begin() + static_cast<std::ptrdiff_t>(offset + count));
            read_blf_objects(outer, context);
        }
    }
    ::close(fd);
    if (!result) return result;
    read_blf_objects(outer, context, true);
    walk_blf_objects(context.inner, context.counters, context.sink, true);
    context.sink.hand_over_rest();
    return {};
}

}  // namespace narvo
