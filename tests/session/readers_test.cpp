// Disk windows, session copies, post-logging XCP frames and manifest texts.

#include <gtest/gtest.h>

#include "session/disk_window.hpp"
#include "session/copy.hpp"
#include "session/writer.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// Records the frames through the real writer and returns the manifest it finishes with. The
// default of 1 MB per chunk spreads some tens of thousands of frames over several chunk files. The
// XCP intervals are sent before the frames they cover. The checks are EXPECT because ASSERT needs
// a function that returns void.
LogSessionManifest write_chunked_session(const fs::path& session, const std::vector<CanFrame>& frames, std::uint32_t chunk_mb = 1,
                                 std::vector<XcpTrafficInterval> xcp = {}) {
    LogStorageSettings settings;
    settings.chunk_size_mb = chunk_mb;
    auto writer = LogSessionWriter::start(session, settings, 0);
    EXPECT_TRUE(writer);
    for (auto& interval : xcp) EXPECT_TRUE(writer->send_xcp_traffic_started(interval));
    EXPECT_TRUE(writer->send_frames(frames));
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest) << manifest.error();
    return *manifest;
}

DiskWindowRequest request_for(const fs::path& session, const LogSessionManifest& manifest, std::uint64_t index,
                              std::uint64_t window) {
    DiskWindowRequest request;
    request.session_path = session;
    request.version = manifest.version;
    request.chunks = manifest.chunks;
    // Running sum of the frame counts: chunks of 100 and 50 frames give the first indexes 0 and
    // 100 and a total of 150. The total is taken from the chunks too, so it agrees with the
    // indexes.
    std::uint64_t first = 0;
    for (const auto& chunk : manifest.chunks) {
        request.chunk_first_index.push_back(first);
        first += chunk.frame_count;
    }
    request.total_frames = first;
    request.requested_index = index;
    request.window_frames = window;
    return request;
}

