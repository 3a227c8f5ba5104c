/*
 * Exercises the repair of interrupted log sessions by building session folders in scratch
 * directories, breaking them in chosen ways, running recovery and checking both the files left on
 * disk and what was reported. Some tests go through recover_interrupted_session with a FakeHost
 * that records console lines and opened folders; others call recover_session_folder or its
 * reporting variant directly. Chunk bytes are built with chosen group sizes, so the frames a given
 * piece of damage should cost can be worked out in advance. SessionLayout supplies the folder, its
 * lock and matching settings, and DamagedSession adds three chunks and a manifest. The last test
 * covers the path and listing helpers.
 */
#include "session/recovery.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/printable_text.hpp"
#include "session/chunk_format.hpp"
#include "session/paths.hpp"
#include "session/writer.hpp"
#include "session/test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Bytes of a v2 chunk holding the frames in groups of the given sizes.
std::vector<std::uint8_t> v2_chunk(const std::vector<CanFrame>& frames, std::size_t group_size) {
    // The magic is written even when there are no frames, so an empty frame list gives a chunk
    // that is nothing but its magic.
    std::vector<std::uint8_t> bytes(kChunkMagicV2.begin(), kChunkMagicV2.end());
    // The last group takes the remainder: 10 frames at a group size of 4 give groups of 4, 4 and
    // 2. A group size of zero would never advance the loop, so callers pass at least one.
    for (std::size_t at = 0; at < frames.size(); at += group_size) {
        const std::size_t end = std::min(frames.size(), at + group_size);
        std::vector<std::uint8_t> payload;
        for (std::size_t i = at; i < end; ++i) append_frame_record(payload, frames[i]);
        // The payload is encoded before its header because the header records the payload's size,
        // along with the frame count and the first and last timestamps of the group.
        const auto header = encode_group_header({static_cast<std::uint32_t>(end - at), static_cast<std::uint32_t>(payload.size()),
                                                 frames[at].timestamp_us, frames[end - 1].timestamp_us});
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

// Stands in for the application at start-up and keeps what recovery tells it in public fields. One
// host can serve several recovery calls; its console lines then add up, while the opened folder
// and notice are those of the latest open.
class FakeHost : public StartupLogHost {
public:
    void push_console_line(ConsoleLevel level, std::string text) override { lines.emplace_back(level, std::move(text)); }
    bool restore_last_temporary_log() override { return restore; }
    void open_session(const fs::path& folder, std::optional<std::string> notice) override {
        opened = folder;
        startup_notice = std::move(notice);
    }
    // Off by default, so a session without a lock stays closed unless a test asks for the last
    // temporary log.
    bool restore = false;
    std::vector<std::pair<ConsoleLevel, std::string>> lines;
    // Empty until open_session is called, which lets a test tell a session that was not opened
    // from one opened at any path.
    std::optional<fs::path> opened;
    std::optional<std::string> startup_notice;
};

// The paths are initialised from the root, so the root must stay the first member. The struct is
// separate from the gtest fixture so that table-driven tests can build a fresh folder for each
// case.
struct SessionLayout {
    ScratchFolder root;
    fs::path session = root.path() / "current-session.nrvlog";
    fs::path chunks = session / "chunks";
    LogStorageSettings settings;
    SessionLayout() {
        // Creating the chunks folder also creates the session folder above it, which must exist
        // before the lock can be written there.
        fs::create_directories(chunks);
        // The lock is what makes start-up treat the session as interrupted. Without it,
        // recover_interrupted_session only considers restoring the last temporary log.
        test::write_text(session / "session.lock", "2024-01-01T00:00:00+00:00");
        // The blanks around the path make each test that uses these settings depend on recovery
        // trimming the configured directory before it looks for the session.
        settings.temp_directory = "  " + root.path().string() + "  ";
    }
};

struct RecoveryFixture : ::testing::Test, SessionLayout {};

// A session another writer records is left to it at start-up, whether the
// last temporary log is restored or not: neither repaired nor shown, it is
// named on the console, and its writer finishes it with every frame.
TEST(Recovery, ALiveRecordingIsLeftToItsWriterAtStartUp) {
    ScratchFolder root;
    LogStorageSettings settings;
    settings.temp_directory = root.path().string();
    const fs::path session = current_session_path(settings.temp_directory);
    auto writer = LogSessionWriter::start(session, settings, 0);
    ASSERT_TRUE(writer) << writer.error();
    // Three times the group limit makes the recording span several groups. The half sent first is
    // one and a half times that limit, so recovery is tried on a session with frames recorded and
    // more still to come.
    const auto frames = test::make_test_frames(0, 3 * kMaxGroupFrames);
    const auto half = frames.begin() + static_cast<std::ptrdiff_t>(frames.size() / 2);
    ASSERT_TRUE(writer->send_frames({frames.begin(), half}));

    // The writer lives in the test's own process, so the process named in the message is this one.
    const std::string recorded_elsewhere =
        fmt::format("{} is being recorded by another Narvo (process {})", session.string(), ::getpid());
    for (const bool restore : {false, true}) {
        FakeHost host;
        host.restore = restore;
        recover_interrupted_session(host, settings);
        EXPECT_FALSE(host.opened) << restore;
        ASSERT_EQ(host.lines.size(), 1u) << restore;
        EXPECT_EQ(host.lines[0], std::pair(ConsoleLevel::Warning, recorded_elsewhere));
    }
    // The direct entry point must refuse as well, with the same words, so a live recording is
    // protected even when start-up handling is bypassed.
    const auto repaired = recover_session_folder(session);
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), recorded_elsewhere);

    // Sending the rest after the recovery attempts shows that they left the writer's files usable:
    // the total and the frames read back must cover both halves.
    ASSERT_TRUE(writer->send_frames({half, frames.end()}));
    const auto finished = writer->finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->total_frames, frames.size());
    EXPECT_EQ(test::read_session_frames(session), frames);
}

