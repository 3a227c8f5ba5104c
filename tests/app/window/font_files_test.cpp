/*
 * Checks that the font search takes its candidates in order and returns the path and bytes of the
 * first usable one, or nothing when none is left. Real files in a temporary folder play the good
 * and bad candidates.
 */
#include "app/window/font_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

TEST(FontFiles, TheFirstReadableCandidateWins) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    // A folder with a font's name exists as a path, so a test for existence alone would wrongly
    // choose it.
    fs::create_directories(dir / "folder.ttc");
    std::ofstream(dir / "empty.ttf").flush();
    std::ofstream(dir / "locked.ttf") << "locked";
    fs::permissions(dir / "locked.ttf", fs::perms::none);
    std::ofstream(dir / "malgunbd.ttf") << "bold face";
    std::ofstream(dir / "gulim.ttc") << "later face";
    const bool can_lock = ::geteuid() != 0;  // root reads any file

    // These strings own the text that the candidates' string views point into, so they must
    // outlive the cases.
    const std::string missing = (dir / "malgun.ttf").string(), folder = (dir / "folder.ttc").string(),
                      empty = (dir / "empty.ttf").string(), locked = (dir / "locked.ttf").string(),
                      bold = (dir / "malgunbd.ttf").string(), later = (dir / "gulim.ttc").string();
    struct Case {
        std::vector<std::string_view> candidates;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{missing, bold, later}, bold},  // the regular face is missing: the bold one serves all text
        {{folder, empty, later}, later},
        {{missing, folder, empty}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto font = read_first_font(c.candidates);
        // Stops the test on a mismatch, so the expected path is dereferenced below only when there
        // is one.
        ASSERT_EQ(font.has_value(), c.chosen.has_value());
        if (font) {
            EXPECT_EQ(font->path, *c.chosen);
        }
    }
    if (can_lock) {
        const std::vector<std::string_view> candidates = {locked, later};
        EXPECT_EQ(read_first_font(candidates)->path, later) << "a file that cannot be read is passed over";
    }
    EXPECT_EQ(read_first_font(std::vector<std::string_view>{bold})->bytes.view(), "bold face");
}

}  // namespace
}  // namespace narvo
