/*
 * Stores and reads back the XCP frames that arrive after logging has stopped. The append side
 * encodes all frames into one memory buffer, puts the magic in front when the file is empty, and
 * writes the buffer to the end of the file. The read side checks the magic, then takes
 * length-prefixed records until the data ends. A record cut short at the end closes the list
 * quietly, while a wrong magic or an impossible length is an error.
 */
#include "session/post_logging_xcp.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"
#include "platform/os_error.hpp"

namespace narvo {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

}  // namespace

void append_post_logging_xcp_record(std::vector<std::uint8_t>& out, const CanFrame& frame) {
    // The length is known only after encoding, so four bytes are reserved and filled in later. The
    // place is kept as an index because growing the vector may move its storage.
    const std::size_t length_at = out.size();
    out.resize(length_at + 4);
    append_frame_record(out, frame);
    const auto length = static_cast<std::uint32_t>(out.size() - length_at - 4);
    // Low byte first whatever the host's byte order: a 24-byte record gets the prefix 18 00 00 00
    // in hex.
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    std::memcpy(out.data() + length_at, bytes.data(), bytes.size());
}

std::expected<std::vector<CanFrame>, std::string> read_post_logging_xcp_frames(const std::filesystem::path& session_folder) {
    const std::filesystem::path path = session_folder / kPostLoggingXcpFileName;
    auto source = log_session_io::FileByteSource::open(path, kReadBuffer);
    if (!source) {
        std::error_code error;
        // A lookup that itself fails does not count as a missing file; the open error is reported
        // instead.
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
        // Must come before the body is read: the length is taken from the file and sizes a view
        // into the fixed record buffer.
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

std::expected<void, std::string> append_post_logging_xcp_file(const std::filesystem::path& session_folder,
                                                              std::span<const CanFrame> frames) {
    const std::filesystem::path path = session_folder / kPostLoggingXcpFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(fmt::format("{} is not a regular file", path.string()));
    }
    std::vector<std::uint8_t> bytes;
    if (info.st_size == 0) bytes.insert(bytes.end(), kPostLoggingXcpMagic.begin(), kPostLoggingXcpMagic.end());
    for (const CanFrame& frame : frames) append_post_logging_xcp_record(bytes, frame);
    constexpr std::size_t kBufferBytes = 8192;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so done moves by what was taken. Full writes
        // send 20000 bytes as 8192, 8192 and 3616.
        const ssize_t n = ::write(fd, bytes.data() + done, std::min(kBufferBytes, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close can change it; a write that returns zero sets none, so
            // EIO stands in.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(fmt::format("{}: {}", path.string(), platform::os_error_text(code)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), platform::os_error_text(errno)));
    return {};
}

}  // namespace narvo
