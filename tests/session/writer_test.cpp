#include "session/writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session/buffered_io.hpp"
#include "session/test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

LogStorageSettings settings_with(std::uint32_t chunk_minutes, std::uint32_t chunk_size_mb) {
    LogStorageSettings s;
    s.chunk_minutes = chunk_minutes;
    s.chunk_size_mb = chunk_size_mb;
    return s;
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SessionWriter, FramesOfEveryKindRoundTripAcrossSizeRotation) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "s.nrvlog";
    auto writer = LogSessionWriter::start(session, settings_with(60, 0), 0);  // 0 MiB counts as 1 MiB
    ASSERT_TRUE(writer) << writer.error();
    const auto frames = test::make_test_frames(0, 60'000);
    for (std::size_t at = 0; at < frames.size(); at += 777) {
        const auto end = std::min(frames.size(), at + 777);
        ASSERT_TRUE(writer->send_frames({frames.begin() + static_cast<std::ptrdiff_t>(at), frames.begin() + static_cast<std::ptrdiff_t>(end)}));
    }
    ASSERT_TRUE(writer->send_frames({}));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();

    EXPECT_TRUE(manifest->completed);
    EXPECT_FALSE(manifest->recovered);
    EXPECT_EQ(manifest->version, 2u);
    EXPECT_EQ(manifest->total_frames, frames.size());
    EXPECT_EQ(manifest->duration_us, frames.back().timestamp_us);
    EXPECT_EQ(manifest->timeline_origin_us, 0u);
    ASSERT_GE(manifest->chunks.size(), 3u);
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < manifest->chunks.size(); ++i) {
        const auto& chunk = manifest->chunks[i];
        EXPECT_EQ(chunk.sequence, i + 1);
        EXPECT_EQ(chunk.file, fmt::format("{:06}_{:016}.nrvbin", i + 1, chunk.start_timestamp_us));
        const auto size = fs::file_size(session / "chunks" / chunk.file);
        EXPECT_EQ(size, chunk.bytes);
        EXPECT_LE(size, 1'048'576u);
        counted += chunk.frame_count;
    }
    EXPECT_EQ(counted, frames.size());
    EXPECT_FALSE(fs::exists(session / "session.lock"));
    EXPECT_EQ(read_log_session_manifest(session), *manifest);
    EXPECT_EQ(test::read_session_frames(session), frames);
}

// A chunk may reach its size limit exactly: one empty frame and 32,759 frames
// of 8 bytes in eight groups make 8 + 8 x 32 + 24 + 32,759 x 32 = 1,048,576
// bytes; only the next frame opens a new chunk.
TEST(SessionWriter, AChunkFillsItsSizeLimitExactlyBeforeRotating) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "full.nrvlog";
    auto writer = LogSessionWriter::start(session, settings_with(60, 1), 0);
    ASSERT_TRUE(writer);
    const std::vector<std::uint8_t> eight(8, 0xA5);
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 32'761; ++i) {
        CanFrame frame = new_can_frame(0x100, i == 0 ? std::span<const std::uint8_t>() : std::span(eight), 1);
        frame.timestamp_us = 1'000 + i;
        frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(writer->send_frames(frames));  // one batch: no timed flush splits a group
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->chunks.size(), 2u);
    EXPECT_EQ(manifest->chunks[0].frame_count, 32'760u);
    EXPECT_EQ(manifest->chunks[0].bytes, 1'048'576u);
    EXPECT_EQ(fs::file_size(session / "chunks" / manifest->chunks[0].file), 1'048'576u);
    EXPECT_EQ(manifest->chunks[1].frame_count, 1u);
}