TEST_F(RecoveryFixture, CutsADamagedTailAndSealsThePartialChunk) {
    const auto frames = test::make_test_frames(0, 10);
    auto bytes = v2_chunk(frames, 5);
    const std::size_t good_length = bytes.size();
    // The header announces one frame with a 24-byte payload, but only its first 16 bytes are
    // appended. Those 16 bytes are the whole damaged tail, which is the count the console line
    // must give.
    const auto header = encode_group_header({1, 24, 1, 1});
    bytes.insert(bytes.end(), header.begin(), header.begin() + 16);  // half a header
    test::write_bytes(chunks / "000001_0000000000001000.partial", bytes);
    // The timeline origin, the XCP traffic and the capture drop counts cannot be rebuilt from the
    // chunk's frames, so they must be carried over from this manifest. The session id, by
    // contrast, is replaced with one that starts with "recovered-".
    test::write_text(session / "manifest.json",
                     R"({"version":2,"session_id":"1","started_at_utc":"x","completed":false,"recovered":false,)"
                     R"("total_frames":0,"duration_us":0,"timeline_origin_us":77,"chunks":[],)"
                     R"("xcp_traffic":[{"session_id":"a","bus":1,"cro_id":1,"dto_id":2,"start_timestamp_us":3}],)"
                     R"("capture_dropped_frames":[{"bus":1,"input":"Simulator Ch 1","frames":40}]})");
    FakeHost host;
    recover_interrupted_session(host, settings);

    EXPECT_FALSE(fs::exists(chunks / "000001_0000000000001000.partial"));
    // The partial chunk is cut back to its two whole groups and renamed as a finished one, so its
    // size equals the length before the broken header was added.
    ASSERT_EQ(fs::file_size(chunks / "000001_0000000000001000.nrvbin"), good_length);
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_TRUE(manifest->completed);
    EXPECT_TRUE(manifest->recovered);
    EXPECT_TRUE(manifest->session_id.starts_with("recovered-"));
    EXPECT_EQ(manifest->timeline_origin_us, 77u);
    EXPECT_EQ(manifest->xcp_traffic.size(), 1u);
    EXPECT_EQ(manifest->capture_dropped_frames, (std::vector<DroppedInputFrames>{{1, "Simulator Ch 1", 40}}));
    ASSERT_EQ(manifest->chunks.size(), 1u);
    // The entry is rebuilt from the repaired file: sequence, name, first and last timestamp, frame
    // count and size. The old manifest listed no chunks, so none of this could come from there.
    EXPECT_EQ(manifest->chunks[0], (LogChunkMetadata{1, "000001_0000000000001000.nrvbin", frames.front().timestamp_us,
                                                     frames.back().timestamp_us, 10, good_length}));
    EXPECT_EQ(test::read_session_frames(session), frames);
    EXPECT_FALSE(fs::exists(session / "session.lock"));
    EXPECT_EQ(host.opened, session);
    EXPECT_EQ(host.startup_notice, "Recovered 10 frames from an interrupted logging session.");
    // The cut tail is reported as dropped, then the session is restored.
    ASSERT_EQ(host.lines.size(), 2u);
    // The message uses the name the chunk has after the rename, not the .partial name under which
    // it was found.
    EXPECT_EQ(host.lines[0],
              std::make_pair(ConsoleLevel::Warning,
                             fmt::format("Recovery kept 10 frames ({} bytes) in 1 chunks and dropped 16 damaged bytes from "
                                         "000001_0000000000001000.nrvbin",
                                         good_length)));
    EXPECT_EQ(host.lines[1], std::make_pair(ConsoleLevel::Warning,
                                            "Restored temporary log: 10 frames from " + session.string()));
}

