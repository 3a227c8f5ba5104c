// The log export worker end to end: real session folders and frame lists in,
// real files out, read back by python-can (an independent implementation of
// BLF, ASC and TRC) and by the session reader; failures leave what was at
// the target untouched.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "loading/log_export.hpp"
#include "logfile/local_time.hpp"
#include "logfile/start_time.hpp"
#include "session/manifest.hpp"
#include "session/chunk_format.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Runs whole log exports and checks what lands on disk, what the worker reports and what survives
// a failure. Tests build predictable CAN frames, record them into a session folder or put them in
// a frame list, and hand the worker a job with one of these two sources set. The job runs to its
// end on the test's own thread, and only then are its queued messages sorted into progress, done
// and failed. Output is read back through python-can, the session reader or as plain text and
// compared with the input. Each test has its own scratch folder, so a listing of it also shows
// leftovers.
CanFrame frame_at(std::uint64_t ts, std::uint32_t bus, std::uint32_t id, std::size_t length) {
    std::vector<std::uint8_t> data(length);
    // The payload depends on time and position, so swapped or shifted frames show up in a
    // comparison. The cast keeps the low 8 bits: at ts 250, 250 * 13 = 3250 gives 178, and the
    // next bytes are 185 and 192.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(ts * 13 + i * 7);
    CanFrame frame = new_can_frame(id, data, bus);
    frame.timestamp_us = ts;
    return frame;
}

// Frames every format carries through python-can: classic data frames, and
// for BLF and ASC also CAN FD (BRS, ESI, 64 bytes) and remote frames.
std::vector<CanFrame> interop_frames(const std::string& format, std::size_t count) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t ts = i * 250;
        const auto bus = static_cast<std::uint32_t>(1 + i % 3);
        // Odd frames get an identifier too large for 11 bits, so it must be an extended one. Even
        // frames stay between 0x100 and 0x7FE, within the standard range. Lengths cycle through 0
        // to 8, so empty payloads are covered too.
        CanFrame frame = frame_at(ts, bus, i % 2 ? 0x1ABCD000u + static_cast<std::uint32_t>(i) : 0x100u + static_cast<std::uint32_t>(i % 0x6FF), i % 9);
        // Frames 1, 6, 11 and so on become CAN FD, with 64 bytes at odd positions and 12 at even
        // ones, both beyond the classic 8. The flags vary independently: frame 6 has BRS only, 16
        // has ESI only and 36 has both.
        if (format != "trc" && i % 5 == 1) {
            frame = frame_at(ts, bus, 0x300, i % 2 ? 64 : 12);
            frame.is_brs = i % 3 == 0;
            frame.is_esi = i % 4 == 0;
        }
        // This comes after the CAN FD step and builds the frame anew, so a position that matches
        // both, such as 31, ends up as a plain remote frame with no BRS or ESI left over.
        if (format != "trc" && i % 7 == 3) {
            frame = frame_at(ts, bus, 0x200, 0);
            frame.is_remote = true;
            // A remote frame carries no data but still states a length, so the length code is set
            // by hand to a value the empty payload would not give.
            frame.dlc = 4;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test carries on with whatever was written.
void write_export_session(const fs::path& folder, const std::vector<CanFrame>& frames,
                   const std::vector<XcpTrafficInterval>& intervals = {}) {
    auto writer = LogSessionWriter::start(folder, LogStorageSettings{}, 0);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // Starts and known ends are sent before the first frame, so the intervals reach the writer
    // apart from the traffic they cover. An interval without an end gets no end message and is
    // still open when the session finishes.
    for (const auto& interval : intervals) ASSERT_TRUE(writer->send_xcp_traffic_started(interval));
    for (const auto& interval : intervals) {
        if (interval.end_timestamp_us) {
            ASSERT_TRUE(writer->send_xcp_traffic_ended(interval.session_id, *interval.end_timestamp_us));
        }
    }
    // Sends slices of at most 1000 frames: 2,500 frames go out as 1000, 1000 and 500. An empty
    // list sends nothing, and finish() still completes the session.
    for (std::size_t first = 0; first < frames.size(); first += 1000) {
        const auto end = frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), first + 1000));
        ASSERT_TRUE(writer->send_frames({frames.begin() + static_cast<std::ptrdiff_t>(first), end}));
    }
    ASSERT_TRUE(writer->finish().has_value());
}

