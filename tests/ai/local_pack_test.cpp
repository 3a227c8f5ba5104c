/*
 * Builds pack folders in a temporary directory and checks how the local AI pack is chosen, checked
 * against its record and deleted. touch writes the files and record_server hashes them into the
 * installer's record, so a file touched after record_server no longer matches what was recorded.
 * The lookup tests pass explicit PackRoots and compare the path that wins; several steps build on
 * the files of the step before, so their order matters. The deletion test writes a record of its
 * own and follows delete_local_model through the assistant state.
 */
#include "ai/local_pack.hpp"
#include "ai/model_removal.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"
#include "update/download.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Opening the stream truncates an existing file, so a second touch of the same path replaces its
// content and thereby its checksum.
void touch(const fs::path& path, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The record the installer leaves after checking the server file and the model files beside it.
void record_server(const fs::path& install_dir) {
    // The checksum is dereferenced at once, so the server file has to exist before this is called.
    PackFileList record{{PackFile{"ai/llama-server", *sha256_of_file(install_dir / "ai" / "llama-server"), ""}}};
    std::error_code ec;
    // With the error code a missing models folder gives an empty range instead of an exception,
    // and the record then lists the server alone.
    for (const auto& entry : fs::directory_iterator(install_dir / "ai" / "models", ec)) {
        // Recorded paths are relative to the install folder and start with "ai/". The last field
        // stays empty here; the deletion test below puts a model id there.
        record.files.push_back(PackFile{"ai/models/" + entry.path().filename().string(), *sha256_of_file(entry.path()), ""});
    }
    // The record lies in the install folder itself, one level above "ai".
    std::ofstream(install_dir / kInstalledFilesRecord) << json::to_pretty_text(record);
}

TEST(ClassifyLocalModel, PicksTheModelFileOfTheId) {
    testing::TempDir dir;
    const fs::path models = dir.path() / "models";
    touch(models / "qwen3.5-2b-f16.gguf");
    touch(models / "mmproj-qwen3.5-2b-q4.gguf");
    touch(models / "qwen3.5-2b-imatrix.gguf");
    touch(models / "gemma-4-e2b-q4.gguf");
    // A folder whose name carries the q4 of the id: if folders counted, it would compete with the
    // f16 file expected next.
    fs::create_directories(models / "qwen3.5-2b-q4-folder.gguf");
    // The mmproj and imatrix files also carry the model's name but are not taken for the model.
    // Without a q4 file, the f16 file serves the q4 id.
    EXPECT_EQ(classify_local_model(models, "qwen3.5-2b-q4"), models / "qwen3.5-2b-f16.gguf");
    EXPECT_EQ(classify_local_model(models, "gemma4-e2b-q4"), std::nullopt) << "a Gemma name without -it";
    // The name and extension in other letter case still match, and with a q4 file present the f16
    // file loses its place.
    touch(models / "Qwen3.5-2B-Q4_K_M.GGUF");
    touch(models / "gemma-4-e2b-it-q4_k_m.gguf");
    EXPECT_EQ(classify_local_model(models, "qwen3.5-2b-q4"), models / "Qwen3.5-2B-Q4_K_M.GGUF");
    EXPECT_EQ(classify_local_model(models, "gemma4-e2b-q4"), models / "gemma-4-e2b-it-q4_k_m.gguf");
    EXPECT_EQ(classify_local_model(dir.path() / "absent", "qwen3.5-2b-q4"), std::nullopt);

    // In these cases a name containing "gemma" in any letter case gives the Gemma id, and the
    // rest, even an empty or unrelated name, gives the Qwen id.
    for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
             {"Gemma 4", "gemma4-e2b-q4"}, {"GEMMA-custom", "gemma4-e2b-q4"}, {"my-gemma", "gemma4-e2b-q4"},
             {"", "qwen3.5-2b-q4"}, {"qwen", "qwen3.5-2b-q4"}, {"llama3", "qwen3.5-2b-q4"}}) {
        EXPECT_EQ(canonical_local_model_id(name), id) << name;
    }
}