TEST_F(RecoveryFixture, SequencesFollowTheSortedFilesAndEmptyPartialsGo) {
    const auto frames = test::make_test_frames(0, 9);
    // The three readable chunks hold three frames each but are grouped differently: a group size
    // of 2 gives groups of 2 and 1, while a size of 4 gives a single group of 3.
    test::write_bytes(chunks / "000001_0000000000000001.nrvbin", v2_chunk({frames.begin(), frames.begin() + 3}, 2));
    test::write_bytes(chunks / "000003_0000000000000003.nrvbin", v2_chunk({frames.begin() + 3, frames.begin() + 6}, 4));
    test::write_bytes(chunks / "000004_0000000000000004.partial", v2_chunk({frames.begin() + 6, frames.end()}, 4));
    test::write_bytes(chunks / "000005_0000000000000005.partial", v2_chunk({}, 1));  // magic only
    test::write_bytes(chunks / "000006_0000000000000006.partial", {});                // killed before the magic
    auto manifest = recover_session_folder(session);
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->chunks.size(), 3u);
    // Sequences count positions in the sorted list and are not read from the names. Files numbered
    // 1, 3 and 4 become sequences 1, 2 and 3, and each keeps its own number in its name.
    EXPECT_EQ(manifest->chunks[1].sequence, 2u);
    EXPECT_EQ(manifest->chunks[1].file, "000003_0000000000000003.nrvbin");
    EXPECT_EQ(manifest->chunks[2].file, "000004_0000000000000004.nrvbin");
    EXPECT_EQ(manifest->total_frames, 9u);
    EXPECT_EQ(manifest->timeline_origin_us, std::nullopt);  // no old manifest
    EXPECT_FALSE(fs::exists(chunks / "000005_0000000000000005.partial"));
    EXPECT_FALSE(fs::exists(chunks / "000006_0000000000000006.partial"));
    EXPECT_EQ(test::read_session_frames(session), frames);
}

TEST_F(RecoveryFixture, V1ChunkIsCutToItsCompleteRecords) {
    const auto frames = test::make_test_frames(0, 4);
    auto bytes = test::v1_chunk_bytes(frames);
    // Cutting 40 bytes leaves the fourth record incomplete. With an 8-byte start and 88 bytes a
    // record, 360 bytes become 320, which hold three whole records, and recovery trims the file to
    // 272.
    bytes.resize(bytes.size() - 40);
    test::write_bytes(chunks / "000001_0000000000001000.partial", bytes);
    auto manifest = recover_session_folder(session);
    ASSERT_TRUE(manifest) << manifest.error();
    // A v1 session stays v1: the manifest takes its version from the chunks, where an empty
    // session gets version 2.
    EXPECT_EQ(manifest->version, 1u);
    EXPECT_EQ(fs::file_size(chunks / "000001_0000000000001000.nrvbin"), 8 + 88 * 3u);
    EXPECT_EQ(test::read_session_frames(session).size(), 3u);
}

TEST_F(RecoveryFixture, FailuresAreReportedAndLeaveTheSessionAlone) {
    struct Case {
        const char* name;
        // Works on a layout of its own, so the damage of one case cannot reach the next.
        std::function<void(SessionLayout&)> damage;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"mixed formats",
         [](SessionLayout& f) {
             // Each of the two chunks would be readable alone; it is the mix of formats in one
             // session that makes recovery fail.
             test::write_bytes(f.chunks / "000001_1.nrvbin", test::v1_chunk_bytes(test::make_test_frames(0, 1)));
             test::write_bytes(f.chunks / "000002_2.partial", v2_chunk(test::make_test_frames(1, 1), 1));
         },
         "Mixed Narvo v1/v2 chunks cannot be recovered as one session"},
        {"no chunks folder", [](SessionLayout& f) { fs::remove_all(f.chunks); },
         "Cannot open @/chunks: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SessionLayout fixture;
        c.damage(fixture);
        FakeHost host;
        recover_interrupted_session(host, fixture.settings);
        std::string want = c.message;
        // The scratch path exists only once the case's layout is built, so the table writes @ for
        // the session folder and it is filled in here. Messages without an @ are compared as they
        // stand.
        if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, fixture.session.string());
        ASSERT_EQ(host.lines.size(), 1u) << c.name;
        EXPECT_EQ(host.lines[0], std::make_pair(ConsoleLevel::Error, "Failed to recover interrupted log: " + want)) << c.name;
        // Keeping the lock means the next start-up sees the session as interrupted again, and
        // writing no manifest means a failed repair cannot pass for a finished one.
        EXPECT_TRUE(fs::exists(fixture.session / "session.lock")) << c.name;
        EXPECT_FALSE(fs::exists(fixture.session / "manifest.json")) << c.name;
        EXPECT_FALSE(host.opened) << c.name;
    }
}

// Offsets of the group headers of a v2 chunk's bytes.
std::vector<std::size_t> group_offsets(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::size_t> offsets;
    // The search resumes one byte after each hit and ends when nothing more is found. It looks at
    // the bytes alone, so a payload that happened to contain the group magic would add an offset
    // too.
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), kGroupMagic.begin(), kGroupMagic.end())) != bytes.end(); ++at) {
        offsets.push_back(static_cast<std::size_t>(at - bytes.begin()));
    }
    return offsets;
}

