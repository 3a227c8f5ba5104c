#pragma once

// Deleting the selected local model from the pack folders: its server is
// stopped first; the shared runtime and the other model's files stay.

#include <optional>
#include <string_view>

#include "ai/local_pack.hpp"
#include "ai/local_server.hpp"
#include "ai/state.hpp"

namespace narvo {

// Deletes every model file of the name's id in the models folders and stores
// the outcome: "Failed to read the local AI model folder: {}", "Failed to
// delete {path}: {reason}", "The selected local AI model file was not found.";
// success sets the status "Local AI model deleted." and clears the
// installation outcome.
void delete_local_model(AiAssistantState& state, std::optional<LocalAiServer>& slot, std::string_view model_name,
                        const PackRoots& roots);

}  // namespace narvo
