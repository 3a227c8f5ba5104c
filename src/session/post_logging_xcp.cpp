#include "session/post_logging_xcp.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"

namespace narvo {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

}  // namespace

void append_post_logging_xcp_record(std::vector<std::uint8_t>& out, const CanFrame& frame) {
    const std::size_t length_at = out.size();
    out.resize(length_at + 4);
    append_frame_record(out, frame);
    const auto length = static_cast<std::uint32_t>(out.size() - length_at - 4);
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    std::memcpy(out.data() + length_at, bytes.data(), bytes.size());
}

std::expected<std::vector<CanFrame>, std::string> read_post_logging_xcp_frames(const std::filesystem::path& session_folder) {
    const std::filesystem::path path = session_folder / kPostLoggingXcpFileName;
    auto source = log_session_io::FileByteSource::open(path, kReadBuffer);
    if (!source) {
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) return std::vector<CanFrame>{};
        return std::unexpected(source.error());
    }
    std::array<std::uint8_t, 8> magic{};
    if (auto read = source->read_exact(magic); !read) return std::unexpected(read.error());
    if (std::string_view(reinterpret_cast<const char*>(magic.data()), magic.size()) != kPostLoggingXcpMagic) {
        return std::unexpected(fmt::format("Invalid post-logging XCP data: {}", path.string()));
    }

    std::vector<CanFrame> frames;
    std::array<std::uint8_t, kMaxRecordSize> record{};
    for (;;) {
        std::array<std::uint8_t, 4> length_bytes{};
        auto read = source->read_up_to(length_bytes);
        if (!read) return std::unexpected(read.error());
        if (*read < length_bytes.size()) break;
        const std::uint32_t length = std::uint32_t(length_bytes[0]) | std::uint32_t(length_bytes[1]) << 8 |
                                     std::uint32_t(length_bytes[2]) << 16 | std::uint32_t(length_bytes[3]) << 24;
        if (length < kV2RecordHeadSize || length > kMaxRecordSize) {
            return std::unexpected(fmt::format("Invalid post-logging XCP record length {}: {}", length, path.string()));
        }
        const std::span<std::uint8_t> body(record.data(), length);
        auto body_read = source->read_up_to(body);
        if (!body_read) return std::unexpected(body_read.error());
        if (*body_read < length) break;
        ByteCursor cursor(body);
        auto frame = read_v2_frame_record(cursor);
        if (!frame) return std::unexpected(frame.error());
        frames.push_back(std::move(*frame));
    }
    return frames;
}

}  // namespace narvo
