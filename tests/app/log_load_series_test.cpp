// A plotted signal across log loads, through the window's own load path: the
// loader's messages applied as the window applies them and the graph's decode
// pass run after each step, as a drawn graph runs it. The frames a load shows
// came with their points, so the pass decodes none of them again; the series
// at the end is the one-pass decode of the log; a load's end fits the graphs
// to the whole log; and each snapshot shows the load's percentage for the
// position the reader had read.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/log_loading.hpp"
#include "app/signal_graph.hpp"
#include "dbc/database.hpp"
#include "logfile/blf/writer.hpp"
#include "loading/session_decode.hpp"
#include "loading/worker.hpp"
#include "session/manifest.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/headless_window.hpp"
#include "support/null_window.hpp"
#include "views/signal_graph/feed.hpp"
#include "views/signal_graph/model.hpp"

namespace narvo {
namespace {

constexpr const char* kSeriesDbc = R"(VERSION ""

BU_: ECU

BO_ 256 Plain: 8 ECU
 SG_ Speed : 0|16@1+ (0.5,0) [0|0] "" ECU

BO_ 512 Other: 8 ECU
 SG_ Level : 0|8@1+ (1,0) [0|0] "" ECU
)";

const SignalKey kSpeed{1, 256, "Speed"};

std::shared_ptr<const DbcDatabase> series_database() {
    auto parsed = parse_dbc_text(kSeriesDbc);
    EXPECT_TRUE(parsed.has_value());
    return std::make_shared<const DbcDatabase>(std::move(*parsed), "series.dbc", kSeriesDbc);
}

// `count` frames `step_us` apart from `first_us`, message 256 (Speed) and 512 in turn.
std::vector<CanFrame> speed_traffic(std::size_t count, std::uint64_t step_us, std::uint64_t first_us = 0) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i >> 5), 0, 0, 0, 0, 0, 0};
        CanFrame frame = new_can_frame(i % 3 == 2 ? 512 : 256, data, 1);
        frame.timestamp_us = first_us + i * step_us;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Two BLF files of Speed traffic in `folder`, the second's frames after the
// first's (a.blf: 150,000 frames from 0 s, b.blf: `second_count` from 150 s),
// and their frames in order.
struct TwoLogFiles {
    std::filesystem::path first;
    std::filesystem::path second;
    std::vector<CanFrame> first_frames;
    std::vector<CanFrame> whole;
};
TwoLogFiles write_two_log_files(const std::filesystem::path& folder, std::size_t second_count) {
    TwoLogFiles files{folder / "a.blf", folder / "b.blf", speed_traffic(150'000, 1'000), {}};
    const std::vector<CanFrame> second_frames = speed_traffic(second_count, 1'000, 150'000'000);
    EXPECT_TRUE(write_blf_frames(files.first, files.first_frames).has_value());
    EXPECT_TRUE(write_blf_frames(files.second, second_frames).has_value());
    files.whole = files.first_frames;
    files.whole.insert(files.whole.end(), second_frames.begin(), second_frames.end());
    return files;
}

// The plotted signal's points as one decode pass over every frame gives them.
GraphPoints one_pass_points(const std::vector<CanFrame>& frames, const DbcDatabaseMap& databases) {
    FrameList list;
    list.append(std::vector<CanFrame>(frames));
    SeriesStore store;
    SignalColorMap colors;
    const std::vector<SignalKey> selected{kSpeed};
    const auto never_late = [] { return std::chrono::nanoseconds{}; };
    while (decode_graph_series(store, colors, selected, databases, list, true, {}, never_late).pending) {
    }
    return *store.at(kSpeed).points;
}

void record_session(const std::filesystem::path& folder, const std::vector<CanFrame>& frames, std::uint32_t chunk_minutes) {
    LogStorageSettings settings;
    settings.chunk_minutes = chunk_minutes;
    auto writer = LogSessionWriter::start(folder, settings, frames.front().timestamp_us);
    ASSERT_TRUE(writer) << writer.error();
    for (std::size_t at = 0; at < frames.size(); at += 10'000) {
        const auto end = frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), at + 10'000));
        ASSERT_TRUE(writer->send_frames(std::vector<CanFrame>(frames.begin() + static_cast<std::ptrdiff_t>(at), end)));
    }
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
}

// The window record with the DBC on bus 1 and one graph plotting Speed.
class LoadSeries : public ::testing::Test {
protected:
    void SetUp() override {
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        app.buses.set_database(1, series_database());
        app.signal_graphs.graph(1).selected_signals = {kSpeed};
    }

