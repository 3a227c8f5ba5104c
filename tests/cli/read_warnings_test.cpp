// What a log reader had to leave out reaches the user on every command that
// reads a log: a BLF cut inside a compressed container (a logger killed
// mid-write), an ASC frame line with bytes that are not UTF-8 and a line
// longer than 1 MiB are read as far as they go, and the command says what
// was lost in which file.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "logfile/import.hpp"
#include "project/config.hpp"
#include "project/file.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"
#include "support/whole_log.hpp"

namespace narvo {
namespace {

using testing::run_narvo;
using testing::TempDir;

using testing::has;

// Compares what the built program prints with what an import in this process finds. The first test
// writes three damaged logs, imports each one to learn its frame count and warnings, then runs the
// commands over them and looks for the same numbers and texts on standard error. The second gives
// the program a DBC line full of control bytes and scans both output streams for them. Both tests
// keep their files in the fixture's temporary folder, and both are skipped when the program has
// not been built.
class CliReadWarnings : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    }
    TempDir dir;
};

TEST_F(CliReadWarnings, EveryCommandThatReadsALogReportsWhatWasLeftOut) {
    const auto blf = dir / "cut.blf";
    // The helper returns the byte count that the expected warning below quotes.
    const std::uint64_t unread = testing::write_cut_blf(blf, 30'000, 999);
    std::ofstream(dir / "bad.asc", std::ios::binary)
        << "date Mo\xE4r 30 15:06:13.191 2017\nbase hex  timestamps absolute\n"
        << "1.0 1 10 Rx d 1 01\n1.1 1 10 Rx d 1 \xC3\x28\n1.2 1 11 Rx d 1 02\n";
    // The filler is 2 << 20 bytes, 2 MiB, between two good frame lines, so reading has to resume
    // after it.
    std::ofstream(dir / "long.asc", std::ios::binary)
        << "date Mon Mar 30 15:06:13.191 2017\nbase hex  timestamps absolute\n"
        << "1.0 1 10 Rx d 1 01\n" << std::string(2 << 20, 'x') << "\n1.2 1 11 Rx d 1 02\n";
    const auto dbc = dir / "one.dbc";
    std::ofstream(dbc) << "VERSION \"\"\n\nBU_: A\n\nBO_ 16 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n";
    ProjectConfig project;
    project.schema_version = kProjectSchemaVersion;
    // The path is relative, while the pjt-load case expects the full path of the log in the
    // messages.
    project.log_paths = {"cut.blf"};
    ASSERT_TRUE(write_project_file(dir / "cut.nrvfg", project).has_value());

    const auto imported = run_cli_log_import(blf);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    // The two bounds show that the cut costs some frames, but fewer than 1,000 of the 30,000.
    ASSERT_GT(imported->frames.size(), 29'000U);
    ASSERT_LT(imported->frames.size(), 30'000U);
    ASSERT_FALSE(imported->warnings.empty());
    EXPECT_EQ(imported->warnings[0], fmt::format("Log file ends inside a compressed container: {} bytes unread", unread));
    const auto bad = run_cli_log_import(dir / "bad.asc");
    ASSERT_TRUE(bad.has_value()) << bad.error();
    // Comparing the whole list also shows that the bad byte in the date line adds no warning of
    // its own.
    EXPECT_EQ(bad->warnings, std::vector<std::string>{"Skipped 1 frame lines with bytes that are not UTF-8"});
    const auto long_line = run_cli_log_import(dir / "long.asc");
    ASSERT_TRUE(long_line.has_value()) << long_line.error();
    EXPECT_EQ(long_line->warnings, std::vector<std::string>{"Skipped 1 line longer than 1 MiB"});

    struct Road {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        // A reference, so the import results above must outlive the table.
        const LogImport& log;
        std::filesystem::path path;
    };
    // The export cases also leave files behind that are read back after the loop.
    const Road roads[] = {
        {"stats", {"stats", "-l", blf.string(), "-d", dbc.string()}, "", *imported, blf},
        {"export, streamed", {"export", "-i", blf.string(), "-o", (dir / "streamed.asc").string()}, "", *imported, blf},
        {"export, whole", {"export", "-i", blf.string(), "-o", (dir / "whole.trc").string()}, "", *imported, blf},
        {"cli --log", {"cli", "-l", blf.string()}, "exit\n", *imported, blf},
        {"log-load", {"cli"}, "log-load " + blf.string() + "\nexit\n", *imported, blf},
        {"pjt-load", {"cli"}, "pjt-load " + (dir / "cut.nrvfg").string() + "\nexit\n", *imported, blf},
        {"stats, ASC", {"stats", "-l", (dir / "bad.asc").string(), "-d", dbc.string()}, "", *bad, dir / "bad.asc"},
        {"export, ASC", {"export", "-i", (dir / "bad.asc").string(), "-o", (dir / "bad.blf").string()}, "", *bad, dir / "bad.asc"},
        {"log-load, ASC", {"cli"}, "log-load " + (dir / "bad.asc").string() + "\nexit\n", *bad, dir / "bad.asc"},
        {"stats, long line", {"stats", "-l", (dir / "long.asc").string(), "-d", dbc.string()}, "", *long_line, dir / "long.asc"},
        {"export, long line", {"export", "-i", (dir / "long.asc").string(), "-o", (dir / "long.blf").string()}, "", *long_line,
         dir / "long.asc"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const auto run = run_narvo(road.args, road.input);
        // A partly read log is a warning, not a failure, so the exit code stays 0.
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(has(run.err, fmt::format("✔ Successfully analyzed {} frames from {}", road.log.frames.size(), road.path.string())))
            << run.err;
        // Each warning names the file it is about.
        for (const auto& warning : road.log.warnings) {
            EXPECT_TRUE(has(run.err, "⚠ " + road.path.string() + ": " + warning + "\n")) << run.err;
        }
        EXPECT_FALSE(has(run.err, "records that could not be read")) << "one sentence per loss: " << run.err;
    }
    // The exports hold every frame that was read.
    EXPECT_EQ(run_cli_log_import(dir / "streamed.asc")->frames.size(), imported->frames.size());
    EXPECT_EQ(run_cli_log_import(dir / "whole.trc")->frames.size(), imported->frames.size());
    // Three frame lines less the skipped one at 1.1 leaves 2.
    EXPECT_EQ(run_cli_log_import(dir / "bad.blf")->frames.size(), 2U);
}

// A DBC line that could not be read is quoted with its control bytes written
// out: the terminal gets no escape sequence, bell or carriage return from the file.
TEST_F(CliReadWarnings, ADbcWarningWritesNoControlByteToTheTerminal) {
    const auto dbc = dir / "hostile.dbc";
    // The literal is split after \x9b because a hex escape would otherwise take in the following 0
    // as another digit. The bytes C2 9B are the UTF-8 form of the control character U+009B.
    std::ofstream(dbc, std::ios::binary) << "VERSION \"\"\n\nBU_: A\n\nBO_ 16 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n"
                                         << "BU_BO_REL_ \x1b[31mA\x07\x1b[2J\xc2\x9b" "0m\rB\n";
    const auto run = run_narvo({"dbc", "-p", dbc.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    // U+009B is expected as one escape, \x9B, not as its two bytes, and the quote ends before the
    // carriage return.
    EXPECT_TRUE(has(run.err, "of the DBC, which could not be read: BU_BO_REL_ \\x1B[31mA\\x07\\x1B[2J\\x9B0m\n")) << run.err;
    EXPECT_TRUE(has(run.out, "0x010 M")) << run.out;
    for (const std::string& written : {run.out, run.err}) {
        for (std::size_t i = 0; i < written.size(); ++i) {
            // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20
            // test.
            const auto c = static_cast<unsigned char>(written[i]);
            // Bytes 0x80 to 0x9F count only after 0xC2, since they also occur inside ordinary
            // characters, such as ✔, which is E2 9C 94.
            const bool control = (c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && i + 1 < written.size() &&
                                                                           static_cast<unsigned char>(written[i + 1]) >= 0x80 &&
                                                                           static_cast<unsigned char>(written[i + 1]) <= 0x9F);
            EXPECT_FALSE(control) << "control byte at " << i << ":\n" << written;
        }
    }
}

}  // namespace
}  // namespace narvo