// Makes the first record of the group at `offset` unreadable (its length byte).
void damage_group(std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Only one record is touched and the group header stays intact, yet the tests expect the whole
    // group to be lost, with its frames counted as dropped. The offset must be that of a group
    // header followed by at least one record.
    bytes[offset + kGroupHeaderSize + 20] = 0xFF;
}

// A session of 30 frames: two finished chunks (frames 0-9 in groups of 5,
// frames 10-19 in groups of 2) and an open one (frames 20-29 in groups of 2),
// with the manifest the writer keeps while it runs.
struct DamagedSession : SessionLayout {
    // The members below are built in this order: the chunks' bytes are cut from these frames, and
    // the paths come from the base struct. The bytes stay in memory until write(), so a test can
    // damage them before they reach the disk.
    std::vector<CanFrame> frames = test::make_test_frames(0, 30);
    std::vector<std::uint8_t> first = v2_chunk({frames.begin(), frames.begin() + 10}, 5);
    std::vector<std::uint8_t> second = v2_chunk({frames.begin() + 10, frames.begin() + 20}, 2);
    std::vector<std::uint8_t> open = v2_chunk({frames.begin() + 20, frames.end()}, 2);
    fs::path first_path = chunks / "000001_0000000000001000.nrvbin";
    fs::path second_path = chunks / "000002_0000000000002000.nrvbin";
    fs::path open_path = chunks / "000003_0000000000003000.partial";

    void write() {
        test::write_bytes(first_path, first);
        test::write_bytes(second_path, second);
        test::write_bytes(open_path, open);
        LogSessionManifest manifest;
        manifest.session_id = "1";
        manifest.started_at_utc = "2024-01-01T00:00:00+00:00";
        manifest.timeline_origin_us = 5;
        // Only the two finished chunks are listed, as the third is still open. The sizes are taken
        // from the vectors at the time of the call, so damage that changed the length of a
        // finished chunk beforehand would be recorded as its proper size.
        manifest.chunks = {{1, first_path.filename().string(), 1000, 1900, 10, first.size()},
                           {2, second_path.filename().string(), 2000, 2900, 10, second.size()}};
        ASSERT_TRUE(write_log_session_manifest(session, manifest));
    }
    // The frames without those of the given indices.
    std::vector<CanFrame> without(const std::vector<std::size_t>& lost) const {
        // Indices count from the first frame of the session, across chunks: index 14 is the fifth
        // frame of the second chunk.
        std::vector<CanFrame> kept;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (std::find(lost.begin(), lost.end(), i) == lost.end()) kept.push_back(frames[i]);
        }
        return kept;
    }
};

