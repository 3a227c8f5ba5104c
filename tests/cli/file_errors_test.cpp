// Files the real program cannot read or write: every failure names the file
// and the system's reason, once, and leaves nothing half-written behind.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "dbc/sample_dbc.hpp"
#include "logfile/export.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using testing::run_narvo;
using testing::TempDir;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The part must not be empty, since an empty one matches at every position.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Frames whose payloads hardly compress, so a BLF of them is large too.
std::vector<CanFrame> frames(std::size_t count) {
    std::vector<CanFrame> out;
    // The fixed seed gives the same payloads on every run.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> data(8);
        for (auto& byte : data) {
            // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The byte is
            // taken from the top because the low bits of such a sequence repeat after few steps.
            noise = noise * 1'103'515'245u + 12'345u;
            byte = static_cast<std::uint8_t>(noise >> 24);
        }
        // Identifiers cycle through 50 values, 0x100 to 0x131: frame 49 has 0x131 and frame 50
        // starts again at 0x100.
        CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 50), data, 1);
        // Frames lie 100 µs apart from 1000 µs on, so a log of 20 frames ends at 2900 µs.
        frame.timestamp_us = 1'000 + i * 100;
        out.push_back(frame);
    }
    return out;
}

// Gives each test a readable log of 20 frames, an empty target folder, and two folders named like
// a log and a DBC. The latter pass for files by their names and fail only once the program tries
// to use them.
class CliFileErrors : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test's body from running, so the tests
        // can rely on the log and folders being there.
        if (!fs::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
        log = dir / "log.asc";
        ASSERT_TRUE(export_frames_to_file(log, frames(20)).has_value());
        fs::create_directory(dir / "out");
        fs::create_directory(dir / "folder.asc");
        fs::create_directory(dir / "folder.dbc");
    }
    TempDir dir;
    fs::path log;
};