TEST(LocateLocalAiPack, TrustsTheDataFolderOnlyWhileItsServerMatchesTheRecord) {
    testing::TempDir dir;
    // The executable folder is app/bin, so app/Resources beside it is searched as well, without a
    // root of its own.
    const PackRoots roots{dir.path() / "data" / "Narvo" / "LocalAI", dir.path() / "app" / "bin"};
    const fs::path data_pack = *roots.data_dir / "ai";
    const fs::path exe_pack = *roots.executable_dir / "ai";
    const fs::path resources_pack = dir.path() / "app" / "Resources" / "ai";
    const std::string not_found = locate_local_ai_pack("qwen3.5-2b-q4", roots).error();
    EXPECT_TRUE(not_found.starts_with("Local AI pack was not found.\nExpected files:\n- ai/llama-server\n- ai/models/*.gguf"));

    touch(resources_pack / "llama-server");
    touch(resources_pack / "models" / "qwen3.5-2b-q4.gguf");
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, resources_pack / "llama-server");
    touch(exe_pack / "llama-server");  // a server without a model is passed over
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, resources_pack / "llama-server");
    // With its model in place the pack beside the executable comes before the one in Resources.
    touch(exe_pack / "models" / "qwen3.5-2b-q4.gguf");
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, exe_pack / "llama-server");

    touch(data_pack / "llama-server", "server");
    touch(data_pack / "models" / "qwen3.5-2b-q4.gguf");
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, exe_pack / "llama-server") << "no record yet";
    record_server(*roots.data_dir);
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, data_pack / "llama-server");
    // The record still holds the checksum of "server". The mismatch is no error here, because the
    // lookup can fall back to the pack beside the executable.
    touch(data_pack / "llama-server", "planted");
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots)->server, exe_pack / "llama-server") << "a changed server";

    // The working folder is never searched.
    const fs::path cwd = fs::current_path();
    // From here "asset/ai" is a relative path that exists. The lookups ask for Gemma because the
    // three other packs hold only Qwen files, so a hit could come from nowhere else.
    fs::current_path(dir.path());
    touch(dir.path() / "asset" / "ai" / "llama-server");
    touch(dir.path() / "asset" / "ai" / "models" / "gemma-it-q4.gguf");
    EXPECT_FALSE(locate_local_ai_pack("gemma4-e2b-q4", roots).has_value());
    EXPECT_FALSE(locate_local_ai_pack("gemma4-e2b-q4", PackRoots{}).has_value());
    // The working folder belongs to the whole process, so it is put back before the temporary
    // directory goes and other tests run.
    fs::current_path(cwd);

    // The scan lists model folders without judging the server: the data folder appears although
    // its server no longer matches the record, and the asset folder does not.
    EXPECT_EQ(scan_local_ai_models(roots),
              (std::vector<fs::path>{dir.path() / "app" / "Resources" / "ai" / "models", exe_pack / "models",
                                     data_pack / "models"}));
}

// A pack the installer put into the data folder whose server changed since
// is not "not found": with no other pack the user is told what happened and
// to install again.
TEST(LocateLocalAiPack, AnInstallationChangedSinceIsSaidToHaveChanged) {
    testing::TempDir dir;
    // Without an executable folder there is no pack to fall back to, so a refused data pack shows
    // up as an error.
    const PackRoots roots{dir.path() / "data", std::nullopt};
    const fs::path pack = dir.path() / "data" / "ai";
    touch(pack / "llama-server", "server");
    touch(pack / "models" / "qwen3.5-2b-q4.gguf", "weights");
    record_server(*roots.data_dir);
    ASSERT_TRUE(locate_local_ai_pack("qwen3.5-2b-q4", roots).has_value());

    touch(pack / "llama-server", "server, patched");
    const auto changed = locate_local_ai_pack("qwen3.5-2b-q4", roots);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), "The local AI files in " + pack.string() +
                                   " changed since installation: llama-server no longer matches the checksum the "
                                   "installer recorded. Install the local AI again from AI Settings.");

    // Without the installer's record the folder holds no installation: not found.
    fs::remove(dir.path() / "data" / kInstalledFilesRecord);
    // The pack files are the same as in the refused lookup above; the missing record alone turns
    // "changed" into "not found".
    EXPECT_TRUE(locate_local_ai_pack("qwen3.5-2b-q4", roots).error().starts_with("Local AI pack was not found."));
}

// In the data folder only the model files the installer put there serve, and
// one swapped since is refused before the server starts.
TEST(LocateLocalAiPack, UsesOnlyTheInstallersModelsInTheDataFolder) {
    testing::TempDir dir;
    const PackRoots roots{dir.path() / "data", std::nullopt};
    const fs::path pack = dir.path() / "data" / "ai";
    touch(pack / "llama-server", "server");
    touch(pack / "models" / "qwen3.5-2b-q4.gguf", "weights");
    record_server(*roots.data_dir);
    const auto found = locate_local_ai_pack("qwen3.5-2b-q4", roots);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(check_installed_model(*found, roots).has_value());

    touch(pack / "models" / "qwen3.5-2b-q4.gguf", "swapped");
    // The same lookup result that passed before is refused now: the check goes by the file's
    // content at the time of the call, so it belongs right before a start.
    const auto refused = check_installed_model(*found, roots);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("The local AI model " + (pack / "models" / "qwen3.5-2b-q4.gguf").string() +
                                            " is not the file the installer checked."))
        << refused.error();

    fs::remove(pack / "models" / "qwen3.5-2b-q4.gguf");
    // The server still matches its record and the name fits the id, but the record does not list
    // this file, so the folder offers no model.
    touch(pack / "models" / "qwen3.5-2b-q4-mine.gguf", "the user's own");
    EXPECT_FALSE(locate_local_ai_pack("qwen3.5-2b-q4", roots).has_value()) << "a file the installer did not put";
}

