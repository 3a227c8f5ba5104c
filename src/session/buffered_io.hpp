#pragma once

// Buffered file I/O of the log-session code: a reader with exact and partial
// reads and seeking, and a writer behind a large buffer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_file.hpp"

namespace narvo::log_session_io {

// Text of a read that ended before the wanted number of bytes arrived.
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";

// Sequential reader over one file through a buffer of a chosen size. Reads
// larger than the buffer go straight into the caller's memory.
class FileByteSource {
public:
    // Opens a regular file; anything else (FIFO, device, folder) is refused.
    static std::expected<FileByteSource, std::string> open(const std::filesystem::path& path, std::size_t buffer_size);
    // Reads a file already opened and checked.
    FileByteSource(platform::OpenedFile file, std::size_t buffer_size);
    FileByteSource(FileByteSource&& other) noexcept;
    FileByteSource& operator=(FileByteSource&& other) noexcept;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    ~FileByteSource();

    // Reads until `out` is full or the file ends; returns how many bytes arrived.
    std::expected<std::size_t, std::string> read_up_to(std::span<std::uint8_t> out);
    // Fills `out` completely; a file that ends first gives kShortReadText.
    std::expected<void, std::string> read_exact(std::span<std::uint8_t> out);
    // Moves the read position forward by `count` bytes (may pass the end).
    std::expected<void, std::string> skip(std::uint64_t count);
    std::expected<void, std::string> seek_to(std::uint64_t offset);
    // Offset of the next byte that a read returns.
    [[nodiscard]] std::uint64_t position() const noexcept { return file_offset_ - (end_ - begin_); }
    // The file's size when it was opened.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    // The descriptor read (to tell which file it is).
    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    std::expected<std::size_t, std::string> read_os(std::uint8_t* out, std::size_t count);
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t file_offset_ = 0;  // file offset of buffer_[end_]
    std::uint64_t size_ = 0;
};

// A disk that fills or fails at a chosen byte, for the tests of the writers
// built on this layer: once `bytes_left` more bytes went out through the
// BufferedFileWriters of the process, each write fails with `error_number`
// (the bytes before that one are written, as a disk that fills writes them).
struct WriteFault {
    std::uint64_t bytes_left = 0;
    int error_number = 0;
};
// Arms the fault, or with none takes it away.
void set_write_fault(std::optional<WriteFault> fault);

// Writer over one file created fresh for writing (a file or link already at
// the name is replaced, never followed), behind a buffer.
class BufferedFileWriter {
public:
    static std::expected<BufferedFileWriter, std::string> create(const std::filesystem::path& path, std::size_t buffer_size);
    // The same for the file called name in an opened folder.
    static std::expected<BufferedFileWriter, std::string> create_at(int folder_fd, const std::filesystem::path& name,
                                                                    std::size_t buffer_size);
    BufferedFileWriter(BufferedFileWriter&& other) noexcept;
    BufferedFileWriter& operator=(BufferedFileWriter&& other) noexcept;
    BufferedFileWriter(const BufferedFileWriter&) = delete;
    BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
    ~BufferedFileWriter();

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Hands every buffered byte to the operating system (no forced write to the disk).
    std::expected<void, std::string> flush();
    // Flushes, asks the disk to store the data, and closes the file.
    std::expected<void, std::string> sync_and_close();
    // Closes without flushing what is still buffered.
    void close() noexcept;
    // Bytes the operating system took so far (a failed write counts those it took before failing).
    [[nodiscard]] std::uint64_t written_bytes() const noexcept { return written_; }

private:
    explicit BufferedFileWriter(int fd, std::size_t buffer_size);
    std::expected<void, std::string> write_os(const std::uint8_t* bytes, std::size_t count);
    int fd_ = -1;
    // Not zeroed: only the first used_ bytes are ever read.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// Microseconds since the Unix epoch (0 before it).
std::uint64_t unix_time_us(std::chrono::system_clock::time_point time);

}  // namespace narvo::log_session_io