// The producer fills batches the thread has written and emptied: each comes
// back empty with its room, and refilling it loses or repeats no frame.
TEST(SessionWriter, WrittenBatchesComeBackEmptyWithTheirRoom) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "s.nrvlog";
    auto writer = LogSessionWriter::start(session, settings_with(60, 64), 0);
    ASSERT_TRUE(writer) << writer.error();
    const auto frames = test::make_test_frames(0, 12'000);
    EXPECT_EQ(writer->take_spent_batch().capacity(), 0u);  // nothing written yet
    std::size_t reused = 0;
    for (std::size_t at = 0; at < frames.size(); at += 3'000) {
        std::vector<CanFrame> batch;
        for (int wait = 0; wait < 500 && batch.capacity() == 0; ++wait) {
            batch = writer->take_spent_batch();
            if (at == 0) break;
            if (batch.capacity() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(batch.empty());
        if (batch.capacity() >= 3'000) ++reused;
        batch.insert(batch.end(), frames.begin() + static_cast<std::ptrdiff_t>(at),
                     frames.begin() + static_cast<std::ptrdiff_t>(at + 3'000));
        ASSERT_TRUE(writer->send_frames(std::move(batch)));
    }
    EXPECT_EQ(reused, 3u);
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(test::read_session_frames(session), frames);
}

TEST(SessionWriter, RotatesByFrameTimeNotByWallClock) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "t.nrvlog";
    auto writer = LogSessionWriter::start(session, settings_with(0, 1024), 500);  // 0 minutes counts as 1
    ASSERT_TRUE(writer);
    std::vector<CanFrame> frames;
    for (std::uint64_t t : {1'000ULL, 60'000'999ULL, 5ULL, 60'001'000ULL, 60'001'001ULL}) {
        frames.push_back(test::make_test_frame(frames.size(), t));
    }
    ASSERT_TRUE(writer->send_frames(frames));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->chunks.size(), 2u);
    // 60,000,999 is 59,999,999 µs after the first frame and 60,001,000 exactly
    // one minute; the earlier 5 never rotates.
    EXPECT_EQ(manifest->chunks[0].frame_count, 3u);
    EXPECT_EQ(manifest->chunks[0].end_timestamp_us, 5u);
    EXPECT_EQ(manifest->chunks[1].file, "000002_0000000060001000.nrvbin");
    EXPECT_EQ(manifest->timeline_origin_us, 500u);
    EXPECT_EQ(manifest->duration_us, 60'001'001u);
    EXPECT_EQ(test::read_session_frames(session), frames);
}

// The session's duration is its largest frame time, also when a later frame
// is stamped earlier.
TEST(SessionWriter, DurationIsTheLargestFrameTime) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "d.nrvlog";
    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer);
    std::vector<CanFrame> frames;
    for (std::uint64_t t : {1'000ULL, 9'000ULL, 5ULL}) frames.push_back(test::make_test_frame(frames.size(), t));
    ASSERT_TRUE(writer->send_frames(frames));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->duration_us, 9'000u);
    EXPECT_EQ(read_log_session_manifest(session)->duration_us, 9'000u);
}

TEST(SessionWriter, GroupsHoldAtMost4096Frames) {
    for (std::uint64_t count : {4096ULL, 4097ULL}) {
        ScratchFolder folder;
        const fs::path session = folder.path() / "g.nrvlog";
        auto writer = LogSessionWriter::start(session, {}, 0);
        ASSERT_TRUE(writer);
        std::vector<CanFrame> frames;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            frames.push_back(new_can_frame(0x100, data, 1));
        }
        ASSERT_TRUE(writer->send_frames(frames));
        auto manifest = writer->finish();
        ASSERT_TRUE(manifest);
        const std::uint64_t groups = count == 4096 ? 1 : 2;
        EXPECT_EQ(manifest->chunks.at(0).bytes, 8 + 32 * groups + 32 * count) << count;
    }
}

TEST(SessionWriter, SessionWithoutFramesHasNoChunkFile) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "nested" / "e.nrvlog";
    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(fs::exists(session / "session.lock"));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->completed);
    EXPECT_EQ(manifest->total_frames, 0u);
    EXPECT_EQ(manifest->duration_us, 0u);
    EXPECT_TRUE(fs::is_empty(session / "chunks"));
    EXPECT_EQ(files_in(session), (std::vector<fs::path>{".narvo-owned", "chunks", "manifest.json"}));
    EXPECT_EQ(writer->finish().error(), "Temporary log writer is unavailable.");
}

TEST(SessionWriter, XcpTrafficIntervalsOpenOnceAndCloseNoEarlierThanTheirStart) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "x.nrvlog";
    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer);
    const XcpTrafficInterval a{"ecu-a", 1, 0x7E0, 0x7E8, 1000, std::nullopt};
    ASSERT_TRUE(writer->send_xcp_traffic_started(a));
    ASSERT_TRUE(writer->send_xcp_traffic_started(a));      // already open: dropped
    ASSERT_TRUE(writer->send_xcp_traffic_ended("nobody", 5));
    ASSERT_TRUE(writer->send_xcp_traffic_ended("ecu-a", 10));  // before the start: the start is the end
    ASSERT_TRUE(writer->send_xcp_traffic_started(XcpTrafficInterval{"ecu-a", 1, 0x7E0, 0x7E8, 2000, std::nullopt}));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->xcp_traffic.size(), 2u);
    EXPECT_EQ(manifest->xcp_traffic[0].end_timestamp_us, 1000u);
    EXPECT_EQ(manifest->xcp_traffic[1].start_timestamp_us, 2000u);
    EXPECT_FALSE(manifest->xcp_traffic[1].end_timestamp_us);
}

// The inputs' dropped frames reach the manifest on disk at once, so a session
// cut off by a crash still says what it lacks; the last list is the one kept.
TEST(SessionWriter, DroppedFramesAreWrittenIntoTheManifestAtOnce) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "d.nrvlog";
    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer);
    const std::vector<DroppedInputFrames> first = {{1, "Simulator Ch 1", 10}};
    const std::vector<DroppedInputFrames> later = {{1, "Simulator Ch 1", 25}, {2, "Simulator Ch 1 (B)", 3}};
    ASSERT_TRUE(writer->send_dropped_frames(first));
    ASSERT_TRUE(writer->send_frames(test::make_test_frames(0, 10)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto on_disk = read_log_session_manifest(session);
    while (std::chrono::steady_clock::now() < deadline && (!on_disk || on_disk->capture_dropped_frames != first)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        on_disk = read_log_session_manifest(session);
    }
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(on_disk->capture_dropped_frames, first);
    EXPECT_FALSE(on_disk->completed);
    ASSERT_TRUE(writer->send_dropped_frames(later));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->capture_dropped_frames, later);
    EXPECT_EQ(read_log_session_manifest(session)->capture_dropped_frames, later);
}

