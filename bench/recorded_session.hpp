#pragma once

// A recorded session folder of classic frames cycling through a given number
// of distinct extended identifiers, written once and removed with its owner:
// the window's loads and Log Monitor pages of sessions with few and with very
// many messages.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "session/writer.hpp"

namespace narvo::bench {

// The frames of a benchmark session: 10,000,000, or the count NARVO_BENCH_SESSION_FRAMES names (for quick runs).
inline std::uint64_t session_frame_count() {
    const char* text = std::getenv("NARVO_BENCH_SESSION_FRAMES");
    const std::uint64_t count = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return count > 0 ? count : std::uint64_t{10'000'000};
}

// Frame i is 50 us after frame i - 1; its identifier steps through `ids` values.
class RecordedSession {
public:
    RecordedSession(std::uint32_t ids, std::uint64_t frames)
        : path_(std::filesystem::temp_directory_path() /
                (std::to_string(::getpid()) + "-narvo-bench-ids-" + std::to_string(ids) + ".nrvlog")) {
        LogStorageSettings settings;
        settings.chunk_size_mb = 64;
        auto writer = LogSessionWriter::start(path_, settings, 0);
        if (!writer) throw std::runtime_error(writer.error());
        for (std::uint64_t first = 0; first < frames; first += 65'536) {
            std::vector<CanFrame> batch;
            batch.reserve(65'536);
            for (std::uint64_t i = first; i < std::min(frames, first + 65'536); ++i) {
                const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20,
                                              static_cast<std::uint8_t>(i >> 4), 0, 0xFF, static_cast<std::uint8_t>(i % 13)};
                // Extended identifiers make room for 350,000 distinct ones.
                auto frame = new_can_frame(0x10000 + static_cast<std::uint32_t>((i * 7919) % ids), data, 1);
                frame.timestamp_us = i * 50;
                batch.push_back(std::move(frame));
            }
            if (auto sent = writer->send_frames(std::move(batch)); !sent) throw std::runtime_error(sent.error());
        }
        if (auto manifest = writer->finish(); !manifest) throw std::runtime_error(manifest.error());
    }
    ~RecordedSession() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RecordedSession(const RecordedSession&) = delete;
    RecordedSession& operator=(const RecordedSession&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace narvo::bench
