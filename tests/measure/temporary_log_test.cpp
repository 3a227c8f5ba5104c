#include "measure/temporary_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace narvo
