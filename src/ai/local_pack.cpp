/*
 * Finds the server program and the model file that the local AI runs with. The candidate folders
 * are tried in a fixed order, the data folder first, and the first one with both files wins. A
 * pack in the data folder must also match the installer's record, while packs near the executable
 * are accepted by file presence and name alone. The search hashes only the server; the model's own
 * checksum is compared separately by check_installed_model, which reads the same record.
 */
#include "ai/local_pack.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ai/provider.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "platform/config_paths.hpp"
#include "platform/program_path.hpp"
#include "platform/read_file.hpp"
#include "update/download.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRecordSizeCap = 1u << 20;

// The record's entry for a file of the pack in the data folder, or nothing.
std::optional<PackFile> recorded_entry(const PackFileList& record, const fs::path& relative) {
    // Compares whole paths in generic form, with forward slashes and in exact letter case, such as
    // "ai/models/x.gguf". The first entry with that path is used.
    const auto entry = std::ranges::find(record.files, relative.generic_string(), &PackFile::path);
    if (entry == record.files.end()) return std::nullopt;
    return *entry;
}

// How a pack in the data folder stands against the installer's record.
enum class RecordMatch {
    Matches,     // its server is the file the installer checked, its model one the installer put there
    NotRecorded, // no readable record, or the record names neither the server nor the model
    Changed,     // the server is no longer the file the installer checked
};

// A pack in the data folder is used only while it matches the record.
RecordMatch match_installed_record(const fs::path& install_dir, const fs::path& server, const fs::path& model) {
    const auto record = read_installed_files(install_dir);
    if (!record) return RecordMatch::NotRecorded;
    const auto server_entry = recorded_entry(*record, fs::path("ai") / kLocalAiServerFile);
    // The model only has to be listed here; its contents are not hashed in this step.
    if (!server_entry || !recorded_entry(*record, fs::path("ai") / "models" / model.filename())) {
        return RecordMatch::NotRecorded;
    }
    const auto digest = sha256_of_file(server);
    // A server that cannot be hashed also counts as Changed. The recorded digest is lowered first,
    // so its letter case does not matter.
    return digest && *digest == ascii_lower(server_entry->sha256) ? RecordMatch::Matches : RecordMatch::Changed;
}

// A folder that may hold a pack: the server directly in it, the models in its "models" subfolder.
// needs_record marks the one whose files must match the installer's record.
struct PackCandidate {
    fs::path folder;
    bool needs_record = false;
};

// The order is the search priority. With the executable in /opt/narvo/bin, the data folder's "ai"
// is followed by /opt/narvo/bin/ai and then /opt/narvo/Resources/ai. A root that is not set adds
// no candidate.
std::vector<PackCandidate> pack_candidates(const PackRoots& roots) {
    std::vector<PackCandidate> out;
    if (roots.data_dir) out.push_back({*roots.data_dir / "ai", true});
    if (roots.executable_dir) {
        out.push_back({*roots.executable_dir / "ai", false});
        if (roots.executable_dir->has_parent_path()) {
            out.push_back({roots.executable_dir->parent_path() / "Resources" / "ai", false});
        }
    }
    return out;
}

}  // namespace

bool is_regular_file_path(const fs::path& path) {
    std::error_code ec;
    // Status follows symbolic links, so a link to a regular file counts. A missing path gives
    // false, not an exception.
    return fs::is_regular_file(fs::status(path, ec));
}

std::optional<fs::path> local_ai_data_dir() {
    const auto data = platform::data_home_dir();
    if (!data) return std::nullopt;
    return *data / "Narvo" / "LocalAI";
}

PackRoots default_pack_roots() {
    PackRoots roots;
    roots.data_dir = local_ai_data_dir();
    if (const auto exe = platform::current_executable_path()) roots.executable_dir = exe->parent_path();
    return roots;
}

// Every name without "gemma" in it, in any letter case, maps to the default model, an empty name
// included.
std::string canonical_local_model_id(std::string_view model_name) {
    return std::string(ascii_lower(model_name).find("gemma") != std::string::npos ? kLocalAiGemmaModel
                                                                                   : kLocalAiDefaultModel);
}

