/*
 * The test runs the browser launcher against a temporary directory placed on PATH, first empty and
 * then holding a fake xdg-open script. The console lines show whether a warning was raised, and a
 * file written by the script shows which address arrived.
 */
#include "ui/browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The address goes to xdg-open found on PATH; without one the user gets one
// warning made from the caller's sentence and the system's reason.
TEST(OpenInBrowser, HandsTheAddressToXdgOpenOrWarnsOnce) {
    const testing::TempDir dir;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    {
        // PATH holds just the empty directory inside this block, so no installed xdg-open can be
        // found.
        const test::ScopedEnv path("PATH", dir.path().string());
        open_in_browser("https://example.invalid/docs/", "Failed to open user manual: {}", console);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, ConsoleLevel::Warning);
    EXPECT_TRUE(lines[0].text.starts_with("Failed to open user manual: ")) << lines[0].text;
    EXPECT_GT(lines[0].text.size(), std::string("Failed to open user manual: ").size()) << "the reason follows";

    const fs::path opened = dir / "opened.txt";
    const fs::path tool = dir / "xdg-open";
    // The script writes to a second file and renames it, so opened.txt is already complete when it
    // first appears and the polling below cannot read half an address.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "opened.tmp").string() << "'\nmv '"
                        << (dir / "opened.tmp").string() << "' '" << opened.string() << "'\n";
    fs::permissions(tool, fs::perms::owner_all);
    lines.clear();
    {
        // The fake comes first in the search; the system directories are there for the script's
        // mv.
        const test::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
        open_in_browser("https://example.invalid/docs/", "Failed to open user manual: {}", console);
    }
    // The launched script may still be running when the call returns, so the test polls for up to
    // ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(opened));
    EXPECT_EQ(read_text(opened), "https://example.invalid/docs/");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace narvo