TEST(SessionWriter, AFailedThreadEndsTheSessionAndRefusesMoreFrames) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "f.nrvlog";
    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer);
    // The chunk file of the first frame cannot be created once "chunks" is gone.
    fs::remove_all(session / "chunks");
    std::expected<void, std::string> sent;
    for (int attempt = 0; attempt < 2000 && sent; ++attempt) {
        sent = writer->send_frames(test::make_test_frames(0, 1));
        if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Temporary log writer stopped unexpectedly.");
    auto finished = writer->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(session / "session.lock"));
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(manifest->completed);
}

// A disk that takes only part of a flush keeps the rest for later: once it
// has room again, the file holds every byte once.
TEST(SessionWriter, AFlushTheDiskCutShortIsWrittenOnceWhenRoomComesBack) {
    ScratchFolder folder;
    const fs::path path = folder.path() / "part.bin";
    auto file = log_session_io::BufferedFileWriter::create(path, 4096);
    ASSERT_TRUE(file) << file.error();
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(file->write(bytes));
    {
        test::DiskFault full(300, ENOSPC);
        const auto flushed = file->flush();
        ASSERT_FALSE(flushed);
        EXPECT_EQ(flushed.error(), "No space left on device (os error 28)");
        EXPECT_EQ(file->written_bytes(), 300u);
    }
    ASSERT_TRUE(file->sync_and_close());
    EXPECT_EQ(test::read_bytes(path), bytes);
}

TEST(SessionWriter, DroppingTheHandleFinishesTheSession) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "d.nrvlog";
    const auto frames = test::make_test_frames(0, 100);
    {
        auto writer = LogSessionWriter::start(session, {}, 0);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->send_frames(frames));
    }
    for (int i = 0; i < 5000 && fs::exists(session / "session.lock"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(fs::exists(session / "session.lock"));
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->completed);
    EXPECT_EQ(test::read_session_frames(session), frames);
}

TEST(SessionWriter, StartFailsWhenTheFolderCannotBeCreated) {
    ScratchFolder folder;
    test::write_text(folder.path() / "file", "x");
    auto writer = LogSessionWriter::start(folder.path() / "file" / "s.nrvlog", {}, 0);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), "Not a directory (os error 20)");
}

// A thread that cannot be started is an error, not the end of the process.
// The check runs in a fresh copy of this test program (no cached thread
// stacks) whose address space is too small for one more thread stack.
TEST(SessionWriter, StartFailsCleanlyWhenNoThreadCanBeStarted) {
    if (const char* session_text = std::getenv("NARVO_TEST_THREAD_START_SESSION")) {
        const fs::path session = session_text;
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t vm_kib = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoull(line.substr(7));
        }
        struct rlimit limit {};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = (vm_kib + 2048) * 1024;
        setrlimit(RLIMIT_AS, &limit);
        auto writer = LogSessionWriter::start(session, {}, 0);
        const bool refused = !writer && writer.error().starts_with("Failed to start the log writer thread: ") &&
                             !fs::exists(session / "session.lock");
        _exit(refused ? 0 : 1);
    }
    ScratchFolder folder;
    const fs::path session = folder.path() / "n.nrvlog";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("NARVO_TEST_THREAD_START_SESSION", session.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        execl("/proc/self/exe", "narvo_tests", "--gtest_filter=SessionWriter.StartFailsCleanlyWhenNoThreadCanBeStarted",
              static_cast<char*>(nullptr));
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists(session / "chunks"));
}

TEST(SessionWriter, DirectorySizeCountsFilesBelowTheFolder) {
    ScratchFolder folder;
    fs::create_directories(folder.path() / "a" / "b");
    test::write_text(folder.path() / "one", std::string(10, 'x'));
    test::write_text(folder.path() / "a" / "b" / "two", std::string(32, 'x'));
    fs::create_directory_symlink(folder.path() / "a", folder.path() / "link");
    const auto link_size = fs::read_symlink(folder.path() / "link").string().size();
    EXPECT_EQ(directory_size_bytes(folder.path()), 42 + link_size);
    EXPECT_EQ(directory_size_bytes(folder.path() / "missing"), 0u);
}

TEST(SessionWriter, ForwardingKeepsTheFirstError) {
    ScratchFolder folder;
    auto writer = LogSessionWriter::start(folder.path() / "w.nrvlog", {}, 0);
    ASSERT_TRUE(writer);
    std::optional<std::string> first_error = "earlier";
    forward_frames_to_writer(first_error, *writer, test::make_test_frames(0, 3));
    EXPECT_EQ(first_error, "earlier");
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->total_frames, 0u);
}

}  // namespace
}  // namespace narvo
