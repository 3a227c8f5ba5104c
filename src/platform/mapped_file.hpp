#pragma once

// A regular file mapped read-only into memory: its pages are read from the
// page cache as they are touched and are shared with other processes, so a
// large file that is only partly used (a font collection) costs little.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace narvo::platform {

class MappedFile {
public:
    // Maps the file, which must be a regular file (checked on the opened file)
    // of 1 to max_bytes bytes; else an error naming the path.
    static std::expected<MappedFile, std::string> open(const std::filesystem::path& path, std::size_t max_bytes);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace narvo::platform