// For the default model "Qwen3.5-2B-Q4_K_M.gguf" passes, while a name that also contains "mmproj"
// or "imatrix" does not. Any model_id other than the Gemma one is judged by the default model's
// rule.
bool serves_model(std::string_view file_name, std::string_view model_id) {
    const std::string name = ascii_lower(file_name);
    if (!name.ends_with(".gguf")) return false;
    const auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    if (model_id == kLocalAiGemmaModel) return has("gemma") && has("-it");
    return has("qwen3.5") && has("2b") && !has("mmproj") && !has("imatrix");
}

// Returns the first matching file with "q4" in its name, or else the first match met. Directory
// order is unspecified, so among several equal matches the choice is not fixed.
std::optional<fs::path> classify_local_model(const fs::path& folder, std::string_view model_id) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> fallback;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the scan but keeps a fallback already found.
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!is_valid_utf8(name) || !is_regular_file_path(path) || !serves_model(name, model_id)) continue;
        if (ascii_lower(name).find("q4") != std::string::npos) return path;
        if (!fallback) fallback = path;
    }
    return fallback;
}

std::expected<LocalAiPack, std::string> locate_local_ai_pack(std::string_view model_id, const PackRoots& roots) {
    std::optional<fs::path> changed;
    for (const PackCandidate& candidate : pack_candidates(roots)) {
        const fs::path server = candidate.folder / kLocalAiServerFile;
        if (!is_regular_file_path(server)) continue;
        const auto model = classify_local_model(candidate.folder / "models", model_id);
        if (!model) continue;
        if (candidate.needs_record) {
            // The record lies in the data folder itself, one level above the candidate's "ai"
            // folder.
            const RecordMatch match = match_installed_record(candidate.folder.parent_path(), server, *model);
            // A changed pack is remembered and the search goes on, so a pack near the executable
            // can still be used. The checksum message appears only when no candidate was accepted.
            if (match == RecordMatch::Changed) changed = candidate.folder;
            if (match != RecordMatch::Matches) continue;
        }
        return LocalAiPack{server, *model};
    }
    if (changed) {
        return std::unexpected(fmt::format(
            "The local AI files in {} changed since installation: {} no longer matches the checksum the installer "
            "recorded. Install the local AI again from AI Settings.",
            changed->string(), kLocalAiServerFile));
    }
    return std::unexpected(fmt::format(
        "Local AI pack was not found.\nExpected files:\n- ai/{}\n- ai/models/*.gguf\n\nInstall either Qwen3.5-2B Q4 GGUF "
        "or Gemma 4 E2B Q4 GGUF for Narvo Offline AI, then retry.",
        kLocalAiServerFile));
}

// Reads nothing from disk: these are the folders where models may lie, whether they exist or not.
std::vector<fs::path> scan_local_ai_models(const PackRoots& roots) {
    std::vector<fs::path> out;
    for (const PackCandidate& candidate : pack_candidates(roots)) out.push_back(candidate.folder / "models");
    std::ranges::sort(out);
    // Removes only neighbouring duplicates, which is why the list is sorted first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::expected<void, std::string> check_installed_model(const LocalAiPack& pack, const PackRoots& roots) {
    // Only a model directly in the data folder's "ai/models" is checked; one from any other place
    // passes without a look at the record.
    if (!roots.data_dir || pack.model.parent_path() != *roots.data_dir / "ai" / "models") return {};
    const auto record = read_installed_files(*roots.data_dir);
    const auto entry = record ? recorded_entry(*record, fs::path("ai") / "models" / pack.model.filename()) : std::nullopt;
    const auto digest = sha256_of_file(pack.model);
    // An unreadable record, a model not listed in it, a failed hash and a differing digest all end
    // in the same message.
    if (!entry || !digest || *digest != ascii_lower(entry->sha256)) {
        return std::unexpected(fmt::format("The local AI model {} is not the file the installer checked. Install the "
                                           "model again from AI Settings.",
                                           pack.model.string()));
    }
    return {};
}

std::expected<PackFileList, std::string> read_installed_files(const fs::path& install_dir) {
    const fs::path path = install_dir / kInstalledFilesRecord;
    const auto text = platform::read_file_bytes(path, kRecordSizeCap);
    if (!text) return std::unexpected(text.error());
    auto record = json::read_text<PackFileList>(*text);
    // A parse error gets the record's path put in front; a read error is passed on as it came.
    if (!record) return std::unexpected(fmt::format("{}: {}", path.string(), record.error().display()));
    return *record;
}

}  // namespace narvo
