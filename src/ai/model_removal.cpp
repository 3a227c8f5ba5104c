#include "ai/model_removal.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/folder_no_link.hpp"
#include "platform/os_error.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

const fs::path kModelsFolder = fs::path("ai") / "models";

// The names the installer's record lists directly in the models folder for
// the id: a plain name there, no other folder and no way out of it.
std::vector<std::string> recorded_model_names(std::string_view model_id, const fs::path& data_dir) {
    std::vector<std::string> names;
    const auto record = read_installed_files(data_dir);
    if (!record) return names;
    for (const PackFile& entry : record->files) {
        const fs::path relative = fs::path(entry.path).lexically_normal();
        if (relative.is_absolute() || relative.parent_path() != kModelsFolder) continue;
        const std::string name = relative.filename().string();
        if (!serves_model(name, model_id)) continue;
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
    return names;
}

// The data folder's models folder, reached from the data folder without
// following a link on the way (a linked "ai" or "models" folder is not the
// data folder's own), or nothing when the data folder has none.
std::expected<std::optional<platform::UniqueFd>, std::string> open_models_folder(const fs::path& data_dir) {
    platform::UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(platform::file_error_text("open", data_dir, errno));
    }
    auto models = platform::open_folder_path_no_link(data.get(), kModelsFolder, data_dir);
    if (!models && errno == ENOENT) return std::nullopt;
    if (!models) return std::unexpected(models.error());
    return std::move(*models);
}

// Whether `name` in the open folder is a regular file (a link is none).
bool is_regular_file_at(int folder_fd, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<fs::path> installed_model_files(std::string_view model_id, const PackRoots& roots) {
    std::vector<fs::path> files;
    if (!roots.data_dir) return files;
    const std::vector<std::string> names = recorded_model_names(model_id, *roots.data_dir);
    if (names.empty()) return files;
    const auto models = open_models_folder(*roots.data_dir);
    if (!models || !*models) return files;
    for (const std::string& name : names) {
        if (is_regular_file_at((*models)->get(), name)) files.push_back(*roots.data_dir / kModelsFolder / name);
    }
    return files;
}

void delete_local_model(AiAssistantState& state, std::optional<LocalAiServer>& slot, std::string_view model_name,
                        const PackRoots& roots) {
    const std::string id = canonical_local_model_id(model_name);
    if (slot && slot->model_id() == id) slot.reset();
    const std::string not_found = "The selected local AI model file was not found.";
    AiOutcome outcome = std::unexpected(not_found);
    const std::vector<std::string> names = roots.data_dir ? recorded_model_names(id, *roots.data_dir) : std::vector<std::string>{};
    if (!names.empty()) {
        // Every step goes through the opened models folder: a folder swapped
        // for a link meanwhile is never entered, and unlinking never follows one.
        const auto models = open_models_folder(*roots.data_dir);
        if (!models) {
            outcome = std::unexpected(models.error());
        } else if (*models) {
            const int folder = (*models)->get();
            for (const std::string& name : names) {
                if (!is_regular_file_at(folder, name)) continue;
                if (::unlinkat(folder, name.c_str(), 0) != 0) {
                    outcome = std::unexpected(fmt::format("Failed to delete {}: {}",
                                                          (*roots.data_dir / kModelsFolder / name).string(),
                                                          platform::os_error_text(errno)));
                    break;
                }
                outcome = AiOutcome{};
            }
        }
    }
    if (outcome) {
        state.status = "Local AI model deleted.";
        state.install_outcome.reset();
    }
    state.local_model.reset();
    state.delete_outcome = std::move(outcome);
}

}  // namespace narvo
