/*
 * Checks the run of the local AI installer, from finding its script and manifest to the recorded
 * files, with a fake shell script in place of the real one. start_local_ai_install starts the run
 * in the background; take_installer_outcome is then polled until the state is no longer installing
 * and holds an outcome. The script's output is read meanwhile on other threads into a progress
 * record behind a mutex. The final test needs no process and feeds output lines straight to the
 * parser.
 */
#include "ai/installer.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"
#include "update/download.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary and closes at the semicolon; the hash would otherwise be taken before
// the text is flushed to the file.
std::string sha256_of_text(const fs::path& scratch, std::string_view text) {
    std::ofstream(scratch, std::ios::binary) << text;
    return *sha256_of_file(scratch);
}

// Lays out a temporary data folder and program folder, with the installer files beside the
// executable. Tests steer the script through the fake_mode file and may overwrite script or
// manifest before a run.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        roots_ = PackRoots{dir_.path() / "data" / "Narvo" / "LocalAI", dir_.path() / "app" / "bin"};
        installer_ = *roots_.executable_dir / "ai-installer";
        fs::create_directories(installer_);
        fs::copy_file(fs::path(NARVO_SOURCE_DIR) / "tests" / "ai" / "fake_install_ai_pack.sh", installer_ / kInstallerScript);
        // The server entry names no model, so it belongs to an install of either model; the other
        // two are taken only for theirs. The first two checksums come from the texts "server" and
        // "model".
        const PackFileList manifest{{PackFile{"ai/llama-server", sha256_of_text(dir_.path() / "s", "server"), ""},
                                     PackFile{"ai/models/Qwen3.5-2B-Q4_K_M.gguf", sha256_of_text(dir_.path() / "m", "model"),
                                              "qwen3.5-2b-q4"},
                                     PackFile{"ai/models/gemma-it-q4.gguf", std::string(64, '0'), "gemma4-e2b-q4"}}};
        std::ofstream(installer_ / kInstallerManifest) << json::to_pretty_text(manifest);
        mode("");
    }
    void mode(std::string_view text) { std::ofstream(installer_ / "fake_mode") << text; }
    // Runs the installer as the install panel does and waits for its outcome.
    AiOutcome install(const std::string& model = "qwen3.5-2b-q4") {
        state_.model = model;
        start_local_ai_install(state_, roots_);
        EXPECT_TRUE(state_.installing);
        // Waits at most 30 seconds (600 times 50 ms), so a hung installer fails the test instead
        // of blocking it. The outcome enters the state only through the polling call.
        for (int i = 0; i < 600 && state_.installing; ++i) {
            std::this_thread::sleep_for(50ms);
            take_installer_outcome(state_);
        }
        EXPECT_FALSE(state_.installing);
        // The fallback turns a run that left no outcome into an ordinary error, which callers can
        // print.
        return state_.install_outcome.value_or(AiOutcome(std::unexpected(std::string("no outcome"))));
    }

    testing::TempDir dir_;
    PackRoots roots_;
    fs::path installer_;
    AiAssistantState state_;
};

TEST_F(InstallerTest, ASuccessfulRunIsCheckedRecordedAndFound) {
    // A turn is marked as running, because starting an install must cancel it and leave a text
    // saying why it stopped.
    state_.busy = true;
    const auto outcome = install("QWEN");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(state_.status, "Installing Local AI...");
    EXPECT_TRUE(state_.turn.cancel_flag->load());
    EXPECT_EQ(state_.turn.stop_text, "AI generation stopped because Local AI installation has started.");
    {
        // The record is shared with the reader threads, so it is read under its mutex.
        std::lock_guard lock(state_.installer->mutex);
        EXPECT_EQ(state_.installer->progress.status, "Done");
        // Status lines and progress lines come through two pipes, each read on
        // its own thread: whether the last status line or the progress line
        // before it reached the record last is not fixed, even once both
        // readers have read to the end.
        const auto percent = state_.installer->progress.percent;
        EXPECT_TRUE(!percent || *percent == 45.0f) << *percent;
    }
    std::ifstream args(installer_ / "fake_args");
    std::string line;
    std::getline(args, line);
    // The short name "QWEN" reaches the script as the full model id, as the third of the arguments
    // the script wrote down.
    EXPECT_EQ(line, roots_.data_dir->string() + "|" + (installer_ / kInstallerManifest).string() + "|qwen3.5-2b-q4");
    const auto record = read_installed_files(*roots_.data_dir);
    ASSERT_TRUE(record.has_value()) << record.error();
    // Only the server and the chosen model are recorded; the manifest's third file belongs to the
    // other model.
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files[0].path, "ai/llama-server");
    EXPECT_EQ(locate_local_ai_pack("qwen3.5-2b-q4", roots_)->server, *roots_.data_dir / "ai" / "llama-server");
}

