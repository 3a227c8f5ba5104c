#pragma once

#include "can/frame.hpp"
#include "logfile/frame_record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace narvo {

// Saturating counts of one read. `skipped` counts every object that was not
// delivered because it could not be read: undecodable frame objects,
// containers that could not be read (`damaged_containers`) and objects cut
// short (`cut_objects`: an object whose bytes ran past a container that could
// not be read, or past the end of the file). `unread_bytes` is the part of the
// container the file ends inside that the file does not hold (0 when the file
// ends between objects).
struct BlfReadCounters {
    std::uint64_t skipped = 0;
    std::uint64_t frames = 0;
    std::uint64_t damaged_containers = 0;
    std::uint64_t cut_objects = 0;
    std::uint64_t unread_bytes = 0;
};

// What the user is told about a read: "Log file ends inside a compressed
// container: {} bytes unread" for a file cut inside a container, and a count
// of the objects skipped. Empty for a sound file.
std::vector<std::string> blf_read_warnings(const BlfReadCounters& counters);

// Where decoded frames go. A sink without a consumer keeps one list for the
// whole file; a sink with a consumer hands its list over every time it holds
// `kBatchFrames` frames and starts a new one, taken from `next_buffer` when
// given (emptied, and made room for a whole batch when it has less).
class BlfFrameSink {
public:
    static constexpr std::size_t kBatchFrames = 65'536;
    using BatchConsumer = std::function<void(std::vector<CanFrame>&&)>;
    using BufferSource = std::function<std::vector<CanFrame>()>;

    BlfFrameSink() = default;
    explicit BlfFrameSink(BatchConsumer consumer, BufferSource next_buffer = {});

    // Appends the frame of a decoded record.
    void push(const LogFrameRecord& record);
    // The frames not yet handed over (the whole file for a sink without a consumer).
    [[nodiscard]] std::vector<CanFrame> take_frames();
    // Hands the frames not yet handed over to the consumer (when there is one).
    void hand_over_rest();

private:
    [[nodiscard]] std::vector<CanFrame> empty_batch() const;

    BatchConsumer consumer_;
    BufferSource next_buffer_;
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
// into the inner stream; the unconsumed tail stays at the buffer's start. An
// object left incomplete in the inner stream when a container cannot be read
// has lost its continuation: it is dropped and counted as cut. With `at_end`
// set (no more bytes will come), a container that runs past the end is
// inflated as far as its bytes go and the rest counted as unread; any other
// object that runs past the end is counted as cut and the search goes on
// behind its signature.
void read_blf_objects(std::vector<std::uint8_t>& outer, BlfReadContext& context, bool at_end = false);
// Consumes every complete object of the inflated stream; containers in it are
// ignored. With `at_end` set an object that runs past the end is counted as
// cut and the search goes on behind its signature.
void walk_blf_objects(std::vector<std::uint8_t>& inner, BlfReadCounters& counters, BlfFrameSink& sink,
                      bool at_end = false);
// Decodes one object (its whole object size) into the sink; unknown types are passed over.
void dispatch_blf_object(std::uint32_t object_type, std::span<const std::uint8_t> object, BlfReadCounters& counters,
                         BlfFrameSink& sink);

// The contents of a LOG_CONTAINER object (stored or zlib), or why it cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> inflate_blf_container(std::span<const std::uint8_t> object);

// Frame objects (their whole object size) into a fresh record; false when the
// object is too short for its type. Timestamps are rounded to the nearest
// microsecond; a remote frame keeps its length code as dlc and no data.
bool decode_blf_can_message(std::span<const std::uint8_t> object, LogFrameRecord& record);
bool decode_blf_can_fd_message(std::span<const std::uint8_t> object, LogFrameRecord& record);
bool decode_blf_can_fd_message64(std::span<const std::uint8_t> object, LogFrameRecord& record);
// Error objects: CAN_ERROR (type 2), CAN_ERROR_EXT (73), CAN_FD_ERROR_64 (104).
bool decode_blf_can_error(std::span<const std::uint8_t> object, LogFrameRecord& record);
bool decode_blf_can_error_ext(std::span<const std::uint8_t> object, LogFrameRecord& record);
bool decode_blf_can_fd_error64(std::span<const std::uint8_t> object, LogFrameRecord& record);

// Reads a whole BLF file through the context in pieces of at most 1 MiB; the
// frames left in the sink at the end are handed to its consumer, if any. Fails
// only when the file cannot be opened or read ("Cannot read {path}: {reason}")
// or is not a regular file (a FIFO or a device is refused, never waited on).
// `keep_reading`, when given, is asked after each piece with the bytes read
// so far; false ends the read there (a success: the caller knows why).
std::expected<void, std::string> read_blf_file(const std::filesystem::path& path, BlfReadContext& context,
                                               const std::function<bool(std::uint64_t bytes_read)>& keep_reading = {});

}  // namespace narvo
