// Exports from the window record: the requests and their refusals, the
// save-dialog flow of the Log Monitor's menu, the worker's messages on the
// console and in the status, and the CSV request of a Signal Graph tab.

#include "app/analyzer_app.hpp"
#include "app/file_export.hpp"
#include "app/window_port.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/log_loading.hpp"
#include "app/top_panel.hpp"
#include "logfile/export.hpp"
#include "logfile/import.hpp"
#include "logfile/start_time.hpp"
#include "session/test_support.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/scoped_env.hpp"
#include "support/window_app.hpp"
#include "support/whole_log.hpp"
#include "ui/top_panel/model.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Appends frames straight to the store, with no import or capture involved. Frame i is stamped i *
// step_us, so the last one sits at (count - 1) * step_us: 91 frames one second apart end at 90 s,
// not 91.
void add_frames(AnalyzerApp& app, std::size_t count, std::uint64_t step_us) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        // The cast wraps, so the first byte repeats after 256 frames.
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 2, 3};
        CanFrame frame = new_can_frame(0x123, data, 1);
        frame.timestamp_us = i * step_us;
        frames.push_back(frame);
    }
    app.measurement->store().frame_list.append(frames);
}

// Polls the export channel the way the window does, until the export ends.
void finish_running_export(AnalyzerApp& app) {
    // The receiver doubles as the sign that an export is running: poll_file_export drops it after
    // the final message or a disconnect. The deadline turns a worker that hangs into a test
    // failure instead of an endless loop.
    NullWindow window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.file_export.receiver && std::chrono::steady_clock::now() < deadline) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion leaves only this helper, so after a timeout the calling test goes on and
    // its own checks fail as well.
    ASSERT_FALSE(app.file_export.receiver.has_value());
}

// Needs at least one console line, since back() on an empty container is undefined.
const std::string& last_line(const AnalyzerApp& app) { return app.console_lines.back().text; }

// An extension that already matches in any letter case stays as typed; another one is replaced,
// and a missing one is added. Without this rule a file could be named for one format and hold
// another.
TEST(ExportTargets, ForcedExtensions) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // The odd cases follow std::filesystem: ".hidden" is a name without an extension, so it
    // becomes ".hidden.trc", and the dot in the folder "v1.2" does not count as one of the file's.
    // An added extension is lower case.
    for (const auto& c : {Case{"trace.ASC", "asc", "trace.ASC"}, Case{"trace.log", "blf", "trace.blf"},
                          Case{".hidden", "trc", ".hidden.trc"}, Case{"name", "trc", "name.trc"},
                          Case{"run.TRC", "trc", "run.TRC"}, Case{"run.txt", "trc", "run.trc"},
                          Case{"/logs/v1.2/drive", "asc", "/logs/v1.2/drive.asc"},
                          Case{"/logs/drive.nrvlog", "NRVLOG", "/logs/drive.nrvlog"}}) {
        EXPECT_EQ(with_forced_extension(c.path, c.extension), fs::path(c.expected)) << c.path;
    }
    // An explicitly given format wins over the path's extension, and ASC is used when neither is
    // there.
    EXPECT_EQ(export_request_format("x.blf", std::nullopt), "blf");
    EXPECT_EQ(export_request_format("x", std::nullopt), "asc");
    EXPECT_EQ(export_request_format("x.blf", std::string("trc")), "trc");
}