// What one export reported. The messages list keeps everything in the order received, while the
// other fields hold copies picked out by type, so a test can check one kind without walking the
// variants.
struct ExportRun {
    std::vector<FileExportMessage> messages;
    std::vector<FileExportProgress> progress;
    std::optional<FileExportDone> done;
    std::optional<std::string> failed;
};

ExportRun run_export(LogExportJob job) {
    // The channel has to be unbounded: nothing reads it until the worker returns, so a full
    // bounded channel could leave the worker waiting for good.
    auto [sender, receiver] = unbounded_channel<FileExportMessage>();
    job.sender = std::move(sender);
    run_log_export(std::move(job));
    ExportRun run;
    // try_recv takes only what is already queued, so this relies on the worker having sent its
    // last message before it returned.
    while (auto message = receiver.try_recv()) {
        if (auto* progress = std::get_if<FileExportProgress>(&*message)) run.progress.push_back(*progress);
        if (auto* done = std::get_if<FileExportDone>(&*message)) run.done = *done;
        if (auto* failed = std::get_if<FileExportFailed>(&*message)) run.failed = failed->text;
        // The message is moved away last, because the checks above still read from it.
        run.messages.push_back(std::move(*message));
    }
    // The two flags add up as integers, so both a run that ends silently and one that reports
    // success as well as failure give a sum other than 1.
    EXPECT_EQ(run.done.has_value() + run.failed.has_value(), 1) << "exactly one final message";
    return run;
}

// Sets only the target and format. The caller adds source_session or frames, and any other option
// keeps the default of LogExportJob.
LogExportJob job_for(const fs::path& target, LogExportFormat format) {
    LogExportJob job;
    job.target = target;
    job.format = format;
    return job;
}

FrameList frame_list_of(const std::vector<CanFrame>& frames) {
    FrameList list;
    list.append(frames);
    return list;
}

std::vector<std::string> python_frame_lines(const fs::path& file) {
    auto lines = testing::run_python_can_tool({"read", file.string()});
    EXPECT_TRUE(lines.has_value());
    // The expectation above does not stop the function, so this guard is needed: stepping past the
    // first line of an empty list would be undefined behaviour.
    if (!lines || lines->empty()) return {};
    return {lines->begin() + 1, lines->end()};  // after the "== path" line
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so they are sorted to compare with a
    // fixed list. Subfolders appear by name, without their contents.
    std::sort(names.begin(), names.end());
    return names;
}

class ExportReadByPythonCan : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without python-can
        // reports a skip and not a failure.
        if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    }
    ScratchFolder dir;
};

