/*
 * Reads and writes files through raw descriptors with a buffer in between, and returns failures as
 * text. On the reading side read_up_to empties the buffer before it asks the system for more, and
 * read_exact builds on it; file_offset_ runs ahead of the caller by the bytes still unread. On the
 * writing side write collects bytes and flush passes them to write_os, which counts what the
 * system took and is where an armed fault cuts in. A writer has to end with flush or
 * sync_and_close, since close and the destructor drop what is still buffered.
 */
#include "session/buffered_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace narvo::log_session_io {

namespace {

// Has to run right after the failed call, before another one such as close can change errno.
std::string last_error() { return platform::os_error_text(errno); }

// Lets writes skip the mutex while no fault is armed; write_fault itself is touched only under the
// mutex.
std::atomic<bool> write_fault_armed{false};
std::mutex write_fault_mutex;
WriteFault write_fault;

// How many of `count` bytes the armed fault lets through, and the error
// number of the write that fails after them (0 when none fails).
std::pair<std::size_t, int> bytes_the_fault_allows(std::size_t count) {
    if (!write_fault_armed.load(std::memory_order_acquire)) return {count, 0};
    std::lock_guard lock(write_fault_mutex);
    // Asked again under the lock, as the fault may have been taken away since the first look.
    if (!write_fault_armed.load(std::memory_order_relaxed)) return {count, 0};
    const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(count, write_fault.bytes_left));
    // The budget is shared by all writers. With 10 bytes left, a write of 10 succeeds, while a
    // write of 16 lets 10 through and then fails; the one after that gets 0 and fails at once.
    write_fault.bytes_left -= allowed;
    return {allowed, allowed < count ? write_fault.error_number : 0};
}

}  // namespace

void set_write_fault(std::optional<WriteFault> fault) {
    std::lock_guard lock(write_fault_mutex);
    write_fault = fault.value_or(WriteFault{});
    write_fault_armed.store(fault.has_value(), std::memory_order_release);
}

// ---------------------------------------------------------------- reader

std::expected<FileByteSource, std::string> FileByteSource::open(const std::filesystem::path& path, std::size_t buffer_size) {
    auto file = platform::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    return FileByteSource(std::move(*file), buffer_size);
}

// Takes over the descriptor, which must stand at the start of the file because file_offset_ begins
// at 0. A buffer size of 0 becomes 1, and with 1 each read goes straight to the caller's memory.
FileByteSource::FileByteSource(platform::OpenedFile file, std::size_t buffer_size)
    : fd_(file.fd.release()), buffer_(buffer_size == 0 ? 1 : buffer_size), size_(file.size) {}

// The -1 keeps the other object's destructor from closing the descriptor. Its buffer positions are
// not reset, so it may only be destroyed or assigned to afterwards.
FileByteSource::FileByteSource(FileByteSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      file_offset_(other.file_offset_),
      size_(other.size_) {}

FileByteSource& FileByteSource::operator=(FileByteSource&& other) noexcept {
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        begin_ = other.begin_;
        end_ = other.end_;
        file_offset_ = other.file_offset_;
        size_ = other.size_;
    }
    return *this;
}

FileByteSource::~FileByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

// One successful read, which may bring fewer bytes than asked for; 0 means the end of the file. A
// read interrupted by a signal is repeated. file_offset_ moves with the descriptor's own offset,
// which position() relies on.
std::expected<std::size_t, std::string> FileByteSource::read_os(std::uint8_t* out, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, out, count);
        if (n >= 0) {
            file_offset_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

// With a 4096-byte buffer holding 100 unread bytes, a request for 5000 copies the 100 and reads
// the other 4900 directly; a request for 300 copies the 100, refills the buffer and copies 200
// more. After an error the position may already have passed bytes copied into `out`.
std::expected<std::size_t, std::string> FileByteSource::read_up_to(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (begin_ < end_) {
            const std::size_t n = std::min(end_ - begin_, out.size() - done);
            std::memcpy(out.data() + done, buffer_.data() + begin_, n);
            begin_ += n;
            done += n;
            continue;
        }
        const std::size_t wanted = out.size() - done;
        // The buffer is used up at this point, so a direct read cannot overtake bytes still
        // waiting in it.
        if (wanted >= buffer_.size()) {
            auto n = read_os(out.data() + done, wanted);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            done += *n;
        } else {
            begin_ = end_ = 0;
            auto n = read_os(buffer_.data(), buffer_.size());
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            end_ = *n;
        }
    }
    return done;
}

std::expected<void, std::string> FileByteSource::read_exact(std::span<std::uint8_t> out) {
    auto n = read_up_to(out);
    if (!n) return std::unexpected(n.error());
    if (*n < out.size()) return std::unexpected(std::string(kShortReadText));
    return {};
}

