#pragma once

// The local AI pack: a folder "ai" holding the model server "llama-server"
// and "models/*.gguf". A pack is looked for in the user's data folder
// ($XDG_DATA_HOME/Narvo/LocalAI, used only while its server matches the
// digest the installer recorded), beside the executable, and in the
// Resources folder beside the executable's folder; never in the working folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace narvo {

inline constexpr std::string_view kLocalAiServerFile = "llama-server";

// Whether `path` names a regular file (links followed); false when it cannot be looked at.
bool is_regular_file_path(const std::filesystem::path& path);
// Written by the installer into the installation folder: the files it checked.
inline constexpr std::string_view kInstalledFilesRecord = "narvo-ai-installed.json";

// One file of a pack and its SHA-256 (64 lower-case hexadecimal digits); the
// path is relative to the installation folder. A manifest entry may name the
// model it belongs to (empty: every model) and says where the installer takes
// it from: an http(s) URL, or "pack:{path inside the pack}".
struct PackFile {
    std::string path;
    std::string sha256;
    std::string model;
    std::string source = {};
    friend bool operator==(const PackFile&, const PackFile&) = default;
};
// The manifest (with the folder or archive its "pack:" sources are read
// from) and the installer's record of the files it checked.
struct PackFileList {
    std::vector<PackFile> files;
    std::string pack = {};
    friend bool operator==(const PackFileList&, const PackFileList&) = default;
};

struct LocalAiPack {
    std::filesystem::path server;
    std::filesystem::path model;
};

// Where packs are looked for; each absent root is left out.
struct PackRoots {
    std::optional<std::filesystem::path> data_dir;        // the installation folder in the user's data
    std::optional<std::filesystem::path> executable_dir;  // the running executable's folder
};

// $XDG_DATA_HOME/Narvo/LocalAI (else ~/.local/share/Narvo/LocalAI).
std::optional<std::filesystem::path> local_ai_data_dir();
// That folder and the running executable's folder.
PackRoots default_pack_roots();

// The first pack, in search order, with both the server and a model file for
// the id; else, when the data folder's pack was passed over because its server
// no longer matches the installer's record, a text saying that its files
// changed since installation and to install again; else the not-found text
// naming the expected files.
std::expected<LocalAiPack, std::string> locate_local_ai_pack(std::string_view model_id, const PackRoots& roots);

// The models folders of every pack location, sorted, without duplicates;
// neither read nor tested for existence.
std::vector<std::filesystem::path> scan_local_ai_models(const PackRoots& roots);

// The .gguf file in `folder` that serves the id (a name with "q4" first, else
// the first that matches), or nothing.
std::optional<std::filesystem::path> classify_local_model(const std::filesystem::path& folder, std::string_view model_id);

// The lower-cased name holds "gemma": "gemma4-e2b-q4"; else "qwen3.5-2b-q4".
std::string canonical_local_model_id(std::string_view model_name);

// Whether a .gguf file name (any case) is a model file of the id.
bool serves_model(std::string_view file_name, std::string_view model_id);

// For a model in the data folder: that its SHA-256 is the one the installer
// recorded (read whole, so called off the window thread before the server starts).
std::expected<void, std::string> check_installed_model(const LocalAiPack& pack, const PackRoots& roots);

// The installer's record in `install_dir`, or why it cannot be read.
std::expected<PackFileList, std::string> read_installed_files(const std::filesystem::path& install_dir);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<PackFile> {
    using S = PackFile;
    static constexpr std::string_view name = "PackFile";
    static constexpr auto fields = std::make_tuple(field("path", &S::path), field("sha256", &S::sha256),
                                                   field("model", &S::model, kDefault),
                                                   field("source", &S::source, kDefault));
};

template <>
struct Record<PackFileList> {
    using S = PackFileList;
    static constexpr std::string_view name = "PackFileList";
    static constexpr auto fields = std::make_tuple(field("files", &S::files), field("pack", &S::pack, kDefault));
};

}  // namespace narvo::json