    // One GUI frame as the window takes it: the graphs' lists and origin,
    // the loader's messages, then the graph's decode pass. Returns the frames it decoded.
    std::size_t window_frame() {
        keep_open_graph_lists(app);
        apply_log_loader_messages(app, window);
        const GraphFeed feed = graph_feed(app);
        const std::vector<SignalKey> selected{kSpeed};
        return decode_graph_series(app.signal_graphs.series, app.signal_graphs.colors, selected, app.buses.databases(),
                                   app.measurement->store().frame_list, !disk_backed_series(feed).has_value())
            .frames_decoded;
    }

    // Loads the paths frame by frame; the frames the graph's pass decoded on the way.
    std::size_t load(std::vector<std::filesystem::path> paths) {
        std::size_t decoded = window_frame();  // the window is up before the user loads
        start_log_load(app, std::move(paths));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
            decoded += window_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(app.log_loading.receiver.has_value()) << "the load did not end within a minute";
        for (int i = 0; i < 3; ++i) decoded += window_frame();
        return decoded;
    }

    test::ScratchFolder dir;
    AnalyzerApp app;
    NullWindow window;
};

// A session of one chunk and of eight (decoded by several workers), opened
// while the graph shows the signal's points from a log before: no frame the
// session shows is decoded on the window's thread, and the series is the
// log's one-pass decode.
TEST_F(LoadSeries, ASessionLoadDecodesNoFrameItStreamedAndEndsWithTheWholeSeries) {
    const auto before = dir.path() / "before.blf";
    ASSERT_TRUE(write_blf_frames(before, speed_traffic(3'000, 1'000)).has_value());
    // 8 minutes of frames: one chunk an hour, or one a minute.
    const std::vector<CanFrame> frames = speed_traffic(160'000, 3'000);
    for (const std::uint32_t chunk_minutes : {60U, 1U}) {
        SCOPED_TRACE(chunk_minutes);
        const auto session = dir.path() / fmt::format("s{}.nrvlog", chunk_minutes);
        record_session(session, frames, chunk_minutes);
        const auto manifest = read_log_session_manifest(session);
        ASSERT_TRUE(manifest.has_value());
        ASSERT_EQ(manifest->chunks.size() >= 8, chunk_minutes == 1) << manifest->chunks.size();
        if (chunk_minutes == 1) {
            EXPECT_GE(session_decode_worker_count(std::thread::hardware_concurrency(), manifest->chunks.size()), 3u);
        }

        (void)load({before});
        ASSERT_TRUE(app.signal_graphs.series.contains(kSpeed));
        ASSERT_FALSE(app.signal_graphs.series.at(kSpeed).points->empty()) << "the graph holds points of the log before";

        EXPECT_EQ(load({session}), 0u) << "frames whose points the load streamed were decoded again";
        ASSERT_TRUE(app.signal_graphs.series.contains(kSpeed));
        EXPECT_EQ(*app.signal_graphs.series.at(kSpeed).points, one_pass_points(frames, app.buses.databases()));
    }
}

// Two files read one after the other, more frames than the window keeps in
// memory, shown in several snapshots: at the end the graph shows the whole
// log, and its series is the log's one-pass decode, decoded by the load alone.
TEST_F(LoadSeries, ATwoFileLoadEndsFittedToTheWholeLog) {
    app.log_storage_settings.ram_frame_limit = 50'000;
    const TwoLogFiles files = write_two_log_files(dir.path(), 150'000);

    EXPECT_EQ(load({files.first, files.second}), 0u);
    const GraphPoints expected = one_pass_points(files.whole, app.buses.databases());
    ASSERT_TRUE(app.signal_graphs.series.contains(kSpeed));
    EXPECT_EQ(*app.signal_graphs.series.at(kSpeed).points, expected);
}

// The same load in the real window record, drawn headless: once the load is
// in, the graph's time window is the whole log, 0 to 300 s.
class LoadSeriesWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        app.log_storage_settings.ram_frame_limit = 50'000;
        app.buses.set_database(1, series_database());
        instance = app.open_view_tab(TabKind::SignalGraph).instance;
        app.signal_graphs.graph(instance).selected_signals = {kSpeed};
        idle();
    }

    // Loads the paths with the window drawn frame by frame; the frames drawn
    // while the load showed frames and ran on.
    std::size_t load_drawn(std::vector<std::filesystem::path> paths) {
        start_log_load(app, std::move(paths));
        std::size_t snapshots_drawn = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
            frame({-100, -100}, false);
            if (app.log_loading.receiver && !app.measurement->store().frame_list.empty()) ++snapshots_drawn;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(app.log_loading.receiver.has_value()) << "the load did not end within a minute";
        idle();
        return snapshots_drawn;
    }

    test::ScratchFolder dir;
    std::uint64_t instance = 0;
};