TEST_F(InstallerTest, FailuresAreReportedOnceEach) {
    struct Case {
        std::string mode;
        std::string model;
        std::string failure;
    };
    // An empty failure text means that only the end of the message is compared. In the second case
    // the progress meter is the only error output, so it becomes the message, carriage return
    // included.
    const std::vector<Case> cases{
        {"WRITE=wrong", "qwen3.5-2b-q4",
         "The installed file " + (dir_.path() / "data/Narvo/LocalAI/ai/models/Qwen3.5-2B-Q4_K_M.gguf").string() +
             " does not match its checksum."},
        {"EXIT=3", "qwen3.5-2b-q4",
         "% Total    % Received % Xferd  Average Speed   Time    Time     Time  Current\r"
         " 45  100M   45  45.0M    0     0  10.0M      0  0:00:10  0:00:04  0:00:06 10.2M"},
        {"EXIT=1\nERRORS='download failed'", "qwen3.5-2b-q4", ""},
        {"WRITE=none", "gemma4-e2b-q4",
         "The installed file " + (dir_.path() / "data/Narvo/LocalAI/ai/models/gemma-it-q4.gguf").string() +
             " does not match its checksum."},
    };
    for (const Case& c : cases) {
        mode(c.mode);
        const auto outcome = install(c.model);
        ASSERT_FALSE(outcome.has_value()) << c.mode;
        if (!c.failure.empty()) EXPECT_EQ(outcome.error(), c.failure) << c.mode;
        else EXPECT_TRUE(outcome.error().ends_with("download failed")) << outcome.error();
    }
    // Without error output the exit code is named.
    std::ofstream(installer_ / kInstallerScript) << "#!/bin/sh\nexit 4\n";
    EXPECT_EQ(install(), AiOutcome(std::unexpected(std::string("Local AI installer exited with exit code: 4."))));
    std::ofstream(installer_ / kInstallerScript) << "#!/bin/sh\nexit 0\n";
    std::ofstream(installer_ / kInstallerManifest) << R"({"files": []})";
    // An empty manifest leaves no checksum to fail, so a clean exit gets as far as the search for
    // the installed pack, and that search finds nothing.
    EXPECT_EQ(install(), AiOutcome(std::unexpected(std::string("The installer finished, but the local AI files were not found."))));
    // The length 2 is needed because a string built from the literal alone would end at its
    // leading zero byte.
    for (const std::string& manifest : std::vector<std::string>{"", "{\"files\": 5}", std::string("\x00\x01", 2)}) {
        std::ofstream(installer_ / kInstallerManifest, std::ios::binary) << manifest;
        const auto outcome = install();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().starts_with("The local AI manifest ")) << outcome.error();
    }
}

// The 300000 flood exceeds the 64 KiB kept, so the oldest output must be dropped. The size bounds
// show that nearly the full amount is kept, and the ending that it is the newest part.
TEST_F(InstallerTest, EndlessErrorOutputKeepsItsLast64KiB) {
    mode("EXIT=2\nFLOOD=300000\nERRORS=tail-end");
    const auto outcome = install();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_LE(outcome.error().size(), kInstallerErrorsKept);
    EXPECT_GT(outcome.error().size(), kInstallerErrorsKept - 100);
    EXPECT_TRUE(outcome.error().ends_with("eeetail-end"));
}

