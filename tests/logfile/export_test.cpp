/*
 * Writes frame lists to log files and reads them back, so export and import are checked as a pair.
 * Both sides take the format from the extension of the last path component. Frames are compared as
 * text through frame_lines, and each test that touches files works in its own TempDir. Refusals
 * are checked by their messages.
 */
#include "logfile/export.hpp"
#include "logfile/extension.hpp"
#include "logfile/import.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace narvo {
namespace {

using testing::frame_lines;
using testing::read_file_text;
using testing::TempDir;

// One frame for each case a format has to carry: a short payload, an error frame, and a 16-byte
// payload, which is longer than the 8 bytes of a classic frame. Each sits on its own bus.
std::vector<CanFrame> mixed_frames() {
    std::vector<CanFrame> frames;
    frames.push_back(new_can_frame(0x100, std::vector<std::uint8_t>{1, 2, 3}, 1));
    CanFrame error = new_can_frame(0, {}, 2);
    error.is_error = true;
    error.timestamp_us = 10;
    frames.push_back(error);
    frames.push_back(new_can_frame(0x18FF0001, std::vector<std::uint8_t>(16, 0x5A), 3));
    frames.back().timestamp_us = 20;
    return frames;
}

TEST(LogFileExtension, FollowsTheLastComponent) {
    // A name whose only dot comes first has no extension, nor has one that ends in a dot, and a
    // dot in a directory name does not count. The result is in lower case: out.Trc gives trc.
    const std::pair<const char*, const char*> cases[] = {
        {"log.BLF", "blf"}, {"trace.asc.bak", "bak"}, {".blf", ""}, {"log", ""}, {"..", ""}, {"dir.d/log", ""},
        {"a/b/out.Trc", "trc"}, {"x.", ""},
    };
    for (const auto& [path, extension] : cases) EXPECT_EQ(log_file_extension(path), extension) << path;
}

TEST(ExportFrames, FormatFollowsTheExtensionInAnyCase) {
    TempDir dir;
    const auto frames = mixed_frames();
    for (const char* name : {"out.ASC", "out.Blf", "out.trc"}) {
        ASSERT_TRUE(export_frames_to_file(dir / name, frames).has_value()) << name;
        const auto back = run_cli_log_import(dir / name);
        ASSERT_TRUE(back.has_value()) << back.error();
        auto expected = frames;
        // Error frames stay in ASC only; BLF and TRC leave them out.
        if (std::string(name) != "out.ASC") std::erase_if(expected, [](const CanFrame& f) { return f.is_error; });
        EXPECT_EQ(frame_lines(*back), frame_lines(expected)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string(name) + ".tmp")));
    }
    EXPECT_EQ(export_frames_to_file(dir / "out.csv", frames).error(), "Unsupported export format. Use .asc, .blf or .trc");
    EXPECT_EQ(export_frames_to_file(dir / "out", frames).error(), "Unsupported export format. Use .asc, .blf or .trc");
    // A refused format must leave nothing behind, neither the target nor a .tmp beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv.tmp"));
}

TEST(ExportFrames, EmptyListsWriteOnlyTheFrame) {
    TempDir dir;
    ASSERT_TRUE(export_frames_to_file(dir / "e.asc", {}).has_value());
    ASSERT_TRUE(export_frames_to_file(dir / "e.trc", {}).has_value());
    ASSERT_TRUE(export_frames_to_file(dir / "e.blf", {}).has_value());
    const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(read_file_text(dir / "e.asc")), 9);
    EXPECT_TRUE(read_file_text(dir / "e.asc").ends_with("\r\n   0.000000 End of measurement\r\nEnd TriggerBlock\r\n"));
    EXPECT_EQ(lines(read_file_text(dir / "e.trc")), 7);
    // 144 bytes is the BLF file header alone, so an empty list adds no object after it.
    EXPECT_EQ(std::filesystem::file_size(dir / "e.blf"), 144U);
    for (const char* name : {"e.asc", "e.trc", "e.blf"}) {
        const auto back = run_cli_log_import(dir / name);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(back->empty());
    }
}

