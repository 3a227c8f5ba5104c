// The definition file watch against real files and a clock the test moves:
// edit once (pending), 3 s later (confirmed), restore (cleared), delete
// (never confirmed), and two edits of equal size within one second told apart.

#include "xcp/definition_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/log_test_support.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(DefinitionWatch, EditConfirmRestoreAndDelete) {
    testing::TempDir dir;
    const auto file = dir / "ecu.a2l";
    write_text(file, "one");
    const auto loaded_at = std::filesystem::last_write_time(file);
    XcpDefinitionTracking t;
    std::optional<std::string> problem;
    Clock::time_point now{};
    refresh_definition_state(t, problem, file, false, now);
    EXPECT_FALSE(t.connect_blocked);
    EXPECT_FALSE(problem);

    // The same size, a later time: told apart by the nanoseconds.
    write_text(file, "two");
    std::filesystem::last_write_time(file, loaded_at + 1ns);
    EXPECT_FALSE(check_definition_file_change(t, problem, file, false, now + 1s)) << "looked before 3 s passed";
    EXPECT_TRUE(check_definition_file_change(t, problem, file, false, now + 3s));
    EXPECT_FALSE(t.change_confirmed);
    EXPECT_EQ(t.confirmations, 1);
    // Forced while pending: no new look.
    EXPECT_TRUE(check_definition_file_change(t, problem, file, true, now + 4s));
    EXPECT_EQ(t.confirmations, 1);
    EXPECT_TRUE(check_definition_file_change(t, problem, file, false, now + 6s));
    EXPECT_TRUE(t.change_confirmed);

    // Back to its loaded stamp: everything cleared, with the change's problem text.
    problem = "Definition file changed, is unavailable, or has unresolved Managed selections. Reload and resolve them before connecting.";
    write_text(file, "one");
    std::filesystem::last_write_time(file, loaded_at);
    EXPECT_FALSE(check_definition_file_change(t, problem, file, false, now + 9s));
    EXPECT_FALSE(t.change_confirmed);
    EXPECT_FALSE(t.pending);
    EXPECT_FALSE(problem);

    // Deleted: counted, never confirmed.
    std::filesystem::remove(file);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(check_definition_file_change(t, problem, file, false, now + 9s + i * 3s));
        EXPECT_FALSE(t.change_confirmed);
    }
    EXPECT_EQ(t.confirmations, 4);
}

TEST(DefinitionWatch, RefreshBlocksAMissingFileOrUnresolvedSelections) {
    testing::TempDir dir;
    XcpDefinitionTracking t;
    std::optional<std::string> problem;
    refresh_definition_state(t, problem, dir / "absent.elf", false, Clock::time_point{});
    EXPECT_TRUE(t.connect_blocked);
    EXPECT_EQ(problem, "The loaded definition file is no longer available. Reload it before connecting.");
    write_text(dir / "here.elf", "x");
    refresh_definition_state(t, problem, dir / "here.elf", true, Clock::time_point{});
    EXPECT_TRUE(t.connect_blocked);
    EXPECT_EQ(problem, "Remove unresolved or incompatible Managed selections before connecting.");
    // A folder or a FIFO is no definition file.
    EXPECT_FALSE(read_definition_stamp(dir.path()).present);
    EXPECT_TRUE(read_definition_stamp(dir / "here.elf").present);
}

TEST(DefinitionWatch, WithoutATabAnUnconfirmedChangeIsForgottenAConfirmedOneKept) {
    XcpDefinitionTracking t;
    t.pending = DefinitionFileStamp{};
    t.confirmations = 1;
    t.last_check = Clock::time_point{};
    forget_unconfirmed_definition_change(t);
    EXPECT_FALSE(t.pending);
    EXPECT_FALSE(t.last_check);
    t.pending = DefinitionFileStamp{};
    t.change_confirmed = true;
    forget_unconfirmed_definition_change(t);
    EXPECT_TRUE(t.pending);
}

}  // namespace
}  // namespace narvo
