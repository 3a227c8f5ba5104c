/*
 * Maps a whole file read-only and owns that mapping until destruction. Opening checks type and
 * size on the descriptor rather than the path, so the checks and the mapping concern the same
 * file. A moved-from object holds a null pointer, which the destructor and move assignment take as
 * nothing to unmap.
 */
#include "platform/mapped_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace narvo::platform {

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), why));
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the
    // regular-file check could reject it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (info.st_size <= 0) return fail("the file is empty");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(fmt::format("larger than {} bytes", max_bytes));
    const auto size = static_cast<std::size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return fail(os_error_text(errno));
    // Pages are touched here and there (font tables, single glyphs): no read-ahead.
    ::madvise(data, size, MADV_RANDOM);
    // The mapping stays valid after fd is closed on return.
    return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Moving an object onto itself would otherwise unmap the pages it still needs.
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

} // namespace narvo::platform
