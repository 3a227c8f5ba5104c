// Deleting the local model never passes through a link: with the data
// folder's "ai" or "ai/models" folder (or the model file itself) a link to
// another folder, the files there stay.
#include "ai/model_removal.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because an output stream doesn't create them. The stream is a
// temporary, so the file is flushed and closed by the time this returns.
void make_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "model";
}

// Each case puts exactly one link on the path from the data folder to the model, with a real file
// behind it. The deletion must then report the refusal for that link, leave the status alone and
// leave the file behind the link in place.
TEST(DeleteLocalModel, NeverFollowsALinkOnTheWayToTheModelFile) {
    const std::string model = "qwen3.5-2b-q4_k_m.gguf";
    struct Case {
        const char* name;
        // Plants the link into the data folder; returns the refusal the deletion gives.
        std::function<std::string(const fs::path& data, const fs::path& elsewhere)> plant;
    };
    // The link sits one level deeper in each case. The levels above it are real folders, so the
    // expected refusal can only concern the link itself.
    const Case cases[] = {
        {"ai folder",
         [](const fs::path& data, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere / "ai", data / "ai");
             return "Refusing to use the folder " + (data / "ai").string() + ": it is a link or not a folder";
         }},
        {"models folder",
         [](const fs::path& data, const fs::path& elsewhere) {
             fs::create_directories(data / "ai");
             fs::create_directory_symlink(elsewhere / "ai" / "models", data / "ai" / "models");
             return "Refusing to use the folder " + (data / "ai" / "models").string() + ": it is a link or not a folder";
         }},
        {"model file",
         [&](const fs::path& data, const fs::path& elsewhere) {
             fs::create_directories(data / "ai" / "models");
             fs::create_symlink(elsewhere / "ai" / "models" / model, data / "ai" / "models" / model);
             // A link in the place of the file is reported as a missing model, not as a refused
             // folder.
             return std::string("The selected local AI model file was not found.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path data = dir.path() / "data";
        const fs::path elsewhere = dir.path() / "elsewhere";
        make_file(elsewhere / "ai" / "models" / model);
        fs::create_directories(data);
        // The record lists the model by its path relative to the data folder, so the model counts
        // as recorded even though its path crosses a link.
        const PackFileList record{{PackFile{"ai/models/" + model, std::string(64, '1'), "qwen3.5-2b-q4"}}};
        std::ofstream(data / kInstalledFilesRecord) << json::to_pretty_text(record);
        // The link is planted after its target exists, so it never dangles and a deletion that
        // followed it would have a file to remove.
        const std::string refusal = c.plant(data, elsewhere);
        const PackRoots roots{data, std::nullopt};
        EXPECT_TRUE(installed_model_files("qwen3.5-2b-q4", roots).empty());

        AiAssistantState state;
        state.status = "Ready";
        std::optional<LocalAiServer> slot;
        delete_local_model(state, slot, "Qwen", roots);
        EXPECT_EQ(state.delete_outcome, AiOutcome(std::unexpected(refusal)));
        EXPECT_EQ(state.status, "Ready");
        EXPECT_TRUE(fs::exists(elsewhere / "ai" / "models" / model)) << "the file behind the link was deleted";
    }
}

}  // namespace
}  // namespace narvo