TEST(SessionRecoveryDamage, EveryUndamagedFrameComesBack) {
    struct Case {
        const char* name;
        std::function<void(DamagedSession&)> damage;  // runs before or after write(), as it needs
        // Damage to the byte vectors has to come before write(), or it would not reach the disk.
        // Damage to files has to come after it, since they do not exist earlier or would be
        // overwritten.
        bool before_write;
        std::vector<std::size_t> lost;
        // This can be smaller than the number of lost frames. When a group's header is destroyed
        // or a whole chunk is gone, the frames are missing but expected to count as zero here; a
        // missing chunk is named in the report instead.
        std::uint64_t dropped_frames;
        std::string report_text;  // a part of the report's lines, "" for a clean report
    };
    // Losses come in whole groups. Damaging the third group of the second chunk costs frames 14
    // and 15, and cutting 10 bytes off the open chunk costs both frames of its last group.
    const std::vector<Case> cases = {
        {"zero-filled partial",
         [](DamagedSession& s) { test::write_bytes(s.chunks / "000004_0000000000004000.partial", std::vector<std::uint8_t>(65536, 0)); },
         false, {}, 0, "Removed chunks with nothing readable: 000004_0000000000004000.partial"},
        {"stray file", [](DamagedSession& s) { test::write_text(s.chunks / "notes.nrvbin", "notes"); }, false, {}, 0,
         "/chunks/notes.nrvbin: it is not a log chunk"},
        {"chunk that is a FIFO", [](DamagedSession& s) { ::mkfifo((s.chunks / "000009_9.nrvbin").c_str(), 0600); }, false, {}, 0,
         "/chunks/000009_9.nrvbin: it is not a log chunk"},
        {"damaged first group of a finished chunk",
         [](DamagedSession& s) { damage_group(s.first, group_offsets(s.first)[0]); }, true, {0, 1, 2, 3, 4}, 5,
         "dropped"},
        {"damaged middle group of a finished chunk",
         [](DamagedSession& s) { damage_group(s.second, group_offsets(s.second)[2]); }, true, {14, 15}, 2, "dropped"},
        {"damaged group header and magic of a finished chunk",
         [](DamagedSession& s) {
             // With both magics gone, recovery has to recognise the chunk by its later groups.
             // Only the first group, frames 10 and 11, is lost, and the other eight frames must
             // still come back.
             std::fill_n(s.second.begin(), 8 + 3, 0);  // chunk magic and the first group's magic
         },
         true, {10, 11}, 0, "dropped"},
        {"damaged middle group of the open chunk",
         [](DamagedSession& s) { damage_group(s.open, group_offsets(s.open)[1]); }, true, {22, 23}, 2, "dropped"},
        {"cut tail of the open chunk",
         [](DamagedSession& s) { s.open.resize(s.open.size() - 10); }, true, {28, 29}, 2, "dropped"},
        {"truncated manifest",
         [](DamagedSession& s) {
             // Half of the JSON text is a document that ends too early. The chunks are untouched,
             // so all 30 frames are expected even though the manifest cannot be parsed.
             const auto text = test::read_bytes(s.session / "manifest.json");
             test::write_bytes(s.session / "manifest.json", {text.begin(), text.begin() + static_cast<long>(text.size() / 2)});
         },
         false, {}, 0, "could not be read (EOF while parsing"},
        {"missing manifest", [](DamagedSession& s) { fs::remove(s.session / "manifest.json"); }, false, {}, 0, ""},
        {"finished chunk gone", [](DamagedSession& s) { fs::remove(s.second_path); }, false,
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0, "000002_0000000000002000.nrvbin is missing (10 frames)"},
        {"manifest naming a chunk that never was",
         [](DamagedSession& s) {
             auto manifest = read_log_session_manifest(s.session).value();
             // The entry has no file behind it, so nothing is lost, but the report must still name
             // it. The large frame count also checks that numbers are printed with thousands
             // separators.
             manifest.chunks.push_back({9, "000009_0000000000009000.nrvbin", 9000, 9900, 26'208, 1'000'000});
             ASSERT_TRUE(write_log_session_manifest(s.session, manifest));
         },
         false, {}, 0, "000009_0000000000009000.nrvbin is missing (26,208 frames)"},
        {"manifest naming a chunk with terminal control bytes",
         [](DamagedSession& s) {
             auto manifest = read_log_session_manifest(s.session).value();
             // Printed raw, these bytes would set the terminal's title and clear its screen. The
             // report has to show them as \x1B and \x07 text instead.
             manifest.chunks.push_back({9, "\x1b]0;owned\x07\x1b[2J.nrvbin", 9000, 9900, 5, 1'000'000});
             ASSERT_TRUE(write_log_session_manifest(s.session, manifest));
         },
         false, {}, 0, "\\x1B]0;owned\\x07\\x1B[2J.nrvbin is missing (5 frames)"},
        {"chunk that is a link",
         [](DamagedSession& s) {
             // The link's target is a good chunk outside the session folder. Its four frames must
             // not appear in the result, which would otherwise hold 34 frames instead of 30.
             test::write_bytes(s.root.path() / "elsewhere.partial", v2_chunk(test::make_test_frames(100, 4), 2));
             fs::create_symlink(s.root.path() / "elsewhere.partial", s.chunks / "000004_0000000000004000.partial");
         },
         false, {}, 0, "/chunks/000004_0000000000004000.partial: it is a link, which a session never holds"},
        {"manifest that is a FIFO",
         [](DamagedSession& s) {
             // Opening a FIFO for reading normally blocks until something opens it for writing, so
             // recovery must check the file's type first or this case would hang.
             fs::remove(s.session / "manifest.json");
             ::mkfifo((s.session / "manifest.json").c_str(), 0600);
         },
         false, {}, 0, "it is not a regular file"},
        {"manifest that links to /dev/zero",
         [](DamagedSession& s) {
             fs::remove(s.session / "manifest.json");
             // Reading /dev/zero never reaches an end, so a read of the whole manifest through
             // this link would not return.
             fs::create_symlink("/dev/zero", s.session / "manifest.json");
         },
         false, {}, 0, "it is not a regular file"},
    };
    for (const auto& c : cases) {
        DamagedSession s;
        if (c.before_write) c.damage(s);
        s.write();
        if (!c.before_write) c.damage(s);

        auto recovered = recover_session_folder_with_report(s.session);
        ASSERT_TRUE(recovered) << c.name << ": " << recovered.error();
        EXPECT_EQ(test::read_session_frames(s.session), s.without(c.lost)) << c.name;
        EXPECT_EQ(recovered->manifest.total_frames, 30 - c.lost.size()) << c.name;
        EXPECT_EQ(recovered->report.kept_frames, 30 - c.lost.size()) << c.name;
        EXPECT_EQ(recovered->report.dropped_frames, c.dropped_frames) << c.name;
        std::string lines;
        for (const auto& line : recovery_report_lines(recovered->report)) lines += line + "\n";
        // An empty search text is found in any string, so a case that expects a silent report
        // needs its own check that no lines were produced.
        if (c.report_text.empty()) {
            EXPECT_EQ(lines, "") << c.name;
        } else {
            EXPECT_NE(lines.find(c.report_text), std::string::npos) << c.name << ":\n" << lines;
        }
        EXPECT_FALSE(fs::exists(s.open_path)) << c.name;
        EXPECT_FALSE(fs::exists(s.session / "session.lock")) << c.name;
        // The repaired chunks read whole, so a second pass finds nothing to drop.
        auto again = recover_session_folder_with_report(s.session);
        ASSERT_TRUE(again) << c.name;
        EXPECT_FALSE(again->report.lost_anything()) << c.name;
        // A repair must be stable: a second pass has to keep the same names, sequences,
        // timestamps, counts and sizes, not just the same frames.
        EXPECT_EQ(again->manifest.chunks, recovered->manifest.chunks) << c.name;
        for (const auto& chunk : again->manifest.chunks) {
            EXPECT_EQ(fs::file_size(s.chunks / chunk.file), chunk.bytes) << c.name << " " << chunk.file;
        }
    }
}

// Nothing outside the session folder is ever cut, written or removed: a chunk
// that is a link is skipped and named, the rest recovered; a "chunks" folder
// or a session folder that is a link is refused whole.
TEST_F(RecoveryFixture, LinksInTheSessionAreNeverFollowedForWriting) {
    // Outside the session: a chunk with a damaged tail, which a repair would cut.
    auto outside = v2_chunk(test::make_test_frames(100, 6), 2);
    outside.resize(outside.size() - 5);
    const fs::path outside_chunk = root.path() / "outside.partial";
    test::write_bytes(outside_chunk, outside);

    const auto frames = test::make_test_frames(0, 6);
    test::write_bytes(chunks / "000001_0000000000001000.nrvbin", v2_chunk(frames, 3));
    fs::create_symlink(outside_chunk, chunks / "000002_0000000000002000.partial");
    FakeHost host;
    recover_interrupted_session(host, settings);
    ASSERT_FALSE(host.lines.empty());
    EXPECT_EQ(host.lines[0], std::make_pair(ConsoleLevel::Warning,
                                            "Ignored " + (chunks / "000002_0000000000002000.partial").string() +
                                                ": it is a link, which a session never holds"));
    EXPECT_EQ(host.startup_notice, "Recovered 6 frames from an interrupted logging session.");
    EXPECT_EQ(test::read_session_frames(session), frames);
    // The comparison covers the target's full contents, so even a cut of the damaged tail would
    // show. The link itself must also survive, neither renamed to .nrvbin nor removed.
    EXPECT_EQ(test::read_bytes(outside_chunk), outside);
    EXPECT_TRUE(fs::is_symlink(chunks / "000002_0000000000002000.partial"));

    struct Case {
        const char* name;
        // The returned path is the one the error message must name, which differs between the two
        // cases.
        std::function<fs::path(SessionLayout&)> plant;  // returns the folder refused
    };
    const Case cases[] = {
        {"chunks folder",
         [&](SessionLayout& f) {
             // The real folder has to go before a link can take its name. The linked folder holds
             // a chunk with a damaged tail, so a repair that followed the link would visibly
             // change it.
             fs::remove_all(f.chunks);
             fs::create_directories(f.root.path() / "elsewhere");
             fs::copy_file(outside_chunk, f.root.path() / "elsewhere" / "000001_0000000000001000.partial");
             fs::create_symlink(f.root.path() / "elsewhere", f.chunks);
             return f.chunks;
         }},
        {"session folder",
         [&](SessionLayout& f) {
             const fs::path real = f.root.path() / "real-session";
             // The rename moves the lock along with the folder, so it can still be seen through
             // the link. Recovery therefore starts on this session and has to refuse it rather
             // than find nothing to do.
             fs::rename(f.session, real);
             fs::copy_file(outside_chunk, real / "chunks" / "000001_0000000000001000.partial");
             fs::create_symlink(real, f.session);
             return f.session;
         }},
    };
    for (const auto& c : cases) {
        SessionLayout fixture;
        const fs::path refused = c.plant(fixture);
        FakeHost refused_host;
        recover_interrupted_session(refused_host, fixture.settings);
        ASSERT_EQ(refused_host.lines.size(), 1u) << c.name;
        EXPECT_EQ(refused_host.lines[0],
                  std::make_pair(ConsoleLevel::Error, "Failed to recover interrupted log: Refusing to use the folder " +
                                                          refused.string() + ": it is a link or not a folder"))
            << c.name;
        // This path leads through the planted link to the real file, so equal bytes prove that the
        // refusal came before any repair.
        EXPECT_EQ(test::read_bytes(fixture.chunks / "000001_0000000000001000.partial"), outside) << c.name;
        EXPECT_TRUE(fs::exists(fixture.session / "session.lock")) << c.name;
        EXPECT_FALSE(fs::exists(fixture.session / "manifest.json")) << c.name;
        EXPECT_FALSE(refused_host.opened) << c.name;
    }
}

// A manifest that does not read is kept beside the one the repair writes.
TEST_F(RecoveryFixture, AnUnreadableManifestIsKeptAside) {
    test::write_bytes(chunks / "000001_0000000000001000.nrvbin", v2_chunk(test::make_test_frames(0, 4), 2));
    const std::string cut = R"({"version": 2, "session_id": "1", "chu)";
    test::write_text(session / "manifest.json", cut);
    // A file kept aside by an earlier repair is replaced, not preserved: the check further down
    // expects the newly cut manifest under this name.
    test::write_text(session / "manifest.json.unreadable", "an older one");
    auto recovered = recover_session_folder_with_report(session);
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_EQ(recovered->report.warnings.size(), 1u);
    EXPECT_EQ(recovered->report.warnings[0],
              "The manifest " + (session / "manifest.json").string() +
                  " could not be read (EOF while parsing a string at line 1 column 38); it was kept as " +
                  (session / "manifest.json.unreadable").string() + " and rebuilt from the chunks");
    const auto kept = test::read_bytes(session / "manifest.json.unreadable");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), cut);
    EXPECT_EQ(read_log_session_manifest(session).value().total_frames, 4u);
}

