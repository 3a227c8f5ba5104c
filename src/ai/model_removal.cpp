#include "ai/model_removal.hpp"

#include <fmt/format.h>

namespace narvo {

namespace fs = std::filesystem;

namespace {

AiOutcome remove_model_files(std::string_view model_id, const PackRoots& roots) {
    bool deleted = false;
    for (const fs::path& folder : scan_local_ai_models(roots)) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) return std::unexpected(fmt::format("Failed to read the local AI model folder: {}", ec.message()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(fmt::format("Failed to inspect the local AI model folder: {}", ec.message()));
            if (!serves_model(it->path().filename().string(), model_id)) continue;
            std::error_code removed;
            if (!fs::remove(it->path(), removed) || removed) {
                return std::unexpected(fmt::format("Failed to delete {}: {}", it->path().string(),
                                                   removed ? removed.message() : "it no longer exists"));
            }
            deleted = true;
        }
        if (ec) return std::unexpected(fmt::format("Failed to inspect the local AI model folder: {}", ec.message()));
    }
    if (!deleted) return std::unexpected(std::string("The selected local AI model file was not found."));
    return {};
}

}  // namespace

void delete_local_model(AiAssistantState& state, std::optional<LocalAiServer>& slot, std::string_view model_name,
                        const PackRoots& roots) {
    const std::string id = canonical_local_model_id(model_name);
    if (slot && slot->model_id() == id) slot.reset();
    AiOutcome outcome = remove_model_files(id, roots);
    if (outcome) {
        state.status = "Local AI model deleted.";
        state.install_outcome.reset();
    }
    state.delete_outcome = std::move(outcome);
}

}  // namespace narvo