TEST(DiskWindow, BoundsAroundTheRequestedFrame) {
    struct Case {
        std::uint64_t total, requested, window, start, end;
    };
    // The range is half open and centred on the requested frame, then moved inside the recording
    // without getting shorter: 990,000 with a window of 100,000 would be 940,000 to 1,040,000 and
    // becomes 900,000 to 1,000,000. A recording shorter than the window is taken whole, and a
    // window of 0 still holds the requested frame, 3 to 4.
    for (const auto& c : {Case{1'000'000, 50'000, 100'000, 0, 100'000}, Case{1'000'000, 990'000, 100'000, 900'000, 1'000'000},
                          Case{1'000'000, 500'000, 100'000, 450'000, 550'000}, Case{30'000, 29'999, 100'000, 0, 30'000},
                          Case{10, 3, 0, 3, 4}}) {
        const auto bounds = disk_window_bounds(c.total, c.requested, c.window);
        EXPECT_EQ(bounds.start, c.start) << c.requested;
        EXPECT_EQ(bounds.end, c.end) << c.requested;
    }
    EXPECT_EQ(disk_window_frames(5'000), 10'000u);
    EXPECT_EQ(disk_window_frames(1'000'000), 100'000u);
}

TEST(DiskWindow, ReadsAcrossChunksFromTheMiddleOfAGroup) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "w.nrvlog";
    const auto frames = test::make_test_frames(0, 50'000);
    const auto manifest = write_chunked_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 2u);
    auto [reply, results] = unbounded_channel<DiskWindowResult>();
    auto request = request_for(session, manifest, 30'000, 10'001);  // starts at 25,000: inside a group
    request.reply = reply;
    // The loader has to send its reply before it returns, since try_recv does not wait.
    run_disk_log_window_loader(std::move(request));
    auto result = results.try_recv();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->frames) << result->frames.error();
    EXPECT_EQ(result->first_index, 25'000u);
    // 10,001 / 2 = 5,000 frames before 30,000 give the start 25,000, and 25,000 + 10,001 = 35,001
    // is the first frame left out.
    EXPECT_EQ(*result->frames, std::vector<CanFrame>(frames.begin() + 25'000, frames.begin() + 35'001));
}

TEST(DiskWindow, DamageEndsTheLoadWithItsText) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "w.nrvlog";
    const auto manifest = write_chunked_session(session, test::make_test_frames(0, 5'000));
    const fs::path chunk = session / "chunks" / manifest.chunks.at(0).file;
    {
        auto request = request_for(session, manifest, 0, 10'000);
        request.chunks[0].frame_count = 6'000;  // the index promises more than the file holds
        request.total_frames = 6'000;
        EXPECT_EQ(read_disk_window(request, {0, 6'000}).error(), "Truncated Narvo log chunk: " + chunk.string());
    }
    {
        auto request = request_for(session, manifest, 0, 10'000);
        // Version 1 is known but does not fit the v2 file, so the message names the chunk. Version
        // 3 is unknown to the reader, and the message names the version instead.
        request.version = 1;
        EXPECT_EQ(read_disk_window(request, {0, 10}).error(), "Narvo log chunk format does not match manifest: " + chunk.string());
        request.version = 3;
        EXPECT_EQ(read_disk_window(request, {0, 10}).error(), "Unsupported .nrvlog manifest version 3");
    }
    fs::remove(chunk);
    EXPECT_EQ(read_disk_window(request_for(session, manifest, 0, 10'000), {0, 10}).error(),
              "Cannot read " + chunk.string() + ": No such file or directory (os error 2)");
}

TEST(SessionCopy, SaveAsCopiesFramesTrafficAndSideFiles) {
    ScratchFolder folder;
    const fs::path source = folder.path() / "src.nrvlog";
    auto frames = test::make_test_frames(0, 40'000);
    const XcpTrafficInterval interval{"ecu", 2, 0x7E0, 0x7E8, 5'000, 9'000};
    frames[50].bus = 2, frames[50].id = 0x7E8, frames[50].timestamp_us = 6'000;   // inside: traffic
    frames[51].bus = 1, frames[51].id = 0x7E8, frames[51].timestamp_us = 6'000;   // other bus
    frames[52].bus = 2, frames[52].id = 0x7E0, frames[52].timestamp_us = 9'001;   // after the end
    // Sent without an end, so the interval is still open in the writer's manifest. The end of
    // 9,000 is added to the manifest below and puts frame 52, at 9,001, outside.
    auto source_manifest = write_chunked_session(source, frames, 1, {XcpTrafficInterval{"ecu", 2, 0x7E0, 0x7E8, 5'000, {}}});
    ASSERT_GE(source_manifest.chunks.size(), 2u);
    test::write_text(source / "diagnostics.json", "{}");
    test::write_text(source / "post-logging-xcp.nrvbin", "NRVXCP01");
    {
        // Close the interval in the source manifest as measurement stop does.
        auto text = log_session_manifest_to_json([&] {
            auto m = source_manifest;
            m.xcp_traffic[0].end_timestamp_us = 9'000;
            m.capture_dropped_frames = {{2, "Simulator Ch 1", 77}};
            return m;
        }());
        test::write_text(source / "manifest.json", text);
    }

    auto [progress, progress_events] = unbounded_channel<SessionCopyProgress>();
    const fs::path with_xcp = folder.path() / "with.nrvlog";
    // The fourth argument decides about XCP. With true the copy holds all 40,000 frames, the
    // traffic list and the post-logging file; with false it leaves out the frames inside an
    // interval, the list and that file.
    ASSERT_TRUE(save_session_as(source, with_xcp, {}, true, progress));
    EXPECT_EQ(test::read_session_frames(with_xcp), frames);
    auto copied = read_log_session_manifest(with_xcp);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->xcp_traffic, std::vector<XcpTrafficInterval>{interval});
    EXPECT_EQ(copied->timeline_origin_us, 0u);
    // The copy lacks what the recording lacks, and says so.
    EXPECT_EQ(copied->capture_dropped_frames, (std::vector<DroppedInputFrames>{{2, "Simulator Ch 1", 77}}));
    EXPECT_TRUE(fs::exists(with_xcp / "diagnostics.json"));
    EXPECT_TRUE(fs::exists(with_xcp / "post-logging-xcp.nrvbin"));
    std::vector<std::uint64_t> done;
    while (auto event = progress_events.try_recv()) done.push_back(event->done);
    // One event comes per chunk, with the percentage reached after it, so two chunks give 50 and
    // 100. back() below needs a list that is not empty, which this check and the earlier one for
    // at least two chunks ensure.
    ASSERT_EQ(done.size(), source_manifest.chunks.size());
    EXPECT_EQ(done.back(), 100u);
    EXPECT_EQ(done, (std::vector<std::uint64_t>{50, 100}));
    // Three chunk files report a third each, rounded down.
    const fs::path three = folder.path() / "three.nrvlog";
    ASSERT_EQ(write_chunked_session(three, test::make_test_frames(0, 60'000)).chunks.size(), 3u);
    ASSERT_TRUE(save_session_as(three, folder.path() / "three_copy.nrvlog", {}, true, progress));
    done.clear();
    while (auto event = progress_events.try_recv()) done.push_back(event->done);
    EXPECT_EQ(done, (std::vector<std::uint64_t>{33, 66, 100}));

    const fs::path without_xcp = folder.path() / "without.nrvlog";
    ASSERT_TRUE(save_session_as(source, without_xcp, {}, false, progress));
    auto kept = frames;
    // Only frame 50 matches the bus, an id and the time of the interval at once. Frame 51 differs
    // in bus and frame 52 in time, so both stay and 39,999 frames remain.
    kept.erase(kept.begin() + 50);
    EXPECT_EQ(test::read_session_frames(without_xcp), kept);
    EXPECT_TRUE(read_log_session_manifest(without_xcp)->xcp_traffic.empty());
    EXPECT_EQ(read_log_session_manifest(without_xcp)->capture_dropped_frames.size(), 1u);
    EXPECT_FALSE(fs::exists(without_xcp / "post-logging-xcp.nrvbin"));

    EXPECT_EQ(save_session_as(source, without_xcp, {}, false, progress).error(),
              "Destination already exists: " + without_xcp.string());
    // A refused copy never touches a folder it did not create.
    EXPECT_EQ(test::read_session_frames(without_xcp), kept);
}

TEST(SessionCopy, AFailedCopyLeavesNoDestination) {
    ScratchFolder folder;
    const fs::path source = folder.path() / "src.nrvlog";
    const auto manifest = write_chunked_session(source, test::make_test_frames(0, 30'000));
    // The damage goes into the last listed chunk, so a copy that works in order has already
    // written the earlier ones, if there are any, when it fails.
    const fs::path last = source / "chunks" / manifest.chunks.back().file;
    auto bytes = test::read_bytes(last);
    // Offset 8 is the first byte after the 8-byte chunk magic, and so the first byte of the group
    // magic.
    bytes[8] = 'X';  // first group header
    test::write_bytes(last, bytes);
    const fs::path destination = folder.path() / "copy.nrvlog";
    auto [progress, events] = unbounded_channel<SessionCopyProgress>();
    EXPECT_EQ(save_session_as(source, destination, {}, true, progress).error(), "Invalid Narvo v2 group magic");
    EXPECT_FALSE(fs::exists(destination));

    // The text has 13 characters, and a missing field is reported at the closing brace, hence
    // column 13.
    test::write_text(source / "manifest.json", R"({"version":2})");
    EXPECT_EQ(save_session_as(source, destination, {}, true, progress).error(),
              "missing field `session_id` at line 1 column 13");
    EXPECT_FALSE(fs::exists(destination));
}

TEST(PostLoggingXcp, RecordsAreReadUpToAnIncompleteTail) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "post-logging-xcp.nrvbin";
    const auto frames = test::make_test_frames(0, 16);  // record lengths 24..88
    std::vector<std::uint8_t> good(kPostLoggingXcpMagic.begin(), kPostLoggingXcpMagic.end());
    for (const auto& f : frames) append_post_logging_xcp_record(good, f);
    // Puts a record with a chosen length behind the 16 valid ones: four length bytes, lowest
    // first, then 24 zero bytes.
    auto with_length = [&](std::uint32_t length) {
        auto bytes = good;
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        bytes.resize(bytes.size() + 24, 0);
        return bytes;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> bytes;  // none: no file
        std::size_t frames;
        std::optional<std::string> error;
    };
    // A missing file means no frames, but an existing one must begin with the whole magic, so the
    // empty file fails. A tail too short for its length field or its data is dropped without an
    // error: the cut record leaves 15 frames. Lengths 23 and 89, one step outside 24 to 88, fail
    // the whole read, and the 16 good records before them are not returned. For 89 only 24 bytes
    // follow, so the range check has to come before the test for a short tail.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, 0, std::nullopt},
        {"magic only", std::vector<std::uint8_t>(kPostLoggingXcpMagic.begin(), kPostLoggingXcpMagic.end()), 0, std::nullopt},
        {"empty file", std::vector<std::uint8_t>{}, 0, "failed to fill whole buffer"},
        {"wrong magic", std::vector<std::uint8_t>(8, 'x'), 0, "Invalid post-logging XCP data: @"},
        {"all records", good, 16, std::nullopt},
        {"cut last record", std::vector<std::uint8_t>(good.begin(), good.end() - 5), 15, std::nullopt},
        {"stray length bytes", [&] { auto b = good; b.push_back(1); b.push_back(2); return b; }(), 16, std::nullopt},
        {"length 23", with_length(23), 0, "Invalid post-logging XCP record length 23: @"},
        {"length 89", with_length(89), 0, "Invalid post-logging XCP record length 89: @"},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so that the missing-file case finds nothing.
        // Removing a file that does not exist is no error.
        fs::remove(file);
        if (c.bytes) test::write_bytes(file, *c.bytes);
        auto read = read_post_logging_xcp_frames(folder.path());
        std::optional<std::string> want = c.error;
        if (want && want->ends_with("@")) want = want->substr(0, want->size() - 1) + file.string();
        if (want) {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), *want) << c.name;
        } else {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            EXPECT_EQ(*read, std::vector<CanFrame>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(c.frames))) << c.name;
        }
    }
}

TEST(SessionManifest, ReaderTexts) {
    const std::string chunk = R"({"sequence":1,"file":"a","start_timestamp_us":1,"end_timestamp_us":2,"frame_count":3,"bytes":4})";
    // Shared by the texts that start as a full object, and their expected columns count its 67
    // characters plus the opening brace. Changing its length means working out those columns
    // again.
    const std::string head = R"("version":2,"session_id":"1","started_at_utc":"t","completed":true,)";
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // The column tells where the parser notices the fault. A missing field shows at the closing
    // brace: 68 + 17 + 16 + 11 + 1 = 113. A duplicate shows at the end of the second key: 68 + 18
    // + 11 = 97. A wrong type shows at the value, column 130 for the 7 in the chunk list. The
    // array form gives the fields by position, with null for the timeline origin.
    const std::vector<Case> cases = {
        {"{" + head + R"("recovered":false,"total_frames":3,"duration_us":2,"chunks":[)" + chunk + "]}", std::nullopt},
        {R"([2,"1","t",true,false,3,2,null,[[1,"a",1,2,3,4]]])", std::nullopt},
        {"{" + head + R"("total_frames":3,"duration_us":2,"chunks":[]})", "missing field `recovered` at line 1 column 113"},
        {"{" + head + R"("recovered":false,"recovered":false,"total_frames":3,"duration_us":2,"chunks":[]})",
         "duplicate field `recovered` at line 1 column 97"},
        {"{" + head + R"("recovered":false,"total_frames":3,"duration_us":2,"chunks":[{"sequence":1}]})",
         "missing field `file` at line 1 column 143"},
        {"{" + head + R"("recovered":false,"total_frames":3,"duration_us":2,"chunks":[7]})",
         "invalid type: integer `7`, expected struct LogChunkMetadata at line 1 column 130"},
        {"7", "invalid type: integer `7`, expected struct LogSessionManifest at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_log_session_manifest(c.text, "manifest.json");
        if (c.error) {
            ASSERT_FALSE(manifest) << c.text;
            EXPECT_EQ(manifest.error(), *c.error) << c.text;
        } else {
            ASSERT_TRUE(manifest) << c.text << ": " << manifest.error();
            EXPECT_FALSE(manifest->timeline_origin_us);
            EXPECT_TRUE(manifest->xcp_traffic.empty());
            EXPECT_EQ(manifest->chunks.at(0).bytes, 4u);
        }
    }
    // An XCP traffic interval may leave out its end (still open); one without its dto_id fails, naming it.
    const std::string traffic = "{" + head + R"("recovered":false,"total_frames":3,"duration_us":2,"chunks":[],"xcp_traffic":[)";
    const auto open = parse_log_session_manifest(traffic + R"({"session_id":"s","bus":2,"cro_id":1792,"dto_id":1800,"start_timestamp_us":5}]})", "manifest.json");
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->xcp_traffic, (std::vector<XcpTrafficInterval>{{"s", 2, 1792, 1800, 5, std::nullopt}}));
    const auto without = parse_log_session_manifest(traffic + R"({"session_id":"s","bus":2,"cro_id":1792,"start_timestamp_us":5}]})", "manifest.json");
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().starts_with("missing field `dto_id` at line 1")) << without.error();
    ScratchFolder folder;
    LogSessionManifest manifest;
    manifest.version = 3;
    // The write accepts version 3, and only reading it back is refused. No manifest.json.tmp may
    // remain once the write has succeeded.
    ASSERT_TRUE(write_log_session_manifest(folder.path(), manifest));
    EXPECT_FALSE(fs::exists(folder.path() / "manifest.json.tmp"));
    EXPECT_EQ(read_log_session_manifest(folder.path()).error(), "Unsupported .nrvlog manifest version 3");
    const std::string text = log_session_manifest_to_json(manifest);
    // The text is indented by two spaces and ends at the closing brace with no newline after it.
    // Empty lists are written as such, not left out.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 3,\n  \"session_id\": \"\","));
    EXPECT_TRUE(text.ends_with("\"chunks\": [],\n  \"xcp_traffic\": [],\n  \"capture_dropped_frames\": []\n}"));
}

// The frames a recording lacks are named in its manifest under a key of their
// own; manifests stored before it read as lacking nothing, and a key this
// reader does not know (one a later version adds) is passed over.
TEST(SessionManifest, DroppedFramesTravelAndUnknownKeysArePassedOver) {
    const std::string head = R"({"version":2,"session_id":"1","started_at_utc":"t","completed":true,"recovered":false,)"
                             R"("total_frames":3,"duration_us":2,"chunks":[])";
    // The bus is an unsigned 32-bit number in memory, while the texts below give it as signed, so
    // -1 has to be read as 0xFFFFFFFF.
    const std::vector<DroppedInputFrames> dropped = {{1, "Simulator Ch 1", 1'234}, {0xFFFFFFFFu, "Kvaser Ch 2", 5}};
    struct Case {
        std::string name;
        std::string text;
        std::vector<DroppedInputFrames> dropped;
    };
    // head stops after the chunks without its closing brace, so each object case adds its own keys
    // and closes it. The unknown written_by holds an object with a list inside, which the parser
    // has to skip as a whole to reach capture_dropped_frames behind it. In the array form, fields
    // missing at the end read as empty.
    const std::vector<Case> cases = {
        {"stored before the key", head + "}", {}},
        {"stored before the key, array form", R"([2,"1","t",true,false,3,2,null,[]])", {}},
        {"with drops", head + R"(,"capture_dropped_frames":[{"bus":1,"input":"Simulator Ch 1","frames":1234},)"
                              R"({"bus":-1,"input":"Kvaser Ch 2","frames":5}]})",
         dropped},
        {"with drops, array form", R"([2,"1","t",true,false,3,2,null,[],[],[[1,"Simulator Ch 1",1234],[-1,"Kvaser Ch 2",5]]])",
         dropped},
        {"keys of a later version", head + R"(,"written_by":{"name":"x","parts":[1,2]},"capture_dropped_frames":[],"zz":7})", {}},
    };
    for (const auto& c : cases) {
        auto manifest = parse_log_session_manifest(c.text, "manifest.json");
        ASSERT_TRUE(manifest) << c.name << ": " << manifest.error();
        EXPECT_EQ(manifest->capture_dropped_frames, c.dropped) << c.name;
        EXPECT_EQ(manifest->total_frames, 3u) << c.name;
    }
    LogSessionManifest manifest;
    manifest.capture_dropped_frames = dropped;
    ScratchFolder folder;
    ASSERT_TRUE(write_log_session_manifest(folder.path(), manifest));
    auto read = read_log_session_manifest(folder.path());
    ASSERT_TRUE(read) << read.error();
    // Compares the whole manifests, not only the dropped frames. The version is left at its
    // default here, so that default has to be one the reader accepts.
    EXPECT_EQ(*read, manifest);
}

}  // namespace
}  // namespace narvo