// Walks through the refusals one by one, clearing each obstacle before the next so that the
// message seen belongs to the condition under test. At the end no operation is active, no channel
// is open and the folder holds nothing new.
TEST(RequestLogExport, RefusalsLeaveEverythingAsItWas) {
    ScratchFolder dir;
    AnalyzerApp app;
    request_log_export(app, dir.path() / "none.asc", "asc");
    EXPECT_EQ(last_line(app), "No log frames to export.");

    // From here on the log has frames; otherwise the requests below could be refused for an empty
    // log instead.
    add_frames(app, 3, 1'000);
    app.measurement_running = true;
    request_log_export(app, dir.path() / "m.asc", "asc");
    EXPECT_EQ(last_line(app), "Cannot export logs while measurement is running.");
    app.measurement_running = false;

    // Claims the slot by hand to stand for a running import. File operations share this one slot,
    // so an export has to wait until it is released.
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::LogImport));
    request_log_export(app, dir.path() / "busy.asc", "asc");
    EXPECT_EQ(last_line(app), "Cannot export logs while log import is in progress.");
    // Without this release the next request would be refused for the import and never get as far
    // as looking at the destination.
    app.release_file_operation(FileOperationKind::LogImport, JobOutcome::Succeeded);

    // A command's request never replaces what is there, in any letter case of the format.
    test::write_text(dir.path() / "taken.blf", "keep");
    // The path has no extension and the format is in capitals, so the target is worked out as
    // "taken.blf" and meets the existing file.
    request_log_export(app, dir.path() / "taken", "BLF");
    EXPECT_EQ(last_line(app), "Destination already exists: " + (dir.path() / "taken.blf").string());
    EXPECT_EQ(testing::read_file_text(dir.path() / "taken.blf"), "keep");

    EXPECT_FALSE(app.active_file_operation.has_value());
    EXPECT_FALSE(app.file_export.receiver.has_value());
    // The single entry is taken.blf, which shows that no refused request left a partial or
    // temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RequestLogExport, UnknownFormatsWriteAscAndReportOnTheConsole) {
    ScratchFolder dir;
    AnalyzerApp app;
    add_frames(app, 3, 1'000);
    // The unknown format falls back to ASC and the extension follows the format really written, so
    // "out.csv" ends up as "out.asc".
    request_log_export(app, dir.path() / "out.csv", "csv");
    // Checked before the first poll: the slot is taken as part of the request itself, so a second
    // request cannot slip in while the worker is still starting.
    EXPECT_EQ(app.active_file_operation, FileOperationKind::AscExport);
    EXPECT_EQ(app.file_export.last_export_folder, dir.path());
    finish_running_export(app);
    EXPECT_EQ(last_line(app), "Exported 3 frames to " + (dir.path() / "out.asc").string());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out.asc"));
    EXPECT_FALSE(app.active_file_operation.has_value());
    // The progress record outlives the operation. The slot is free again, but the record stays
    // with its finish time so the status can still show how the export ended.
    ASSERT_TRUE(app.progress.has_value());
    EXPECT_EQ(app.progress->label, "Saving ASC");
    EXPECT_TRUE(app.progress->finished_at.has_value());
}

// The menu asks about long logs: 0 minutes count as 1, so 90 s asks (1.5
// minutes) and 30 s goes straight to the save dialog.
TEST(ExportMenu, LargeLogQuestionThenSaveDialogThenWorker) {
    ScratchFolder dir;
    AnalyzerApp app;
    app.log_storage_settings.large_log_threshold_minutes = 0;
    add_frames(app, 91, 1'000'000);  // the last frame at 90 s

    run_export_menu_request(app, "blf", false);
    // std::get_if gives a null pointer when the front dialog is of another kind, so the assertion
    // checks the kind as well as the presence of a dialog.
    auto* question = std::get_if<ModalDialogs::MessageDialog>(app.dialogs.front());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->request.title, "Large log export");
    EXPECT_EQ(question->request.text,
              "This log is approximately 1.5 minutes long.\n\nYes: save as a chunked .nrvlog folder\nNo: save as one BLF "
              "file\nCancel: return without exporting");
    // No chooses the single file, so delivering this answer has to queue the save dialog examined
    // next.
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::No));
    app.dialogs.deliver(app);

    auto* save = std::get_if<ModalDialogs::FileDialog>(app.dialogs.front());
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->request.file_name, "narvo_export.blf");
    ASSERT_EQ(save->request.filters.size(), 1u);
    EXPECT_EQ(save->request.filters[0].name, "BLF Log");
    // The chosen name ends in ".log", but the export was asked for as BLF, so the file written
    // below is "chosen.blf".
    ASSERT_TRUE(app.dialogs.answer_files({dir.path() / "chosen.log"}));
    app.dialogs.deliver(app);
    EXPECT_EQ(app.active_file_operation, FileOperationKind::BlfExport);
    finish_running_export(app);
    EXPECT_EQ(last_line(app), "Exported 91 frames to " + (dir.path() / "chosen.blf").string());

    // The next dialog starts where the last export went; a cancelled question does nothing.
    run_export_menu_request(app, "trc", true);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Cancel));
    app.dialogs.deliver(app);
    EXPECT_TRUE(app.dialogs.empty());

    // Keeps frames 0 to 30, the last at 30 s. That is below the one-minute threshold, so the next
    // request opens the save dialog with no question first.
    app.measurement->store().frame_list.truncate(31);  // 30 s
    run_export_menu_request(app, "trc", false);
    save = std::get_if<ModalDialogs::FileDialog>(app.dialogs.front());
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->request.start_folder, dir.path());
    EXPECT_EQ(save->request.filters[0].name, "PCAN Trace");
    // An empty selection is a cancelled dialog, which must not claim the file operation slot.
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);
    EXPECT_FALSE(app.active_file_operation.has_value());

    // Any letter case of "nrvlog" goes to the folder dialog without the question.
    run_export_menu_request(app, "NRVLOG", false);
    save = std::get_if<ModalDialogs::FileDialog>(app.dialogs.front());
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->request.file_name, "narvo_export.nrvlog");
    EXPECT_EQ(save->request.filters[0].name, "Narvo Log");
}