TEST_F(InstallerTest, MissingInstallerFilesChangeNothingButTheOutcome) {
    fs::remove(installer_ / kInstallerManifest);
    state_.status = "Writing final answer...";
    // The files are looked for before anything is touched, so this fails at once, without polling:
    // the running turn is not cancelled and its status line stays.
    start_local_ai_install(state_, roots_);
    EXPECT_FALSE(state_.installing);
    EXPECT_FALSE(state_.turn.cancel_flag->load());
    EXPECT_EQ(state_.status, "Writing final answer...");
    EXPECT_FALSE(state_.turn.stop_text.has_value());
    EXPECT_EQ(state_.install_outcome,
              AiOutcome(std::unexpected(std::string("Local AI installer files were not found. Reinstall or update Narvo, then try again."))));

    // The working folder is never searched for the installer.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is restored below. The checks in
    // between are EXPECTs, which do not return early and skip that.
    fs::current_path(dir_.path());
    fs::create_directories(dir_.path() / "dist" / "windows" / "Narvo" / "ai-installer");
    std::ofstream(dir_.path() / "dist/windows/Narvo/ai-installer" / kInstallerScript) << "";
    std::ofstream(dir_.path() / "dist/windows/Narvo/ai-installer" / kInstallerManifest) << "";
    EXPECT_FALSE(find_installer_files(roots_).has_value());
    fs::current_path(cwd);
    // The folder beside the executable still holds the script but no manifest, so it does not
    // count as found and the search goes on to Resources, next to bin.
    fs::create_directories(dir_.path() / "app" / "Resources" / "ai-installer");
    std::ofstream(dir_.path() / "app/Resources/ai-installer" / kInstallerScript) << "";
    std::ofstream(dir_.path() / "app/Resources/ai-installer" / kInstallerManifest) << "";
    const auto found = find_installer_files(roots_);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->install_dir, *roots_.data_dir);
    EXPECT_EQ(found->script, dir_.path() / "app/Resources/ai-installer" / kInstallerScript);
}

TEST(InstallerProgressLines, AreReadAsTheScriptWritesThem) {
    InstallerProgress progress;
    // An old percentage is set first to show that a new status line clears it, along with speed
    // and time left, which described the previous step.
    progress.percent = 10;
    apply_installer_output_line("NARVO_PROGRESS: Downloading model ", progress);
    EXPECT_EQ(progress, (InstallerProgress{"Downloading model", std::nullopt, std::nullopt, std::nullopt}));
    // Without the colon the line is no status line, and like other text it changes nothing.
    apply_installer_output_line("NARVO_PROGRESS Downloading", progress);
    apply_installer_output_line("other", progress);
    EXPECT_EQ(progress.status, "Downloading model");

    struct Case {
        std::string piece;
        std::optional<float> percent;
    };
    // A progress piece needs twelve columns, the first a whole number without a sign. So 250 is
    // capped at 100, while 4.5, -4 and the last case, with eleven columns, are refused.
    const std::vector<Case> cases{
        {" 45  100M   45  45.0M    0     0  10.0M      0  0:00:10  0:00:04  0:00:06 10.2M\r", 45.0f},
        {"250 a b c d e f g h i 0:01 9k", 100.0f},
        {"4.5 a b c d e f g h i 0:01 9k", std::nullopt},
        {"-4 a b c d e f g h i 0:01 9k", std::nullopt},
        {"45 a b c d e f g h i 0:01", std::nullopt},
    };
    for (const Case& c : cases) {
        InstallerProgress p;
        EXPECT_EQ(apply_installer_progress_piece(c.piece, p), c.percent.has_value()) << c.piece;
        EXPECT_EQ(p.percent, c.percent) << c.piece;
    }
    InstallerProgress p;
    apply_installer_progress_piece(cases[0].piece, p);
    // Time left and speed are the last two columns, not the total or elapsed times before them.
    EXPECT_EQ(p.time_left, "0:00:06");
    EXPECT_EQ(p.speed, "10.2M");
}

}  // namespace
}  // namespace narvo