// A chunk's file in the manifest is a file of the chunks folder: a name that
// reaches out of it is refused, naming the manifest and the chunk, and
// recovery, which lists the folder itself, still repairs the session.
TEST(SessionManifestChunkNames, ANameOutsideTheChunksFolderIsRefusedAndRecoveryRepairs) {
    // The last name holds a zero byte after 13 ordinary characters. Its length of 15 is given
    // explicitly because a plain C string would end at that byte and look like a valid name.
    const std::vector<std::string> outside = {"../outside.nrvbin", "", "/", "..", ".", "sub/000001_0000000000001000.nrvbin",
                                              std::string("000001.nrvbin\0x", 15)};
    for (std::size_t k = 0; k < outside.size(); ++k) {
        SessionLayout s;
        // With the lock gone and the manifest marked completed, the session looks finished, so the
        // chunk name is the only thing that can make the read fail.
        fs::remove(s.session / "session.lock");
        const auto frames = test::make_test_frames(0, 4);
        test::write_bytes(s.chunks / "000001_0000000000001000.nrvbin", v2_chunk(frames, 2));
        test::write_bytes(s.root.path() / "outside.nrvbin", v2_chunk(test::make_test_frames(0, 9), 3));
        // The entry at index 2 is a placeholder for the absolute path of a chunk that really
        // exists, known only once the scratch folder does. It must be refused although the file
        // could be opened.
        const std::string name = k == 2 ? (s.root.path() / "outside.nrvbin").string() : outside[k];
        LogSessionManifest manifest;
        manifest.completed = true;
        manifest.total_frames = 4;
        manifest.chunks.push_back({1, name, 0, 300, 4, 8});
        ASSERT_TRUE(write_log_session_manifest(s.session, manifest));
        const auto read = read_log_session_manifest(s.session);
        if (name.empty()) {
            // The name a non-Unicode file is stored under stays readable.
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->chunks.at(0).file, "");
            continue;
        }
        ASSERT_FALSE(read) << name;
        const std::string manifest_path = (s.session / "manifest.json").string();
        // The name is passed through printable_text because one of them contains a zero byte,
        // which the message must show in readable form.
        EXPECT_EQ(read.error(), fmt::format("The manifest {} gives chunk 1 the file \"{}\", which is not a file name inside its "
                                            "chunks folder",
                                            manifest_path, printable_text(name)));
        auto repaired = recover_session_folder_with_report(s.session);
        ASSERT_TRUE(repaired) << name << ": " << repaired.error();
        // Four frames are those of the chunk in the session's own folder. The file outside holds
        // nine, so a repair that followed the manifest's name would give another total.
        EXPECT_EQ(repaired->manifest.total_frames, 4u) << name;
        const auto again = read_log_session_manifest(s.session);
        ASSERT_TRUE(again) << name << ": " << again.error();
        ASSERT_EQ(again->chunks.size(), 1u);
        EXPECT_EQ(again->chunks[0].file, "000001_0000000000001000.nrvbin");
        EXPECT_EQ(again->total_frames, 4u);
    }
}