// A BLF written by python-can (frames and error frames on buses 1 and 2, the
// header dated with the first frame) loaded into the window and exported:
// each export keeps every frame and error frame (read back by our reader and,
// where the format lets it, by python-can) and the log's own start.
TEST(RequestLogExport, ALoadedLogKeepsItsStartAndItsErrorFrames) {
    if (!testing::python_with_can()) GTEST_SKIP() << "python-can is not installed";
    ScratchFolder dir;
    std::string listing;
    // Frames alternate between buses 1 and 2. Error frames are those with i = 3, 11, 19, 27 and
    // 35, which makes 5 of the 40; the later counts rest on these numbers.
    for (int i = 0; i < 40; ++i) {
        const int bus = 1 + i % 2;
        const bool error = i % 8 == 3;
        listing += fmt::format("{} {} {} 0 1 {} 0 0 0 0 {} {}\n", 1'614'740'706'789'000LL + i * 2'500, bus,
                               error ? "0" : "1A0", error ? 1 : 0, error ? 0 : 2, error ? "-" : "BEEF");
    }
    test::write_text(dir.path() / "frames.txt", listing);
    const fs::path source = dir.path() / "drive.blf";
    ASSERT_TRUE(testing::run_python_can_tool({"write", source.string(), (dir.path() / "frames.txt").string()}));
    // The start is read from the source file and not computed from the listing, so the exports are
    // held to what the loaded log itself says.
    const auto source_start = read_log_start_time(source);
    ASSERT_TRUE(source_start.has_value());

    AnalyzerApp app;
    start_log_load_from_path(app, source);
    ASSERT_TRUE(test::settle_log_load(app));
    ASSERT_EQ(app.measurement->store().total_frames, 40u);
    // The three exports run one after another on the same app. Each has to be polled to its end
    // before the next request, because only one file operation can be active.
    for (const char* format : {"blf", "asc", "trc"}) {
        const fs::path target = dir.path() / (std::string("export.") + format);
        request_log_export(app, target, format);
        finish_running_export(app);
        EXPECT_EQ(last_line(app), "Exported 40 frames to " + target.string()) << format;
        const auto written = read_log_start_time(target);
        ASSERT_TRUE(written.has_value()) << format;
        // Compares the starts as TRC header text, so a difference too small to appear in that text
        // does not count.
        EXPECT_EQ(format_trc_start_time(*written), format_trc_start_time(*source_start)) << format;
        const auto imported = run_cli_log_import(target);
        ASSERT_TRUE(imported.has_value()) << format;
        ASSERT_EQ(imported->frames.size(), 40u) << format;
        EXPECT_EQ(std::ranges::count_if(imported->frames, [](const CanFrame& f) { return f.is_error; }), 5) << format;
        // python-can reads the error frames of BLF and ASC; of TRC only the others.
        const auto read_back = testing::run_python_can_tool({"read", target.string()});
        ASSERT_TRUE(read_back.has_value()) << format;
        // Comparing with a std::string compares the characters; two plain char pointers would
        // compare addresses.
        const bool has_errors = format != std::string("trc");
        // The tool's output has one leading line that is not a frame, so 40 frames give 41 lines.
        // For TRC the 5 error frames are missing: 1 + 35 = 36.
        ASSERT_EQ(read_back->size(), has_errors ? 41u : 36u) << format;
        // Starts after the leading line. The loop overwrites field on each read, so what remains
        // is the sixth column, the error flag, in the same position as in the listing written
        // above.
        const auto errors = std::count_if(read_back->begin() + 1, read_back->end(), [](const std::string& line) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 6; ++i) fields >> field;
            return field == "1";
        });
        EXPECT_EQ(errors, has_errors ? 5 : 0) << format;
    }
}