std::expected<void, std::string> FileByteSource::skip(std::uint64_t count) {
    const std::uint64_t buffered = end_ - begin_;
    if (count <= buffered) {
        begin_ += static_cast<std::size_t>(count);
        return {};
    }
    // Counts from position(), not file_offset_, which includes unread bytes. At file_offset_ 4096
    // with 96 unread the position is 4000: skipping 50 stays in the buffer, skipping 200 seeks to
    // 4200.
    return seek_to(position() + count);
}

std::expected<void, std::string> FileByteSource::seek_to(std::uint64_t offset) {
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (result < 0) return std::unexpected(last_error());
    // Dropped only once the seek has succeeded, so a failed one leaves buffer and position as they
    // were. A target inside the buffer is read from the file again too.
    begin_ = end_ = 0;
    file_offset_ = static_cast<std::uint64_t>(result);
    return {};
}

// ---------------------------------------------------------------- writer

BufferedFileWriter::BufferedFileWriter(int fd, std::size_t buffer_size)
    : fd_(fd),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size == 0 ? 1 : buffer_size)),
      capacity_(buffer_size == 0 ? 1 : buffer_size) {}

std::expected<BufferedFileWriter, std::string> BufferedFileWriter::create(const std::filesystem::path& path,
                                                                          std::size_t buffer_size) {
    // AT_FDCWD makes a relative path count from the working directory.
    return create_at(AT_FDCWD, path, buffer_size);
}

std::expected<BufferedFileWriter, std::string> BufferedFileWriter::create_at(int folder_fd, const std::filesystem::path& name,
                                                                             std::size_t buffer_size) {
    // A file already at the name is replaced, never written through: a link
    // planted there is removed, not followed.
    auto fd = platform::create_replacement_temp(folder_fd, name, 0644);
    if (!fd) return std::unexpected(platform::os_error_text(fd.error().error));
    return BufferedFileWriter(fd->release(), buffer_size);
}

// The writer moved from is left with capacity 0 and descriptor -1: a later non-empty write
// bypasses the null buffer and goes to write_os instead.
BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      written_(std::exchange(other.written_, 0)) {}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
    if (this != &other) {
        // Bytes still buffered in the target are dropped here, not flushed.
        close();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        written_ = std::exchange(other.written_, 0);
    }
    return *this;
}

BufferedFileWriter::~BufferedFileWriter() { close(); }

// Can be called repeatedly, as the descriptor is forgotten after the first time. written_ stays
// readable.
void BufferedFileWriter::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    used_ = 0;
}

// Repeats until the system has taken all the allowed bytes, since one write may take only part.
// written_ grows with each part, so that flush can tell after a failure how far it got.
std::expected<void, std::string> BufferedFileWriter::write_os(const std::uint8_t* bytes, std::size_t count) {
    const auto [allowed, fault] = bytes_the_fault_allows(count);
    for (std::size_t left = allowed; left > 0;) {
        const ssize_t n = ::write(fd_, bytes, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    if (fault != 0) return std::unexpected(platform::os_error_text(fault));
    return {};
}

// With capacity 100 and 80 used, 20 bytes still fit without a flush; 30 flush first and are then
// buffered; 100 or more flush first and go straight out. When the flush fails, none of `bytes` has
// been accepted.
std::expected<void, std::string> BufferedFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > capacity_ - used_) {
        // Earlier bytes have to leave first, or a direct write would overtake them in the file.
        if (auto flushed = flush(); !flushed) return flushed;
        if (bytes.size() >= capacity_) return write_os(bytes.data(), bytes.size());
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
}

std::expected<void, std::string> BufferedFileWriter::flush() {
    if (used_ == 0) return {};
    // On failure the bytes the system did not take stay buffered: nothing
    // already accepted is dropped, and nothing is written twice.
    const std::uint64_t before = written_;
    if (auto written = write_os(buffer_.get(), used_); !written) {
        const auto taken = static_cast<std::size_t>(written_ - before);
        // If 60 of 100 bytes were taken, the last 40 move to the front and the next flush starts
        // with them. The two ranges can overlap, hence memmove.
        std::memmove(buffer_.get(), buffer_.get() + taken, used_ - taken);
        used_ -= taken;
        return written;
    }
    used_ = 0;
    return {};
}

// The file is closed on each path, failed ones included, so a failure cannot be retried on this
// writer.
std::expected<void, std::string> BufferedFileWriter::sync_and_close() {
    if (auto flushed = flush(); !flushed) {
        close();
        return flushed;
    }
    if (::fdatasync(fd_) != 0) {
        // The text is made before close, which may set errno itself.
        auto error = last_error();
        close();
        return std::unexpected(std::move(error));
    }
    // Forgotten before the close, so that even after a failed one the destructor does not close
    // the number again, which might by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

// ---------------------------------------------------------------- time

std::uint64_t unix_time_us(std::chrono::system_clock::time_point time) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // A negative count cast to unsigned would turn into a huge time stamp.
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace narvo::log_session_io