// From a session folder and from the in-memory list alike, python-can reads
// the frames back one for one.
TEST_P(ExportReadByPythonCan, SessionAndMemorySourcesAreFrameIdentical) {
    // The one parameter selects the frame mix, the export format and the file extension, so a new
    // format in the list below must suit all three uses.
    const std::string format = GetParam();
    const auto frames = interop_frames(format, 2'500);
    const fs::path session = dir.path() / "source.nrvlog";
    write_export_session(session, frames);

    auto from_session = job_for(dir.path() / ("session." + format), log_export_format_from_text(format));
    from_session.source_session = session;
    const auto session_run = run_export(std::move(from_session));
    ASSERT_TRUE(session_run.done) << session_run.failed.value_or("");
    EXPECT_EQ(session_run.done->count, frames.size());
    EXPECT_EQ(session_run.done->unit, "frames");
    EXPECT_EQ(python_frame_lines(dir.path() / ("session." + format)), testing::frame_lines(frames));
    EXPECT_FALSE(is_session_exported(session)) << "a folder outside the log-sessions root is left as it is";

    auto from_memory = job_for(dir.path() / ("memory." + format), log_export_format_from_text(format));
    from_memory.frames = frame_list_of(frames);
    const auto memory_run = run_export(std::move(from_memory));
    ASSERT_TRUE(memory_run.done) << memory_run.failed.value_or("");
    EXPECT_EQ(python_frame_lines(dir.path() / ("memory." + format)), testing::frame_lines(frames));
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportReadByPythonCan, ::testing::Values("blf", "asc", "trc"));

// A file export is dated with the recording's start: the session manifest's
// when a session is read, else the job's, and the export's own time only
// when neither is known.
TEST(LogExport, FilesCarryTheRecordingStart) {
    ScratchFolder dir;
    const auto frames = interop_frames("asc", 10);
    const fs::path session = dir.path() / "source.nrvlog";
    write_export_session(session, frames);
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // The start the writer recorded is replaced by a fixed one, so the expected date does not
    // depend on when the test runs.
    manifest->started_at_utc = "2019-07-04T08:30:15.250+00:00";
    ASSERT_TRUE(write_log_session_manifest(session, *manifest).has_value());
    // The expected value goes through the same UTC to local conversion, so the test holds in
    // whatever time zone the machine uses.
    const auto session_start = local_date_time_from_rfc3339_utc(manifest->started_at_utc);
    ASSERT_TRUE(session_start.has_value());
    // A start that differs from the manifest's in every part, so the file shows which of the two
    // was used. The last four fields are hour, minute, second and millisecond, as the text
    // 04:05:06.789 expected below shows.
    const LocalDateTime loaded_start{2021, 2, 3, 3, 4, 5, 6, 789};
    // Taken before any export, so the year written later can be equal or greater but not smaller,
    // even when the run crosses New Year.
    const auto now = local_date_time_now();
    ASSERT_TRUE(now.has_value());

    for (const char* format : {"blf", "asc", "trc"}) {
        auto from_session = job_for(dir.path() / (std::string("session.") + format), log_export_format_from_text(format));
        from_session.source_session = session;
        // Both starts are known here; the check below expects the manifest's 2019 date and not
        // this one.
        from_session.start_time = loaded_start;
        ASSERT_TRUE(run_export(std::move(from_session)).done) << format;
        const auto session_written = read_log_start_time(dir.path() / (std::string("session.") + format));
        ASSERT_TRUE(session_written.has_value()) << format;
        // Comparing both dates as TRC text gives the three formats one common form, exact to the
        // millisecond.
        EXPECT_EQ(format_trc_start_time(*session_written), format_trc_start_time(*session_start)) << format;

        auto from_memory = job_for(dir.path() / (std::string("memory.") + format), log_export_format_from_text(format));
        from_memory.frames = frame_list_of(frames);
        from_memory.start_time = loaded_start;
        ASSERT_TRUE(run_export(std::move(from_memory)).done) << format;
        const auto memory_written = read_log_start_time(dir.path() / (std::string("memory.") + format));
        ASSERT_TRUE(memory_written.has_value()) << format;
        EXPECT_EQ(format_trc_start_time(*memory_written), "03.02.2021 04:05:06.789") << format;

        auto unknown = job_for(dir.path() / (std::string("unknown.") + format), log_export_format_from_text(format));
        unknown.frames = frame_list_of(frames);
        ASSERT_TRUE(run_export(std::move(unknown)).done) << format;
        const auto unknown_written = read_log_start_time(dir.path() / (std::string("unknown.") + format));
        ASSERT_TRUE(unknown_written.has_value()) << format;
        EXPECT_GE(unknown_written->year, now->year) << "the export's own time";
    }
}

// The expected counts follow from batches of 16,384 frames: a report comes after the first frame
// of each batch, thus at 1 and 16,385, and after the last frame. When these coincide there is one
// report and not two, as with 1 frame or 16,385. With 16,386 frames the last one gets its own.
TEST(LogExport, MemoryProgressAfterTheFirstFrameOfEachBatchAndTheLast) {
    ScratchFolder dir;
    // Frames in the list, and the frames done each progress report gives (of as many).
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> cases = {
        {16'385, {1, 16'385}}, {3, {1, 3}}, {1, {1}}, {16'386, {1, 16'385, 16'386}}};
    for (const auto& [count, reports] : cases) {
        SCOPED_TRACE(count);
        auto job = job_for(dir.path() / fmt::format("frames_{}.asc", count), LogExportFormat::Asc);
        std::vector<CanFrame> frames;
        for (std::uint64_t i = 0; i < count; ++i) frames.push_back(frame_at(i * 10, 1, 0x10, 8));
        job.frames = frame_list_of(frames);
        const auto run = run_export(std::move(job));
        ASSERT_TRUE(run.done);
        EXPECT_EQ(run.done->count, count);
        std::vector<std::uint64_t> done;
        for (const FileExportProgress& progress : run.progress) {
            done.push_back(progress.done);
            EXPECT_EQ(progress.total, count);
        }
        EXPECT_EQ(done, reports);
    }
}

// The two exports differ only in include_xcp, so their counts show what the filter removes. Three
// of the six recorded frames match an interval by bus, identifier and time; the post-logging frame
// is kept apart from the chunks and follows the same switch.
TEST(LogExport, XcpTrafficIsLeftOutUnlessAskedForAndOpenIntervalsEndWithTheSession) {
    ScratchFolder dir;
    const fs::path session = dir.path() / "xcp.nrvlog";
    // Bus 2, with 0x7E0 for the CRO and 0x7E8 for the DTO, from 5,000 to 6,000 us. Frames placed
    // exactly on both limits below show that the start and the end belong to the interval.
    const XcpTrafficInterval closed{"ecu", 2, 0x7E0, 0x7E8, 5'000, 6'000};
    const XcpTrafficInterval open{"ecu2", 3, 0x600, 0x601, 9'000, std::nullopt};
    const std::vector<CanFrame> frames = {
        frame_at(5'000, 2, 0x7E8, 8),  // DTO on the interval's bus, at its start: XCP
        frame_at(5'000, 1, 0x7E8, 8),  // same id on another bus: kept
        frame_at(6'000, 2, 0x7E0, 8),  // CRO at its end: XCP
        frame_at(6'001, 2, 0x7E0, 8),  // after its end: kept
        frame_at(9'500, 3, 0x601, 8),  // inside the open interval: XCP
        frame_at(9'600, 3, 0x123, 8),  // other id: kept
    };
    write_export_session(session, frames, {closed, open});
    // At 20,000 us this frame lies well after the closed interval, so matching by time alone would
    // keep it. The count of 3 below therefore also proves that post-logging frames are left out as
    // a group.
    ASSERT_TRUE(append_post_logging_xcp_file(session, std::vector<CanFrame>{frame_at(20'000, 2, 0x7E8, 8)}));

    auto without = job_for(dir.path() / "without.asc", LogExportFormat::Asc);
    without.source_session = session;
    const auto run_without = run_export(std::move(without));
    ASSERT_TRUE(run_without.done) << run_without.failed.value_or("");
    // The frames kept are the one on bus 1, the one at 6,001 us and the one with identifier 0x123.
    EXPECT_EQ(run_without.done->count, 3u);

    auto with = job_for(dir.path() / "with.asc", LogExportFormat::Asc);
    with.source_session = session;
    with.include_xcp = true;
    const auto run_with = run_export(std::move(with));
    ASSERT_TRUE(run_with.done) << run_with.failed.value_or("");
    EXPECT_EQ(run_with.done->count, frames.size() + 1) << "every chunk frame and the post-logging frame";
}

// Bad sources fail with their reason; the target that was there before is
// left as it was and no temporary file stays behind.
TEST(LogExport, BrokenSourcesFailAndLeaveTheExistingTargetUntouched) {
    ScratchFolder dir;
    const fs::path session = dir.path() / "s.nrvlog";
    write_export_session(session, interop_frames("asc", 100));
    const fs::path target = dir.path() / "kept.blf";
    test::write_text(target, "the user's original");

    // Both broken cases export to the same existing file, so the check at the end covers the two
    // failures together.
    const auto export_to_target = [&] {
        auto job = job_for(target, LogExportFormat::Blf);
        job.source_session = session;
        return run_export(std::move(job));
    };

    // A chunk of the first format in a session of the second.
    const fs::path stray = session / "chunks" / "000999_0000000000000000.nrvbin";
    test::write_text(stray, std::string(kChunkMagicV1) + std::string(88, '\0'));
    auto mismatch = export_to_target();
    ASSERT_TRUE(mismatch.failed);
    EXPECT_EQ(*mismatch.failed, "Narvo log chunk format does not match manifest: " + stray.string());
    // The stray chunk has to go before the next case, so that the manifest version is the only
    // thing left to fail on.
    fs::remove(stray);

    std::string manifest = testing::read_file_text(session / "manifest.json");
    const auto at = manifest.find("\"version\": 2");
    // Without this stop, a changed manifest layout would pass npos to replace, which throws
    // instead of giving a readable failure.
    ASSERT_NE(at, std::string::npos);
    // The 12 characters are the quoted key, the colon, the space and the digit, so only the
    // version number changes.
    manifest.replace(at, 12, "\"version\": 3");
    test::write_text(session / "manifest.json", manifest);
    auto unsupported = export_to_target();
    ASSERT_TRUE(unsupported.failed);
    EXPECT_EQ(*unsupported.failed, "Unsupported .nrvlog manifest version 3");

    EXPECT_EQ(testing::read_file_text(target), "the user's original");
    // The exact listing catches any leftover, whatever name a temporary file may have.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"kept.blf", "s.nrvlog"}));
}

// A recovered temporary session is kept aside at the next measurement unless
// it was exported: a successful export marks it.
TEST(LogExport, ExportingTheTemporarySessionMarksItExported) {
    ScratchFolder dir;
    const fs::path session = dir.path() / std::string(kCurrentSessionFolderName);
    write_export_session(session, interop_frames("asc", 10));
    // The parent folder does not exist, so this export fails. It runs first because a mark left by
    // a successful export would hide whether a failed one sets it too.
    auto failing = job_for(dir.path() / "missing" / "out.asc", LogExportFormat::Asc);
    failing.source_session = session;
    // The session counts as the temporary one through its folder name together with this directory
    // as its parent, so both have to agree.
    failing.settings.temp_directory = dir.path().string();
    ASSERT_TRUE(run_export(std::move(failing)).failed);
    EXPECT_FALSE(is_session_exported(session));

    auto job = job_for(dir.path() / "out.asc", LogExportFormat::Asc);
    job.source_session = session;
    job.settings.temp_directory = dir.path().string();
    ASSERT_TRUE(run_export(std::move(job)).done);
    EXPECT_TRUE(is_session_exported(session));
}

// A session without frames is a valid source: the export ends as done with a count of 0, and the
// ASC file still has its opening and closing block lines.
TEST(LogExport, EmptySessionGivesHeaderAndFooterOnly) {
    ScratchFolder dir;
    const fs::path session = dir.path() / "empty.nrvlog";
    write_export_session(session, {});
    auto job = job_for(dir.path() / "empty.asc", LogExportFormat::Asc);
    job.source_session = session;
    const auto run = run_export(std::move(job));
    ASSERT_TRUE(run.done) << run.failed.value_or("");
    EXPECT_EQ(run.done->count, 0u);
    const std::string text = testing::read_file_text(dir.path() / "empty.asc");
    EXPECT_NE(text.find("Begin TriggerBlock"), std::string::npos);
    EXPECT_NE(text.find("End TriggerBlock"), std::string::npos);
}

TEST(LogExport, RefusedTargetIsNeverReplaced) {
    ScratchFolder dir;
    const fs::path target = dir.path() / "there.trc";
    test::write_text(target, "keep me");
    auto job = job_for(target, LogExportFormat::Trc);
    job.frames = frame_list_of(interop_frames("trc", 10));
    // The source is sound, so the existing file is the only cause for failure, which the exact
    // message confirms.
    job.existing = ExistingTarget::Refuse;
    const auto run = run_export(std::move(job));
    ASSERT_TRUE(run.failed);
    EXPECT_EQ(*run.failed, "Destination already exists: " + target.string());
    EXPECT_EQ(testing::read_file_text(target), "keep me");
}

// A new session folder is built beside the target and renamed into place;
// an existing folder is refused and left as it was.
TEST(LogExport, SessionFolderTargetsFromSessionAndFromMemory) {
    ScratchFolder dir;
    const auto frames = interop_frames("asc", 40'000);
    const fs::path source = dir.path() / "source.nrvlog";
    write_export_session(source, frames);

    auto copy = job_for(dir.path() / "copy.nrvlog", LogExportFormat::NarvoLog);
    copy.source_session = source;
    const auto copy_run = run_export(std::move(copy));
    ASSERT_TRUE(copy_run.done) << copy_run.failed.value_or("");
    EXPECT_EQ(copy_run.done->count, frames.size());
    // Session folders are read back by the session reader, so this test does not need Python.
    EXPECT_EQ(testing::frame_lines(test::read_session_frames(dir.path() / "copy.nrvlog")), testing::frame_lines(frames));
    ASSERT_FALSE(copy_run.progress.empty());
    // The copy ends at 100 although it holds 40,000 frames, so its progress is not counted in
    // frames, unlike that of the export from memory below.
    EXPECT_EQ(copy_run.progress.back().done, 100u);

    auto memory = job_for(dir.path() / "memory.nrvlog", LogExportFormat::NarvoLog);
    memory.frames = frame_list_of(frames);
    const auto memory_run = run_export(std::move(memory));
    ASSERT_TRUE(memory_run.done) << memory_run.failed.value_or("");
    EXPECT_EQ(testing::frame_lines(test::read_session_frames(dir.path() / "memory.nrvlog")), testing::frame_lines(frames));
    // The rule tested for ASC would give four reports here, at 1, 16,385, 32,769 and 40,000. A
    // session folder target gives three, the last at the full count.
    ASSERT_EQ(memory_run.progress.size(), 3u);
    EXPECT_EQ(memory_run.progress[2].done, 40'000u);

    // The folder holds a file that is no part of a session, so replacing the folder or merging
    // into it would show in the listing.
    fs::create_directory(dir.path() / "taken.nrvlog");
    test::write_text(dir.path() / "taken.nrvlog" / "note.txt", "mine");
    auto taken = job_for(dir.path() / "taken.nrvlog", LogExportFormat::NarvoLog);
    taken.source_session = source;
    const auto taken_run = run_export(std::move(taken));
    ASSERT_TRUE(taken_run.failed);
    EXPECT_EQ(*taken_run.failed, "Destination already exists: " + (dir.path() / "taken.nrvlog").string());
    EXPECT_EQ(folder_entries(dir.path() / "taken.nrvlog"), std::vector<std::string>{"note.txt"});
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"copy.nrvlog", "memory.nrvlog", "source.nrvlog", "taken.nrvlog"}));
}

TEST(LogExport, WriteFailureMidwayKeepsTheOriginalTarget) {
    ScratchFolder dir;
    const auto frames = interop_frames("asc", 60'000);
    const fs::path session = dir.path() / "source.nrvlog";
    // The session is recorded before any size limit applies, as the limit would otherwise break
    // the source too.
    write_export_session(session, frames);
    for (const auto& [format, name] : std::vector<std::pair<LogExportFormat, std::string>>{
             {LogExportFormat::Blf, "full.blf"}, {LogExportFormat::Asc, "full.asc"}, {LogExportFormat::Trc, "full.trc"}}) {
        SCOPED_TRACE(name);
        const fs::path target = dir.path() / name;
        test::write_text(target, "original bytes");
        auto job = job_for(target, format);
        job.source_session = session;
        // Declared outside the inner block so that the result outlives the limit. The limit must
        // be gone before the checks and before the next round writes its files.
        ExportRun run;
        {
            // 65,536 bytes leave about one byte for each of the 60,000 frames, so writing starts
            // normally and breaks off part way, once output already exists.
            testing::FileSizeLimit limit(64 * 1024);
            run = run_export(std::move(job));
        }
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(testing::read_file_text(target), "original bytes");
        EXPECT_FALSE(fs::exists(dir.path() / (name + ".tmp")));
    }
    // No folder of this name exists beforehand, so here the failure must leave nothing at the
    // target at all.
    auto folder = job_for(dir.path() / "full.nrvlog", LogExportFormat::NarvoLog);
    folder.source_session = session;
    ExportRun run;
    {
        testing::FileSizeLimit limit(64 * 1024);
        run = run_export(std::move(folder));
    }
    ASSERT_TRUE(run.failed);
    // The three files from the loop are still there, and neither full.nrvlog nor a half-built
    // folder beside it remains.
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"full.asc", "full.blf", "full.trc", "source.nrvlog"}));
}

}  // namespace
}  // namespace narvo