// No worker runs here: the test holds the sending end itself, which lets it choose exactly which
// messages are waiting at each poll.
TEST(FileExportIntake, ProgressIsClampedAndOneFinalLineFreesTheSlot) {
    AnalyzerApp app;
    NullWindow window;
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::TrcExport));
    auto [sender, receiver] = unbounded_channel<FileExportMessage>();
    app.file_export.receiver = std::move(receiver);
    sender.send(FileExportProgress{5, 10});
    // Reports more done than the total, 12 of 10. One poll takes both waiting messages, the later
    // one counts, and it is cut down to 10 of 10.
    sender.send(FileExportProgress{12, 10});
    poll_file_export(app, window);
    ASSERT_TRUE(app.progress->counts.has_value());
    EXPECT_EQ(app.progress->counts->done, 10u);
    EXPECT_EQ(app.progress->counts->total, 10u);
    EXPECT_TRUE(app.file_export.receiver.has_value());

    sender.send(FileExportFailed{"disk full"});
    // Replacing the only sender closes the channel. The next poll can therefore meet the failure
    // message and the disconnect together, and must report only the first.
    sender = Sender<FileExportMessage>();
    const auto lines = app.console_lines.size();
    poll_file_export(app, window);
    EXPECT_EQ(app.console_lines.size(), lines + 1) << "no disconnect line after the final message";
    EXPECT_EQ(last_line(app), "Failed to export file: disk full");
    EXPECT_FALSE(app.active_file_operation.has_value());
    EXPECT_FALSE(app.file_export.receiver.has_value());

    // A worker that vanishes without its final message.
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::CsvExport));
    {
        // The sender dies at the end of this block without having sent anything, leaving the app
        // with a closed, empty channel. The poll must still free the slot, or no later file
        // operation could start.
        auto [gone, waiting] = unbounded_channel<FileExportMessage>();
        app.file_export.receiver = std::move(waiting);
    }
    poll_file_export(app, window);
    EXPECT_EQ(last_line(app), "File export worker disconnected.");
    EXPECT_FALSE(app.active_file_operation.has_value());
}

TEST(CsvExportRequest, RefusedWhileAnotherExportRunsElseWritten) {
    ScratchFolder dir;
    AnalyzerApp app;
    auto points = std::make_shared<const std::vector<GraphPoint>>(std::vector<GraphPoint>{{1.5, 3}, {2.5, 4}});
    GraphCsvExportRequest request{dir.path() / "g.csv", {CsvSignalSource{"Gear", 2, 0x7FF, points}}};

    // Only the slot is claimed, with no channel behind it, so the missing receiver checked below
    // proves that the refused request did not start a worker.
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::BlfExport));
    start_csv_signal_export(app, request);
    EXPECT_EQ(last_line(app), "Cannot CSV export while BLF export is in progress.");
    EXPECT_FALSE(app.file_export.receiver.has_value());
    // The same request is tried again after the release, showing that the refusal came from the
    // busy slot and not from the request.
    app.release_file_operation(FileOperationKind::BlfExport, JobOutcome::Succeeded);

    start_csv_signal_export(app, request);
    finish_running_export(app);
    EXPECT_EQ(last_line(app), "Exported 2 samples to " + (dir.path() / "g.csv").string());
    // Times have six decimals, the id is written in hexadecimal, and whole values appear without a
    // decimal point.
    EXPECT_EQ(testing::read_file_text(dir.path() / "g.csv"),
              "time_s,bus,id,signal,value\n1.500000,2,0x7FF,Gear,3\n2.500000,2,0x7FF,Gear,4\n");
}