TEST_F(RecoveryFixture, TheConsoleNamesWhatWasDroppedAndIgnored) {
    // Six frames make three groups of two. Damaging the middle one leaves four frames, and
    // recovery has to step over it to reach the last group.
    auto bytes = v2_chunk(test::make_test_frames(0, 6), 2);
    damage_group(bytes, group_offsets(bytes)[1]);
    test::write_bytes(chunks / "000001_0000000000001000.partial", bytes);
    test::write_text(chunks / "notes.nrvbin", "notes");
    FakeHost host;
    recover_interrupted_session(host, settings);
    // One warning for the stray file, one for the dropped group and one for the restored session,
    // in that order.
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_EQ(host.lines[0], std::make_pair(ConsoleLevel::Warning,
                                            "Ignored " + (chunks / "notes.nrvbin").string() +
                                                ": it is not a log chunk (Invalid Narvo log chunk: " +
                                                (chunks / "notes.nrvbin").string() + ")"));
    EXPECT_EQ(host.lines[1].first, ConsoleLevel::Warning);
    // Only the start and end of the line are compared, so the byte counts between them need not be
    // worked out here.
    EXPECT_TRUE(host.lines[1].second.starts_with("Recovery kept 4 frames (")) << host.lines[1].second;
    EXPECT_TRUE(host.lines[1].second.ends_with("(at least 2 frames) from 000001_0000000000001000.nrvbin"))
        << host.lines[1].second;
    EXPECT_EQ(host.startup_notice, "Recovered 4 frames from an interrupted logging session.");
}

