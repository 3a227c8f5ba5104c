#pragma once

// The local AI installer: the script "ai-installer/install_ai_pack.sh" beside
// the executable (or in the Resources folder beside its folder; never the
// working folder), run with /bin/sh on a thread of its own. Its status lines
// and curl-style progress are read into the shared progress record; after
// exit 0 every file the manifest lists for the model is checked against its
// SHA-256 and the checked files are recorded in the installation folder.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/local_pack.hpp"
#include "ai/state.hpp"

namespace narvo {

inline constexpr std::string_view kInstallerScript = "install_ai_pack.sh";
inline constexpr std::string_view kInstallerManifest = "narvo-ai-manifest.json";
inline constexpr std::size_t kInstallerErrorsKept = 64 * 1024;

struct InstallerFiles {
    std::filesystem::path script;
    std::filesystem::path manifest;
    std::filesystem::path install_dir;
};

struct InstallerJob {
    InstallerFiles files;
    std::string model_id;
    std::shared_ptr<InstallerShared> shared;
    PackRoots pack_roots;  // where the installed pack is looked for afterwards
    std::filesystem::path shell = "/bin/sh";
};

// The first installer folder holding both the script and the manifest as
// files, with its installation folder (the user's data folder when there is
// one, else the folder beside the installer).
std::optional<InstallerFiles> find_installer_files(const PackRoots& roots);

// The thread body: runs the script, then leaves exactly one outcome.
void run_local_ai_installer(InstallerJob job);

// "Download & Install": when installer files are found, stops the running
// request, sets the status and the installing flag and starts the worker;
// otherwise only the outcome says that the files were not found.
void start_local_ai_install(AiAssistantState& state, const PackRoots& roots);

// Takes the worker's outcome over once it is there (the installing flag then clears).
void take_installer_outcome(AiAssistantState& state);

// Reads one standard-output line ("NARVO_PROGRESS:{status}") into the progress.
void apply_installer_output_line(std::string_view line, InstallerProgress& progress);
// Reads one standard-error piece (a curl progress line: 12 or more words, the
// first a whole number) into the progress; false when it is not one.
bool apply_installer_progress_piece(std::string_view piece, InstallerProgress& progress);

}  // namespace narvo