// Deletion removes only the model files the installer recorded in the user's
// data folder: a pack beside the executable, files the user put next to the
// installed ones and the other model stay.
TEST(DeleteLocalModel, RemovesOnlyTheInstallersRecordedFilesOfTheModel) {
    testing::TempDir dir;
    const PackRoots roots{dir.path() / "data", dir.path() / "bin"};
    const fs::path bundled = dir.path() / "bin" / "ai" / "models";
    const fs::path installed = dir.path() / "data" / "ai" / "models";
    touch(dir.path() / "bin" / "ai" / "llama-server");
    touch(bundled / "Qwen3.5-2B-Q4_K_M.gguf");
    touch(installed / "qwen3.5-2b-q4_k_m.gguf");
    touch(installed / "qwen3.5-2b-mine.gguf");  // the user's own file, same model name
    touch(installed / "gemma-4-e2b-it-q4.gguf");
    // The record entry with ".." below resolves to this file. Because it exists, its survival
    // shows that the entry was passed over and not merely missing on disk.
    touch(dir.path() / "data" / "ai" / "outside-qwen3.5-2b.gguf");
    // The checksums are not those of the files written above, yet the Qwen file is still deleted:
    // the choice goes by the recorded path and model. The last two entries lead out of the models
    // folder, one by ".." and one by an absolute path.
    const PackFileList record{{PackFile{"ai/llama-server", std::string(64, '0'), ""},
                               PackFile{"ai/models/qwen3.5-2b-q4_k_m.gguf", std::string(64, '1'), "qwen3.5-2b-q4"},
                               PackFile{"ai/models/gemma-4-e2b-it-q4.gguf", std::string(64, '2'), "gemma4-e2b-q4"},
                               PackFile{"ai/models/../outside-qwen3.5-2b.gguf", std::string(64, '3'), ""},
                               PackFile{"/etc/qwen3.5-2b.gguf", std::string(64, '4'), ""}}};
    std::ofstream(dir.path() / "data" / kInstalledFilesRecord) << json::to_pretty_text(record);
    EXPECT_EQ(installed_model_files("qwen3.5-2b-q4", roots), std::vector<fs::path>{installed / "qwen3.5-2b-q4_k_m.gguf"});

    AiAssistantState state;
    // Set beforehand so that the test can see the deletion clear an earlier install outcome.
    state.install_outcome = AiOutcome{};
    std::optional<LocalAiServer> slot;
    // The free-form name "Qwen" is resolved to the model id, so the caller need not pass the id
    // itself.
    delete_local_model(state, slot, "Qwen", roots);
    EXPECT_EQ(state.delete_outcome, AiOutcome{});
    EXPECT_EQ(state.status, "Local AI model deleted.");
    EXPECT_FALSE(state.install_outcome.has_value());
    EXPECT_FALSE(fs::exists(installed / "qwen3.5-2b-q4_k_m.gguf"));
    for (const fs::path& kept : {installed / "qwen3.5-2b-mine.gguf", installed / "gemma-4-e2b-it-q4.gguf",
                                 bundled / "Qwen3.5-2B-Q4_K_M.gguf", dir.path() / "data" / "ai" / "outside-qwen3.5-2b.gguf",
                                 dir.path() / "bin" / "ai" / "llama-server"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }

    // A second deletion finds no file. The error goes into delete_outcome only, and the marker
    // status set here has to survive it.
    state.status = "Ready";
    delete_local_model(state, slot, "qwen3.5-2b-q4", roots);
    EXPECT_EQ(state.delete_outcome, AiOutcome(std::unexpected(std::string("The selected local AI model file was not found."))));
    EXPECT_EQ(state.status, "Ready");
    EXPECT_TRUE(installed_model_files("qwen3.5-2b-q4", PackRoots{std::nullopt, dir.path() / "bin"}).empty())
        << "a pack beside the executable is never the installer's";
}

}  // namespace
}  // namespace narvo