TEST(LogImport, RefusesUnknownExtensionsAndUnreadableFiles) {
    TempDir dir;
    // No file of this name exists, so the answer comes from the extension alone, and bak wins over
    // the asc inside the name.
    EXPECT_EQ(run_cli_log_import(dir / "trace.asc.bak").error(), "Unsupported log format: bak");
    EXPECT_EQ(run_cli_log_import(dir / "trace").error(), "Unsupported log format: ");
    EXPECT_TRUE(run_cli_log_import(dir / "missing.asc").error().starts_with("ASC error: No such file"));
    EXPECT_TRUE(run_cli_log_import(dir / "missing.trc").error().starts_with("TRC error: "));
    EXPECT_TRUE(run_cli_log_import(dir / "missing.blf").error().starts_with("BLF error: "));
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. That fails the whole import,
    // although the first line would parse.
    std::ofstream(dir / "bad.asc", std::ios::binary) << "1.0 1 10 Rx d 1 01\n1.1 1 10 Rx d 1 \xC3\x28\n";
    EXPECT_EQ(run_cli_log_import(dir / "bad.asc").error(), "ASC error: stream did not contain valid UTF-8");
    std::ofstream(dir / "bad.trc", std::ios::binary) << "  1 1.0 DT 1 0010 Rx - 1 AA\n\xFF\n";
    EXPECT_EQ(run_cli_log_import(dir / "bad.trc").error(), "TRC error: stream did not contain valid UTF-8");
}

TEST(LogImport, GarbageLinesAreSkippedAndEveryGoodLineKept) {
    TempDir dir;
    // Two ASC lines survive. ZZ is no hex byte, the line for id 11 announces 8 bytes but brings 2,
    // and the last line counts although no line end follows it. ASC times are seconds, so 1.0
    // becomes 1000000 us; the TRC line below is in milliseconds, so its 1.0 becomes 1000.
    std::ofstream(dir / "g.asc", std::ios::binary)
        << "garbage\r\n1.0 1 10 Rx d 1 01\r\n\r\n   \t\r\n1.0 1 10 Rx d 1 ZZ\r\n1.2 1 11 Rx d 8 01 02\r\n"
        << std::string(100'000, 'x') << "\n2.0 1 12 Tx d 0";
    const auto asc = run_cli_log_import(dir / "g.asc");
    ASSERT_TRUE(asc.has_value());
    EXPECT_EQ(frame_lines(*asc), (std::vector<std::string>{"1000000 1 10 0 1 0 0 0 0 0 1 01", "2000000 1 12 0 0 0 0 0 0 0 0 -"}));
    std::ofstream(dir / "g.trc", std::ios::binary) << ";x\n\x01\x02 Rx\n  1 1.0 DT 1 0010 Rx - 1 AA\nRx Rx Rx Rx Rx\n";
    const auto trc = run_cli_log_import(dir / "g.trc");
    ASSERT_TRUE(trc.has_value());
    EXPECT_EQ(frame_lines(*trc), (std::vector<std::string>{"1000 1 10 0 1 0 0 0 0 0 1 AA"}));
}

TEST(LogImport, LargeBlfFilesReadCompletely) {
    // Poorly compressible payloads make a file of several MiB, so objects straddle read pieces.
    std::vector<CanFrame> frames;
    std::uint32_t seed = 1;
    for (std::uint32_t i = 0; i < 60'000; ++i) {
        std::vector<std::uint8_t> data(64);
        // The unsigned product wraps modulo 2^32, which is well defined, and the fixed seed gives
        // the same bytes on each run.
        for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        frames.push_back(new_can_frame(i & 0x7FF, data, 1));
        frames.back().timestamp_us = i;
    }
    TempDir dir;
    ASSERT_TRUE(export_frames_to_file(dir / "big.blf", frames).has_value());
    // The payloads are 60,000 times 64 bytes, 3.84 million in all. This guards the premise that
    // the file stays large after compression.
    ASSERT_GT(std::filesystem::file_size(dir / "big.blf"), 2U * 1024 * 1024);
    const auto back = run_cli_log_import(dir / "big.blf");
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), frames.size());
    EXPECT_EQ(frame_lines(*back), frame_lines(frames));
}

}  // namespace
}  // namespace narvo
