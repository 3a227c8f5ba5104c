#include "support/held_recording.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "session/writer.hpp"
#include "views/log_monitor/disk_log.hpp"

namespace narvo::test {

LogSessionManifest write_chunked_session(const std::filesystem::path& session, std::span<const CanFrame> frames) {
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(session, settings, 0);
    if (!writer) {
        ADD_FAILURE() << session << ": " << writer.error();
        return {};
    }
    EXPECT_TRUE(writer->send_frames(std::vector<CanFrame>(frames.begin(), frames.end())).has_value());
    auto manifest = writer->finish();
    if (!manifest) {
        ADD_FAILURE() << session << ": " << manifest.error();
        return {};
    }
    EXPECT_GT(manifest->chunks.size(), 1u) << session << " holds one chunk";
    return std::move(*manifest);
}

void hold_as_after_measurement(AnalyzerApp& app, const std::filesystem::path& session, const LogSessionManifest& manifest,
                               std::span<const CanFrame> tail) {
    DiskLog log{session, manifest, {}, false, manifest.total_frames - tail.size(), tail.size()};
    for (std::uint64_t first = 0; const auto& chunk : manifest.chunks) {
        log.chunk_first_index.push_back(first);
        first += chunk.frame_count;
    }
    app.disk_log.log = std::move(log);
    app.measurement->store().session_frame_count = manifest.total_frames;
    app.measurement->store().frame_list.append(tail);
}

}  // namespace narvo::test
