#include "ai/model_removal.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace narvo {

namespace fs = std::filesystem;

std::vector<fs::path> installed_model_files(std::string_view model_id, const PackRoots& roots) {
    std::vector<fs::path> files;
    if (!roots.data_dir) return files;
    const auto record = read_installed_files(*roots.data_dir);
    if (!record) return files;
    const fs::path models = fs::path("ai") / "models";
    for (const PackFile& entry : record->files) {
        // Only a plain name inside the models folder: no other folder, no way out of it.
        const fs::path relative = fs::path(entry.path).lexically_normal();
        if (relative.is_absolute() || relative.parent_path() != models) continue;
        if (!serves_model(relative.filename().string(), model_id)) continue;
        const fs::path path = *roots.data_dir / relative;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
        if (std::ranges::find(files, path) == files.end()) files.push_back(path);
    }
    return files;
}

void delete_local_model(AiAssistantState& state, std::optional<LocalAiServer>& slot, std::string_view model_name,
                        const PackRoots& roots) {
    const std::string id = canonical_local_model_id(model_name);
    if (slot && slot->model_id() == id) slot.reset();
    const std::vector<fs::path> files = installed_model_files(id, roots);
    AiOutcome outcome;
    if (files.empty()) outcome = std::unexpected(std::string("The selected local AI model file was not found."));
    for (const fs::path& file : files) {
        std::error_code ec;
        if (!fs::remove(file, ec) || ec) {
            outcome = std::unexpected(fmt::format("Failed to delete {}: {}", file.string(),
                                                  ec ? ec.message() : "it no longer exists"));
            break;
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
