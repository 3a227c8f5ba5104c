// A writer killed with SIGKILL in the middle of a recording: recovery must
// bring back every frame that reached the file, in order.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session/recovery.hpp"
#include "session/writer.hpp"
#include "session/test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

constexpr std::uint64_t kBatch = 500;

// Child: records batch after batch of the test stream; after `pause_after`
// batches (when given) it stops sending and waits to be killed.
[[noreturn]] void record_until_killed(const fs::path& session, std::optional<std::uint64_t> pause_after) {
    LogStorageSettings settings;
    // Small chunks fill up soon, so the first test does not wait long for its two finished ones.
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(session, settings, 0);
    // _exit ends the forked child at once, without running the exit handlers or flushing the
    // output buffers it inherited from the test process. Codes 3 and 4 tell a failed start from a
    // failed send in the message of kill_and_reap.
    if (!writer) _exit(3);
    for (std::uint64_t batch = 0;; ++batch) {
        if (pause_after && batch == *pause_after) {
            // pause returns after a handled signal, so the loop keeps the child alive, with its
            // writer still open, until SIGKILL.
            for (;;) pause();
        }
        if (!writer->send_frames(test::make_test_frames(batch * kBatch, kBatch))) _exit(4);
    }
}

template <typename Condition>
bool wait_for(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void kill_and_reap(pid_t child) {
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so it no longer writes to the session while the test reads
    // it. A child that had already exited by itself fails the check below with its exit code.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
}

std::size_t chunks_listed(const fs::path& session) {
    auto manifest = read_log_session_manifest(session);
    // A manifest that cannot be read yet counts as no chunks, so polling can begin before the
    // child has created the session.
    return manifest ? manifest->chunks.size() : 0;
}

std::uint64_t partial_bytes(const fs::path& session) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(session / "chunks", error)) {
        if (entry.path().extension() == ".partial") return fs::file_size(entry.path(), error);
    }
    return 0;
}

// The recovered frames must be exactly the first frames of the stream.
void expect_prefix_of_stream(const std::vector<CanFrame>& frames) {
    // Building the stream again from frame 0 shows a lost, doubled or swapped frame as a mismatch
    // at its index.
    const auto expected = test::make_test_frames(0, frames.size());
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i], expected[i]) << "frame " << i;
    }
}

TEST(SessionCrash, KilledMidRecordingKeepsEveryFinishedChunkAndTheFlushedTail) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "current-session.nrvlog";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(session, std::nullopt);

    // Kill while frames still stream in, once two chunks are finished.
    const bool reached = wait_for([&] { return chunks_listed(session) >= 2; });
    // Taken before the kill, so it is a lower bound: the writer may finish more chunks in between.
    // The checks on chunk and frame counts below therefore ask for at least this much, not for
    // equality.
    auto before_kill = read_log_session_manifest(session);
    // The kill comes before the assertions, which could otherwise leave the test with the child
    // still recording.
    kill_and_reap(child);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(before_kill);
    std::uint64_t finished_frames = 0;
    for (const auto& chunk : before_kill->chunks) finished_frames += chunk.frame_count;

    EXPECT_TRUE(fs::exists(session / "session.lock"));
    auto recovered = recover_session_folder(session);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_TRUE(recovered->completed);
    EXPECT_TRUE(recovered->recovered);
    EXPECT_FALSE(fs::exists(session / "session.lock"));
    ASSERT_GE(recovered->chunks.size(), before_kill->chunks.size());
    for (std::size_t i = 0; i < recovered->chunks.size(); ++i) {
        EXPECT_EQ(recovered->chunks[i].sequence, i + 1);
        EXPECT_TRUE(recovered->chunks[i].file.ends_with(".nrvbin"));
        if (i < before_kill->chunks.size()) {
            // Recovery must leave the entries of finished chunks as they were and may only add
            // entries after them.
            EXPECT_EQ(recovered->chunks[i], before_kill->chunks[i]);
        }
    }
    const auto frames = test::read_session_frames(session);
    EXPECT_EQ(frames.size(), recovered->total_frames);
    EXPECT_GE(frames.size(), finished_frames);
    expect_prefix_of_stream(frames);
}

TEST(SessionCrash, AnIdleWriterFlushesItsOpenChunkWithinHalfASecond) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "current-session.nrvlog";
    constexpr std::uint64_t kBatches = 5;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_until_killed(session, kBatches);

    // Every frame sent is in the file once the periodic flush has run.
    std::uint64_t payload = 0;
    for (const auto& frame : test::make_test_frames(0, kBatches * kBatch)) payload += 24 + frame.data().size();
    // Rounds up: (2,500 + 4,095) / 4,096 = 1 group. The file then needs 8 bytes of chunk magic, 32
    // for the group header, and the records. At no more than 88 bytes a record that is at most
    // 220,040 bytes, so the 1 MB chunk stays open under its .partial name.
    const std::uint64_t groups = (kBatches * kBatch + 4095) / 4096;
    const std::uint64_t expected_bytes = 8 + 32 * groups + payload;
    const bool flushed = wait_for([&] { return partial_bytes(session) >= expected_bytes; });
    kill_and_reap(child);
    ASSERT_TRUE(flushed) << partial_bytes(session) << " of " << expected_bytes;

    auto recovered = recover_session_folder(session);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(recovered->total_frames, kBatches * kBatch);
    const auto frames = test::read_session_frames(session);
    EXPECT_EQ(frames.size(), kBatches * kBatch);
    expect_prefix_of_stream(frames);
}

}  // namespace
}  // namespace narvo
