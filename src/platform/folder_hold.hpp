#pragma once

// Keeps a folder in place while something reads it. A removal of a held
// folder through remove_session_folder moves the folder out of the way at
// once (its name is free again) and is carried out when the last hold on it
// goes. A folder is known by its identity, not its name: one renamed while
// held stays held.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace narvo::platform {

class FolderHold {
public:
    // Holds the folder open at `folder_fd` (the descriptor may be closed afterwards).
    static FolderHold of(int folder_fd);
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&& other) noexcept;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold();

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    explicit FolderHold(std::optional<Identity> identity) : identity_(identity) {}
    void release();

    std::optional<Identity> identity_;

    friend std::expected<bool, std::string> defer_removal_while_held(const std::filesystem::path&, int,
                                                                     const std::filesystem::path&,
                                                                     const std::filesystem::path&, int);
};

// For remove_session_folder: when the folder `name` in the folder open at
// `parent_fd` (the path `parent`), itself open at `folder_fd`, is held, it is
// renamed "{name}.held" ("{name}.held-2", ...) in the same parent and its
// removal under `sessions_root` waits for the last hold. True when it was
// held; a failed rename says why.
std::expected<bool, std::string> defer_removal_while_held(const std::filesystem::path& sessions_root, int parent_fd,
                                                          const std::filesystem::path& parent,
                                                          const std::filesystem::path& name, int folder_fd);

}  // namespace narvo::platform