// A session that recorded nothing is still brought to a finished state, with a manifest and no
// lock, but there is nothing to show the user, so no line is printed and no session opened.
TEST_F(RecoveryFixture, EmptySessionGetsAManifestAndNothingOpens) {
    FakeHost host;
    recover_interrupted_session(host, settings);
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->total_frames, 0u);
    EXPECT_EQ(manifest->version, 2u);
    EXPECT_FALSE(fs::exists(session / "session.lock"));
    EXPECT_FALSE(host.opened);
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(RecoveryFixture, AutoRecoverOffLeavesEverythingInPlace) {
    test::write_bytes(chunks / "000001_1.partial", v2_chunk(test::make_test_frames(0, 2), 2));
    // With this off, recovery must not even seal the chunk or remove the lock, so the session can
    // still be repaired by a later start with the setting on.
    settings.auto_recover = false;
    FakeHost host;
    recover_interrupted_session(host, settings);
    EXPECT_TRUE(fs::exists(chunks / "000001_1.partial"));
    EXPECT_TRUE(fs::exists(session / "session.lock"));
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(RecoveryFixture, WithoutLockTheLastTemporaryLogIsRestoredOnRequest) {
    // This first repair serves to remove the lock. The second one, after a chunk is added,
    // rebuilds the manifest so that there are two frames to restore.
    ASSERT_TRUE(recover_session_folder(session).has_value());
    test::write_bytes(chunks / "000001_1.nrvbin", v2_chunk(test::make_test_frames(0, 2), 2));
    ASSERT_TRUE(recover_session_folder(session).has_value());
    FakeHost host;
    recover_interrupted_session(host, settings);  // no lock: restore, which is off
    EXPECT_FALSE(host.opened);
    host.restore = true;
    recover_interrupted_session(host, settings);
    EXPECT_EQ(host.opened, session);
    EXPECT_EQ(host.startup_notice, std::nullopt);
    // The host is shared by both calls, so a single line also proves that the first call printed
    // nothing. Its Normal level and the absent notice set a plain restore apart from a repair,
    // which warns.
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].first, ConsoleLevel::Normal);
}

TEST(SessionPaths, RootListingAndIdentity) {
    ScratchFolder folder;
    // Blanks and tabs around the configured directory are trimmed; a setting of blanks alone falls
    // back to a default folder named log-sessions.
    EXPECT_EQ(log_sessions_root("  /data/logs \t"), fs::path("/data/logs"));
    EXPECT_EQ(log_sessions_root("   ").filename(), "log-sessions");
    const fs::path chunks = folder.path() / "chunks";
    fs::create_directories(chunks);
    // Only the first and third names count as chunks. The extension is matched by case, which
    // rules out b.NRVBIN, and a name such as .nrvbin is all stem and no extension to
    // std::filesystem.
    for (const char* name : {"a.nrvbin", "b.NRVBIN", "c.partial", ".nrvbin"}) test::write_text(chunks / name, "");
    auto finished = list_session_chunk_files(chunks, false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, std::vector<fs::path>{chunks / "a.nrvbin"});
    auto all = list_session_chunk_files(chunks, true);
    ASSERT_TRUE(all);
    // Sorting first keeps the comparison independent of the order in which the folder is listed.
    std::sort(all->begin(), all->end());
    EXPECT_EQ(*all, (std::vector<fs::path>{chunks / "a.nrvbin", chunks / "c.partial"}));
    // A folder that does not exist is an error and not an empty list, so a caller can tell it from
    // a session without chunks.
    EXPECT_FALSE(list_session_chunk_files(folder.path() / "none", true));

    const std::string root = folder.path().string();
    fs::create_directories(folder.path() / "current-session.nrvlog");
    // A trailing slash leaves std::filesystem with an empty file name, so comparing last
    // components alone would miss this match.
    EXPECT_TRUE(is_current_session_path(folder.path() / "current-session.nrvlog/", root));
    EXPECT_TRUE(is_current_session_path(folder.path() / "." / "chunks" / ".." / "current-session.nrvlog", root));
    EXPECT_FALSE(is_current_session_path(folder.path() / "other.nrvlog", root));
    // Neither path exists here, so the answer must not depend on the folder being on disk.
    EXPECT_TRUE(is_current_session_path("/nowhere/current-session.nrvlog/", "/nowhere"));
}

}  // namespace
}  // namespace narvo
