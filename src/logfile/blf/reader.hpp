#pragma once

#include "can/frame.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace narvo {

// One decoded BLF frame object.
struct BlfFrameRecord {
    std::array<std::uint8_t, 64> data{};
    std::uint8_t length = 0;
    std::uint64_t timestamp_us = 0;
    std::uint16_t channel = 0;
    std::uint32_t id = 0;
    bool is_extended = false;
    bool is_rx = true;
    bool is_error = false;
    bool is_fd = false;
    bool is_brs = false;
    bool is_esi = false;
    bool is_remote = false;
};

// Saturating counts of one read: undecodable frame objects and unreadable
// containers (skipped), and frames delivered.
struct BlfReadCounters {
    std::uint64_t skipped = 0;
    std::uint64_t frames = 0;
};

// Where decoded frames go. A sink without a consumer keeps one list for the
// whole file; a sink with a consumer hands its list over every time it holds
// `kBatchFrames` frames and starts a new one.
class BlfFrameSink {
public:
    static constexpr std::size_t kBatchFrames = 65'536;
    using BatchConsumer = std::function<void(std::vector<CanFrame>&&)>;

    BlfFrameSink() = default;
    explicit BlfFrameSink(BatchConsumer consumer);

    void push(CanFrame&& frame);
    // The frames not yet handed over (the whole file for a sink without a consumer).
    [[nodiscard]] std::vector<CanFrame> take_frames();
    // Hands the frames not yet handed over to the consumer (when there is one).
    void hand_over_rest();

private:
    BatchConsumer consumer_;
    std::vector<CanFrame> frames_;
};

// State of one read of one file: the inflated container contents not yet
// consumed, the counters and the sink. The raw file bytes not yet consumed
// (the outer buffer) belong to the caller.
struct BlfReadContext {
    std::vector<std::uint8_t> inner;
    BlfReadCounters counters;
    BlfFrameSink sink;
};

// Consumes every complete object of the raw byte stream, inflating containers
// into the inner stream; the unconsumed tail stays at the buffer's start. With
// `at_end` set (no more bytes will come) an object whose size runs past the end
// is taken for noise and the search goes on behind its signature.
void read_blf_objects(std::vector<std::uint8_t>& outer, BlfReadContext& context, bool at_end = false);
// Consumes every complete object of the inflated stream; containers in it are ignored.
void walk_blf_objects(std::vector<std::uint8_t>& inner, BlfReadCounters& counters, BlfFrameSink& sink,
                      bool at_end = false);
// Decodes one object (its whole object size) into the sink; unknown types are passed over.
void dispatch_blf_object(std::uint32_t object_type, std::span<const std::uint8_t> object, BlfReadCounters& counters,
                         BlfFrameSink& sink);

// The contents of a LOG_CONTAINER object (stored or zlib), or why it cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> inflate_blf_container(std::span<const std::uint8_t> object);

std::optional<BlfFrameRecord> decode_blf_can_message(std::span<const std::uint8_t> object);
std::optional<BlfFrameRecord> decode_blf_can_fd_message(std::span<const std::uint8_t> object);
std::optional<BlfFrameRecord> decode_blf_can_fd_message64(std::span<const std::uint8_t> object);
std::optional<BlfFrameRecord> decode_blf_can_error_ext(std::span<const std::uint8_t> object);

CanFrame blf_record_to_frame(const BlfFrameRecord& record);

// Reads a whole BLF file through the context in pieces of at most 1 MiB; the
// frames left in the sink at the end are handed to its consumer, if any. Fails
// only when the file cannot be opened or read (the I/O error's text).
std::expected<void, std::string> read_blf_file(const std::filesystem::path& path, BlfReadContext& context);

}  // namespace narvo