TEST_F(CliFileErrors, OneShotFailuresNameThePathAndTheReasonOnce) {
    const std::string missing = "No such file or directory (os error 2)";
    const std::string folder = "Is a directory (os error 21)";
    std::ofstream(dir / "sample.dbc") << test_support::kSampleDbc;
    const std::string dbc = (dir / "sample.dbc").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Only path strings are built here; the broken and binary files are written after the table
    // and before the first run. The files named "none" are never created.
    const Case cases[] = {
        {{"export", "-i", log.string(), "-o", (dir / "out/").string()}, "Cannot write " + (dir / "out/").string() + ": " + folder},
        {{"export", "-i", log.string(), "-o", (dir / "folder.asc").string()},
         "Cannot write " + (dir / "folder.asc").string() + ": " + folder},
        {{"app-start", "--duration-ms", "30", "--quiet", "-o", (dir / "folder.asc").string()},
         "Cannot write " + (dir / "folder.asc").string() + ": " + folder},
        {{"stats", "-l", (dir / "none.asc").string(), "-d", dbc}, "ASC error: Cannot read " + (dir / "none.asc").string() + ": " + missing},
        {{"stats", "-l", (dir / "folder.asc").string(), "-d", dbc}, (dir / "folder.asc").string() + " is a folder, not a log file"},
        {{"export", "-i", (dir / "folder.asc").string(), "-o", (dir / "x.blf").string()},
         (dir / "folder.asc").string() + " is a folder, not a log file"},
        {{"stats", "-l", log.string()}, "No DBC was given: signal statistics decode the log with a DBC (-d PATH)"},
        {{"dbc", "-p", (dir / "broken.dbc").string()},
         "Cannot read DBC " + (dir / "broken.dbc").string() + " at line 1: \"garbage line\""},
        {{"export", "-i", (dir / "none.blf").string(), "-o", (dir / "x.asc").string()},
         "BLF error: Cannot read " + (dir / "none.blf").string() + ": " + missing},
        {{"export", "-i", (dir / "none.trc").string(), "-o", (dir / "x.blf").string()},
         "TRC error: Cannot read " + (dir / "none.trc").string() + ": " + missing},
        {{"dbc", "-p", (dir / "none.dbc").string()}, "Cannot read " + (dir / "none.dbc").string() + ": " + missing},
        {{"stats", "-l", log.string(), "-d", (dir / "folder.dbc").string()},
         "Cannot read " + (dir / "folder.dbc").string() + ": " + folder},
        // A binary file named as a DBC: its bytes are quoted, never written raw to the terminal.
        {{"dbc", "-p", (dir / "binary.dbc").string()},
         "Cannot read DBC " + (dir / "binary.dbc").string() + " at line 1: \"\\x7FELF\\x02\\x01\\x01\\x00\\x1B[2J\""},
    };
    std::ofstream(dir / "broken.dbc") << "garbage line\n";
    // The explicit length is needed because the zero byte would otherwise end the text. Twelve
    // bytes stop just before the line break. The literal is split after \x7F since the E that
    // follows is a hex digit and would be taken into the escape.
    std::ofstream(dir / "binary.dbc", std::ios::binary) << std::string("\x7F" "ELF\x02\x01\x01\x00\x1B[2J\n", 12);
    for (const Case& c : cases) {
        const auto run = run_narvo(c.args);
        EXPECT_EQ(run.code, 1) << c.message;
        EXPECT_EQ(occurrences(run.out + run.err, c.message), 1u) << c.message << "\n" << run.out << run.err;
        // The reason is given once, with its file.
        const std::string reason = c.message.substr(c.message.rfind(": ") + 2);
        // The reason is what follows the last ": " of the message, such as "Is a directory (os
        // error 21)". For a message without ": ", rfind returns npos and adding 2 wraps to 1, so
        // the reason is the message less its first character.
        EXPECT_EQ(occurrences(run.out + run.err, reason), 1u) << run.out << run.err;
    }
    // These two are the targets of the exports whose input could not be read; a failing read must
    // not create the output.
    EXPECT_FALSE(fs::exists(dir / "x.asc"));
    EXPECT_FALSE(fs::exists(dir / "x.blf"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(CliFileErrors, ReplFailuresNameThePathAndTheReason) {
    // One command per line. The good log is loaded just before the export, so that the export has
    // frames and fails because of its target.
    const std::string script = "pjt-load " + (dir / "none.nrvfg").string() + "\nlog-load " + (dir / "none.blf").string() +
                               "\ndbc-load " + (dir / "folder.dbc").string() + "\nlog-load " + log.string() +
                               "\nlog-export " + (dir / "out/").string() + "\nexit\n";
    const auto run = run_narvo({"cli"}, script);
    // A failed command does not end the session: the later lines still run, and the exit command
    // gives code 0.
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string both = run.out + run.err;
    // Each message ends with a line break, so nothing may follow the reason on its line.
    for (const std::string& message : {
             "Error loading project: Cannot read " + (dir / "none.nrvfg").string() + ": No such file or directory (os error 2)\n",
             "✘ Error: BLF error: Cannot read " + (dir / "none.blf").string() + ": No such file or directory (os error 2)\n",
             "✘ Error: Cannot read " + (dir / "folder.dbc").string() + ": Is a directory (os error 21)\n",
             "Export failed: Cannot write " + (dir / "out/").string() + ": Is a directory (os error 21)\n"}) {
        EXPECT_EQ(occurrences(both, message), 1u) << message << "\n" << both;
    }
}

// One failure, one error line: each subcommand run with failing input puts
// one "Error: " on standard error (the spinner's "✘ Error: …" line or the
// program's "Error: …" line, never both) with its reason once, exits 1 and
// names no command of the interactive session; each failing line of the
// interactive session says why once too.
TEST_F(CliFileErrors, EveryFailureIsOneErrorLine) {
    std::ofstream(dir / "broken.dbc") << "garbage line\n";
    std::ofstream(dir / "sample.dbc") << test_support::kSampleDbc;
    // Exporting an empty list gives a file that can be read as a BLF but holds no frames, which is
    // a different failure from an unreadable file.
    ASSERT_TRUE(export_frames_to_file(dir / "empty.blf", std::vector<CanFrame>{}).has_value());
    const std::string dbc = (dir / "sample.dbc").string();
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Each reason is a fragment that must occur exactly once in both output streams together. The
    // identifier 0x20000000 is one above 0x1FFFFFFF, the largest that fits in 29 bits.
    const Case one_shot[] = {
        {{"stats", "-l", (dir / "none.asc").string(), "-d", dbc}, "No such file or directory"},
        {{"stats", "-l", log.string(), "-d", (dir / "broken.dbc").string()}, "at line 1: \"garbage line\""},
        {{"stats", "-l", log.string(), "-d", dbc, "-i", "0xZZ"}, "Invalid CAN ID: 0xZZ"},
        {{"stats", "-l", (dir / "empty.blf").string(), "-d", dbc}, (dir / "empty.blf").string() + " holds no CAN frames"},
        {{"stats", "-l", log.string()}, "No DBC was given"},
        {{"export", "-i", log.string(), "-o", (dir / "out/").string()}, "Is a directory"},
        {{"export", "-i", (dir / "none.trc").string(), "-o", (dir / "x.blf").string()}, "No such file or directory"},
        {{"dbc", "-p", (dir / "broken.dbc").string()}, "at line 1: \"garbage line\""},
        {{"dbc", "-p", (dir / "folder.dbc").string()}, "Is a directory"},
        {{"app-start", "--type", "foo"}, "Unknown hardware type: foo"},
        {{"app-start", "--duration-ms", "30", "--quiet", "-o", (dir / "folder.asc").string()}, "Is a directory"},
        {{"run-app", "-p", (dir / "none.nrvfg").string()}, "No such file or directory"},
        {{"pack-app", "-p", (dir / "none.nrvfg").string(), "-o", (dir / "x.nrvapp").string()}, "No such file or directory"},
        {{"tx-send", "--id", "0x20000000", "--data", "", "--dry-run"}, "CAN ID out of range: 0x20000000"},
        {{"tx-send", "--id", "1", "--data", "0G", "--dry-run"}, "Invalid data byte: 0G"},
    };
    for (const Case& c : one_shot) {
        const auto run = run_narvo(c.args);
        const std::string both = run.out + run.err;
        EXPECT_EQ(run.code, 1) << c.args.front() << " " << c.reason;
        // The spinner's line contains "Error: " as well, so a count of one rules out both lines
        // appearing together. The match is case-sensitive, so a prefix such as "ASC error: " is
        // not counted.
        EXPECT_EQ(occurrences(run.err, "Error: "), 1u) << c.reason << "\n" << run.err;
        EXPECT_EQ(occurrences(run.out, "Error"), 0u) << run.out;
        EXPECT_EQ(occurrences(both, c.reason), 1u) << c.reason << "\n" << both;
        for (const char* repl_word : {"log-load", "pjt-load", "dbc-load", "log-stats"}) {
            EXPECT_EQ(both.find(repl_word), std::string::npos) << repl_word << " suggested by " << c.args.front() << "\n" << both;
        }
    }

    // The session's failures, the project named on its command line first.
    const Case session[] = {
        {{"cli", "-p", (dir / "none.nrvfg").string()}, "Error loading project: Cannot read " + (dir / "none.nrvfg").string()},
        {{"cli"}, "Error: No log frames loaded."},  // log-stats with nothing loaded
        {{"cli"}, "Error showing frames: Invalid CAN ID: zz"},
        {{"cli"}, "Error transmitting frame: CAN ID out of range: 0x20000000"},
        {{"cli"}, "Error: Unknown hardware type: foo"},
        {{"cli"}, "✘ Error: Cannot read DBC " + (dir / "broken.dbc").string() + " at line 1"},
    };
    // Runs parallel to the session table: line i is typed into session i, so entries must be added
    // to both in the same place. The first line is empty because that failure comes from the -p
    // argument.
    const std::string lines[] = {"", "log-stats", "log-frames --id zz", "tx-send --id 0x20000000 --data 01 --dry-run",
                                 "hw-set --type foo", "dbc-load " + (dir / "broken.dbc").string()};
    for (std::size_t i = 0; i < std::size(session); ++i) {
        // Every case gets a new process, so the error count below covers this one failure only.
        const auto run = run_narvo(session[i].args, lines[i] + "\nexit\n");
        const std::string both = run.out + run.err;
        // Unlike the one-shot subcommands, which exit with 1, the session ends with 0 even when
        // the project on its command line could not be loaded.
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(occurrences(both, session[i].reason), 1u) << session[i].reason << "\n" << both;
        // Searched without the colon, so that lines such as "Error showing frames:" count too.
        EXPECT_EQ(occurrences(both, "Error"), 1u) << "one error line for " << lines[i] << "\n" << both;
    }
}

// A small tmpfs where this machine lets the test mount one; else the program
// runs under a file-size limit of its own (SIGXFSZ ignored, as a shell sets it
// up). Either way its writes fail part-way with the system's reason.
class FullDisk {
public:
    explicit FullDisk(const fs::path& folder) : folder_(folder) {
        fs::create_directory(folder);
        // Mounting needs privileges; without them the call fails, the folder stays an ordinary
        // one, and run_narvo applies the size limit instead.
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        // The two routes fail with different errors: a full file system gives ENOSPC, a write past
        // the size limit EFBIG. The text is copied at once because a later strerror call may
        // overwrite its buffer.
        reason_ = std::strerror(mounted_ ? ENOSPC : EFBIG);
    }
    ~FullDisk() {
        // A lazy unmount takes the file system out of the tree at once, even if something still
        // holds it open, so the same folder can be used for the next mount.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    [[nodiscard]] testing::ProgramRun run_narvo(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {NARVO_EXECUTABLE};
        // An ignored signal stays ignored across exec; without the trap, SIGXFSZ would kill the
        // program before it could report the failed write. POSIX counts the limit in 512-byte
        // blocks, so 128 means 64 KiB, matching the tmpfs. The second "sh" fills $0, so "$@"
        // begins with the program's path.
        if (!mounted_) argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 128 && exec \"$@\"", "sh", NARVO_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_program(argv);
    }
    // The system's words for the failed write.
    [[nodiscard]] const std::string& reason() const { return reason_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string reason_;
};

TEST_F(CliFileErrors, FullDiskDuringExportNamesTheTargetAndLeavesNoFile) {
    const fs::path big = dir / "big.blf";
    // The payloads alone take 40,000 × 8 = 320,000 bytes, far above 64 KiB. This log lies outside
    // the small folder, so the limit does not touch it.
    ASSERT_TRUE(export_frames_to_file(big, frames(40'000)).has_value());
    const fs::path small = dir / "small";
    for (const char* name : {"out.asc", "out.blf", "out.trc"}) {
        const fs::path target = small / name;
        // Built anew for each format and destroyed at the end of the pass, so under tmpfs every
        // export starts on an empty file system.
        const FullDisk full(small);
        const auto run = full.run_narvo({"export", "-i", big.string(), "-o", target.string()});
        EXPECT_EQ(run.code, 1) << name << run.out << run.err;
        const std::string message = "Cannot write " + target.string() + ": " + full.reason();
        EXPECT_EQ(occurrences(run.err, message), 1u) << message << "\n" << run.err;
        EXPECT_EQ(occurrences(run.err, full.reason()), 1u) << run.err;
        // This must run while the object is still alive: after the unmount, the path would show
        // the empty folder underneath and hide a partial file.
        EXPECT_TRUE(fs::is_empty(small)) << name;
    }
}

}  // namespace
}  // namespace narvo
