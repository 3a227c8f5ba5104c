#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// What completing an export does to a file already at the target.
enum class ExistingTarget {
    Replace,  // the user chose the target in a save dialog: it is replaced
    Refuse,   // nobody confirmed it: an existing entry (file, folder, link) is never replaced
};

// An export target under construction. Bytes go to a ".tmp" sibling of the
// target through an 8 KiB buffer; `commit` flushes, syncs and renames the
// sibling over the target, then syncs the folder (the platform's atomic
// replacement rules: the temporary is never opened through a link, and a
// target that is a link keeps it). A file dropped without a successful commit is
// removed, so a failed export never leaves a half-written target behind and
// never touches a file that was there before.
class LogOutputFile {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // With ExistingTarget::Refuse, a target that exists fails here and one that
    // appears while the file is written fails `commit` ("Destination already exists: {}").
    static std::expected<LogOutputFile, std::string> create(const std::filesystem::path& target,
                                                            ExistingTarget existing = ExistingTarget::Replace);

    LogOutputFile(LogOutputFile&& other) noexcept;
    LogOutputFile& operator=(LogOutputFile&& other) noexcept;
    LogOutputFile(const LogOutputFile&) = delete;
    LogOutputFile& operator=(const LogOutputFile&) = delete;
    ~LogOutputFile();

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    std::expected<void, std::string> write(std::string_view text);
    // Overwrites bytes already written at `offset` (after flushing the buffer).
    std::expected<void, std::string> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes the buffer and returns the file's size.
    std::expected<std::uint64_t, std::string> size();
    // Completes the file: flush, sync, close, rename over the target.
    std::expected<void, std::string> commit();

private:
    LogOutputFile(int fd, std::filesystem::path target, std::filesystem::path temporary, ExistingTarget existing);
    std::expected<void, std::string> flush();
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::vector<std::uint8_t> buffer_;
    ExistingTarget existing_ = ExistingTarget::Replace;
};

// A target that is a folder itself (or ends in "/") cannot become a file:
// "Cannot write {path}: Is a directory (os error 21)".
std::expected<void, std::string> refuse_folder_target(const std::filesystem::path& target);
// "Destination already exists: {}" with the path.
std::string destination_exists_text(const std::filesystem::path& target);
// Whether anything (a file, folder or link, dangling or not) is at the path.
bool path_entry_exists(const std::filesystem::path& path);
// Renames `from` to `to` unless an entry is already at `to` (then the
// destination text); atomic, also for folders.
std::expected<void, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

}  // namespace narvo