// Every kind of file operation ends its top status with how it ended: one that
// failed or was cancelled says "Failed (…s)" in the error colour, never
// "Complete"; one that finished says "Complete".
TEST(FileOperationStatus, AFailedOrCancelledOperationOfEveryKindSaysFailed) {
    ScratchFolder dir;
    // Points the user state folder into the scratch folder, so anything the cases store there
    // stays out of the real one. It is set before the first AnalyzerApp exists.
    const test::ScopedEnv state_home("XDG_STATE_HOME", (dir.path() / "state").string());
    const fs::path log = dir.path() / "in.asc";
    // Writes one valid log of 20 frames as the input for the import cases that must get under way.
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 20; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        frames.push_back(new_can_frame(0x123, data, 1));
        frames.back().timestamp_us = i * 1'000;
    }
    ASSERT_TRUE(export_frames_to_file(log, frames).has_value());
    // A folder stands where the failing exports want to put their file, and a file cannot take its
    // place.
    fs::create_directories(dir.path() / "taken");
    const auto export_to = [](AnalyzerApp& app, const fs::path& target, LogExportFormat format) {
        add_frames(app, 20, 1'000);
        // Starts the worker directly. Going through request_log_export would meet the existing
        // folder first, and a refused request claims no slot, so there would be no ended operation
        // to show in the status.
        spawn_log_export_worker(app, target, format, false, ExistingTarget::Replace);
        finish_running_export(app);
    };
    const auto csv_to = [](AnalyzerApp& app, const fs::path& target) {
        auto points = std::make_shared<const std::vector<GraphPoint>>(std::vector<GraphPoint>{{1.5, 3}});
        start_csv_signal_export(app, GraphCsvExportRequest{target, {CsvSignalSource{"Gear", 2, 0x7FF, points}}});
        finish_running_export(app);
    };
    // Each case runs its operation to the end on the app it is given; fails says which of the two
    // endings the status must show.
    const struct {
        const char* name;
        std::function<void(AnalyzerApp&)> run;
        bool fails;
    } cases[] = {
        {"log import of a missing file", [&](AnalyzerApp& app) {
             start_log_load_from_path(app, dir.path() / "absent.asc");
             EXPECT_TRUE(test::settle_log_load(app));
         }, true},
        {"log import cancelled", [&](AnalyzerApp& app) {
             start_log_load_from_path(app, log);
             // Ends the import before it has been polled to completion, which counts as cancelled
             // and must therefore read as a failure.
             finish_log_import(app);
         }, true},
        {"log import", [&](AnalyzerApp& app) {
             start_log_load_from_path(app, log);
             EXPECT_TRUE(test::settle_log_load(app));
         }, false},
        {"Narvo log export onto a folder", [&](AnalyzerApp& app) { export_to(app, dir.path() / "taken", LogExportFormat::NarvoLog); }, true},
        {"BLF export onto a folder", [&](AnalyzerApp& app) { export_to(app, dir.path() / "taken", LogExportFormat::Blf); }, true},
        {"ASC export onto a folder", [&](AnalyzerApp& app) { export_to(app, dir.path() / "taken", LogExportFormat::Asc); }, true},
        {"TRC export onto a folder", [&](AnalyzerApp& app) { export_to(app, dir.path() / "taken", LogExportFormat::Trc); }, true},
        {"TRC export", [&](AnalyzerApp& app) { export_to(app, dir.path() / "out.trc", LogExportFormat::Trc); }, false},
        {"CSV export onto a folder", [&](AnalyzerApp& app) { csv_to(app, dir.path() / "taken"); }, true},
        {"CSV export", [&](AnalyzerApp& app) { csv_to(app, dir.path() / "out.csv"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app for each case, because the progress of an ended operation stays and would
        // otherwise be mistaken for the next one's.
        AnalyzerApp app;
        c.run(app);
        EXPECT_FALSE(app.active_file_operation.has_value());
        const auto line = activity_line(std::nullopt, top_panel_inputs(app).progress);
        ASSERT_TRUE(line.has_value()) << "the status shows how the operation ended";
        // The text and the failed flag are checked separately, so a failure shown with the right
        // words but without the error colour's flag is still caught. The opening bracket belongs
        // to the elapsed time that follows the word.
        EXPECT_EQ(line->text.starts_with("Failed ("), c.fails) << line->text;
        EXPECT_EQ(line->text.starts_with("Complete ("), !c.fails) << line->text;
        EXPECT_EQ(line->failed, c.fails);
        EXPECT_TRUE(fs::is_directory(dir.path() / "taken")) << "a refused export leaves the folder";
    }
}

}  // namespace
}  // namespace narvo
