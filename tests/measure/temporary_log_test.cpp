#include "measure/temporary_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "session/chunk_format.hpp"
#include "session/paths.hpp"
#include "session/recovery.hpp"
#include "session/test_support.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default log-sessions root is a link, which the writer refuses to write
// through: the start fails after the previous temporary log was staged, and
// that log is back under its own name, whole.
TEST(TemporaryLog, AWriterThatCannotStartPutsThePreviousLogBack) {
    testing::TempDir dir;
    const test::ScopedEnv state_home("XDG_STATE_HOME", dir.path().string());
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "Narvo");
    fs::create_directory_symlink(dir / "real", dir.path() / "Narvo" / "log-sessions");
    const fs::path previous = dir / "real" / "current-session.nrvlog";
    fs::create_directories(previous);
    std::ofstream(previous / "frames.txt") << "the previous measurement";

    std::vector<MeasurementMessage> messages;
    const auto staged = stage_temporary_log(LogStorageSettings{}, 0, messages);
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.error().find("link"), std::string::npos) << staged.error();
    EXPECT_EQ(read_all(previous / "frames.txt"), "the previous measurement");
    EXPECT_FALSE(fs::exists(dir / "real" / "current-session.nrvlog.previous"));
}

// A finished session of `frames` frames at `folder`.
void write_session(const fs::path& folder, std::size_t frames) {
    auto writer = LogSessionWriter::start(folder, LogStorageSettings{}, 0);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    if (frames > 0) {
        ASSERT_TRUE(writer->send_frames(test::make_test_frames(0, frames)).has_value());
    }
    ASSERT_TRUE(writer->finish().has_value());
}

// As a run leaves its session when it ends without closing it: the lock is
// still there and the last chunk is still being written.
void leave_unclosed(const fs::path& folder) {
    std::ofstream(folder / kSessionLockFileName) << "2024-01-01T00:00:00+00:00";
    for (const auto& entry : fs::directory_iterator(folder / "chunks")) {
        fs::path partial = entry.path();
        fs::rename(entry.path(), partial.replace_extension(".partial"));
    }
}

std::vector<fs::path> kept_recovered_logs(const fs::path& root) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().starts_with("recovered-")) kept.push_back(entry.path());
    }
    return kept;
}

// Staging a new temporary log never removes a previous one whose frames are
// nowhere else: one whose run ended without closing it (repaired first, every
// frame kept) or one recovered and never exported since. Those go aside as
// recovered logs, as the current log or as a backup a start left behind; what
// holds no frame, or was exported, is removed as an ordinary previous log.
TEST(TemporaryLog, StagingKeepsEveryLogWhoseFramesAreNowhereElse) {
    struct Case {
        const char* name;
        std::size_t frames;
        bool unclosed;
        bool recovered;
        bool exported;
        bool as_backup;
        bool kept;
    };
    const Case cases[] = {
        {"closed", 40, false, false, false, false, false},
        {"never closed", 40, true, false, false, false, true},
        {"never closed, exported", 40, true, false, true, false, true},
        {"never closed, no frame", 0, true, false, false, false, false},
        {"recovered, never exported", 40, false, true, false, false, true},
        {"recovered and exported", 40, false, true, true, false, false},
        {"never closed, a backup left behind", 40, true, false, false, true, true},
        {"recovered, a backup left behind", 40, false, true, false, true, true},
        {"closed, a backup left behind", 40, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        LogStorageSettings settings;
        settings.temp_directory = dir.path().string();
        const fs::path session = current_session_path(settings.temp_directory);
        const fs::path previous = c.as_backup ? fs::path(session.string() + ".previous") : session;
        write_session(previous, c.frames);
        if (c.unclosed || c.recovered) leave_unclosed(previous);
        if (c.recovered) {
            ASSERT_TRUE(recover_session_folder(previous).has_value());
        }
        if (c.exported) {
            ASSERT_TRUE(mark_session_exported(previous).has_value());
        }
        if (c.as_backup) write_session(session, 5);

        std::vector<MeasurementMessage> messages;
        auto staged = stage_temporary_log(settings, 0, messages);
        ASSERT_TRUE(staged.has_value()) << staged.error();
        ASSERT_TRUE(staged->writer.finish().has_value());
        const auto kept = kept_recovered_logs(dir.path());
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        EXPECT_EQ(test::read_session_frames(kept.front()), test::make_test_frames(0, c.frames));
        EXPECT_FALSE(fs::exists(kept.front() / kSessionLockFileName));
        const std::string named = "Kept the recovered log that was never exported: " + kept.front().string();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.text == named; }));
    }
}

// Two instances share one temporary root: while the first records, the
// second's start is refused with the words for another Narvo's recording, and
// its start-up keeping of an interrupted log names the log and leaves it be.
// The first's chunk is never cut: every frame it wrote loads.
TEST(TemporaryLog, ASecondInstanceLeavesALiveRecordingToItsWriter) {
    testing::TempDir dir;
    LogStorageSettings settings;
    settings.temp_directory = dir.path().string();
    const fs::path session = current_session_path(settings.temp_directory);
    const auto frames = test::make_test_frames(0, 3 * kMaxGroupFrames);
    const auto half = frames.begin() + static_cast<std::ptrdiff_t>(frames.size() / 2);
    std::vector<MeasurementMessage> messages;
    auto first = stage_temporary_log(settings, 0, messages);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->writer.send_frames({frames.begin(), half}).has_value());

    const std::string recorded_elsewhere =
        fmt::format("{} is being recorded by another Narvo (process {})", session.string(), ::getpid());
    std::vector<MeasurementMessage> second_messages;
    const auto second = stage_temporary_log(settings, 0, second_messages);
    ASSERT_FALSE(second.has_value()) << "a second writer started in " << session;
    EXPECT_EQ(second.error(), recorded_elsewhere);
    const auto kept = keep_interrupted_session(settings, second_messages);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_FALSE(kept->has_value());
    ASSERT_EQ(second_messages.size(), 1u);
    EXPECT_EQ(second_messages[0].level, ConsoleLevel::Warning);
    EXPECT_EQ(second_messages[0].text, recorded_elsewhere);

    ASSERT_TRUE(first->writer.send_frames({half, frames.end()}).has_value());
    const auto finished = first->writer.finish();
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->total_frames, frames.size());
    EXPECT_FALSE(finished->recovered);
    EXPECT_EQ(test::read_session_frames(session), frames);
    EXPECT_TRUE(kept_recovered_logs(dir.path()).empty());
    EXPECT_FALSE(fs::exists(session / kSessionLockFileName));
}

}  // namespace
}  // namespace narvo