TEST_F(LoadSeriesWindow, ATwoFileStreamedLoadShowsTheWholeLogAtItsEnd) {
    const auto first = dir.path() / "a.blf";
    const auto second = dir.path() / "b.blf";
    ASSERT_TRUE(write_blf_frames(first, speed_traffic(150'000, 1'000)).has_value());
    ASSERT_TRUE(write_blf_frames(second, speed_traffic(150'001, 1'000, 150'000'000)).has_value());
    EXPECT_GE(load_drawn({first, second}), 2u);
    const auto shown = app.signal_graphs.graph(instance).x_range;
    ASSERT_TRUE(shown.has_value());
    EXPECT_NEAR(shown->first, 0.0, 1e-6);
    EXPECT_NEAR(shown->second, 300.0, 1e-6);
}

// Every loader ends with the graph on the whole log, whatever was on show
// before: files read one after another (one file, two, a session among them)
// and a session decoded chunk by chunk (one chunk, several), each with more
// frames than the window keeps in memory.
TEST_F(LoadSeriesWindow, EveryLoaderShowsTheWholeLogAtItsEnd) {
    const TwoLogFiles files = write_two_log_files(dir.path(), 150'001);
    const auto& [first, second, first_frames, whole] = files;
    const auto chunked = dir.path() / "chunked.nrvlog";
    const auto one_chunk = dir.path() / "one_chunk.nrvlog";
    const auto first_half = dir.path() / "first_half.nrvlog";
    record_session(chunked, whole, 1);
    record_session(one_chunk, whole, 60);
    record_session(first_half, first_frames, 1);
    struct Case {
        const char* loader;
        std::vector<std::filesystem::path> paths;
        double seconds;  // from the log's first frame to its last Speed point
    };
    const Case cases[] = {
        {"one file read in turn", {first}, 149.998},
        {"a session of several chunks", {chunked}, 300.0},
        {"two files read in turn", {first, second}, 300.0},
        {"a session of one chunk", {one_chunk}, 300.0},
        {"a session and a file read in turn", {first_half, second}, 300.0},
        {"one file starting late", {second}, 150.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader);
        load_drawn(c.paths);
        const auto shown = app.signal_graphs.graph(instance).x_range;
        ASSERT_TRUE(shown.has_value());
        EXPECT_NEAR(shown->first, 0.0, 1e-6);
        EXPECT_NEAR(shown->second, c.seconds, 1e-6);
    }
}

// The reading percentage each applied snapshot shows: the load's value for
// the position read once the snapshot's frames were read (the two files of
// equal frames, so the frames read tell the position within a piece the
// reader reads at once), and never 0 once frames are on show.
TEST_F(LoadSeries, EachSnapshotShowsThePercentageOfThePositionRead) {
    const auto first = dir.path() / "a.blf";
    const auto second = dir.path() / "b.blf";
    constexpr std::size_t kFramesPerFile = 400'000;
    ASSERT_TRUE(write_blf_frames(first, speed_traffic(kFramesPerFile, 1'000)).has_value());
    ASSERT_TRUE(write_blf_frames(second, speed_traffic(kFramesPerFile, 1'000, kFramesPerFile * 1'000)).has_value());
    const std::uint64_t size = std::filesystem::file_size(first);
    // The reader reports its position once per MiB read: a snapshot's frames lie at most that far before it.
    const double piece_share = static_cast<double>(1 << 20) / static_cast<double>(size);

    window_frame();
    start_log_load(app, {first, second});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> applied;  // frames on show, percentage shown
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t seen_frames = 0;
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
        window_frame();
        const std::uint64_t total = app.measurement->store().total_frames;
        if (app.log_loading.receiver && total != seen_frames) {
            seen_frames = total;
            ASSERT_TRUE(app.progress && app.progress->counts);
            applied.emplace_back(total, app.progress->counts->done);
        }
        std::this_thread::yield();
    }
    ASSERT_FALSE(app.log_loading.receiver.has_value());
    ASSERT_GE(applied.size(), 6u);
    for (const auto& [frames, percent] : applied) {
        SCOPED_TRACE(fmt::format("{} frames, {} %", frames, percent));
        const std::size_t file = frames <= kFramesPerFile ? 0 : 1;
        const std::uint64_t in_file = frames - file * kFramesPerFile;
        const double share = static_cast<double>(in_file) / static_cast<double>(kFramesPerFile);
        const auto at_share = [&](double s) {
            const auto done = static_cast<std::uint64_t>(std::clamp(s, 0.0, 1.0) * static_cast<double>(size));
            return reading_progress_percent(file, 2, done, size);
        };
        EXPECT_GT(percent, 0u);
        // A little slack either side for the file's header and its containers' sizes.
        EXPECT_GE(percent + 1, at_share(share - 0.02));
        EXPECT_LE(percent, at_share(share + piece_share + 0.02) + 1);
    }
}

}  // namespace
}  // namespace narvo
