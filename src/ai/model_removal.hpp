#pragma once

// Deleting a local model the installer put into the user's data folder: only
// the model files its record lists under "ai/models" there, never a pack
// beside the executable nor a file the user put there; its server is stopped
// first, and the shared runtime and the other model's files stay.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/local_pack.hpp"
#include "ai/local_server.hpp"
#include "ai/state.hpp"

namespace narvo {

// The files of the id's model that the installer's record lists under
// "ai/models" of the data folder and that are regular files there, reached
// without passing through a link ("ai" and "models" must be the data folder's
// own folders); empty without a data folder or a readable record.
std::vector<std::filesystem::path> installed_model_files(std::string_view model_id, const PackRoots& roots);

// Deletes installed_model_files of the name's id and stores the outcome:
// "Failed to delete {path}: {reason}", the refusal of a linked "ai" or
// "models" folder ("Refusing to use the folder {path}: it is a link or not a
// folder"), or "The selected local AI model file was not found." when there is
// none; success sets the status "Local AI model deleted." and clears the
// installation outcome. Every file is removed through the opened models
// folder, so a link swapped in on the way is never followed.
void delete_local_model(AiAssistantState& state, std::optional<LocalAiServer>& slot, std::string_view model_name,
                        const PackRoots& roots);

}  // namespace narvo
