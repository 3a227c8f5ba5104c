/*
 * Turns CAN frames into a BLF file as a stream. A frame becomes one object appended to a memory
 * buffer; the buffer is cut into fixed-size slices, which are copied, deflated and written as
 * containers. Deflating runs on worker threads, but file writes stay on the calling thread, and a
 * queue in submission order decides what is written next. The calls go `begin`, then `write_frame`
 * per frame, then `finish`: `begin` reserves the file header with zeros and `finish` overwrites it
 * once the totals are known. `write_blf_frames` runs that whole sequence for a list of frames.
 */
#include "logfile/blf/writer.hpp"

#include "logfile/blf/format.hpp"
#include "logfile/frame_record.hpp"
#include "logfile/local_time.hpp"
#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "can/fd_length.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <cstring>
#include <limits>
#include <zlib.h>

namespace narvo {

namespace {

// The put helpers copy with memcpy because the target offsets need not be aligned for the type.
// Bytes go out in host order, so the fields are little-endian on a little-endian host.
void put_u16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
void put_u32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
void put_u64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); }

// The 16-byte base header opening every object.
void write_blf_object_header(std::uint8_t* at, std::uint16_t header_size, std::uint32_t object_size,
                             std::uint32_t object_type) {
    std::memcpy(at, "LOBJ", 4);
    put_u16(at + 4, header_size);
    put_u16(at + 6, 1);
    put_u32(at + 8, object_size);
    put_u32(at + 12, object_type);
}

// The 32-byte header of a frame object: base header, flags 2 (nanoseconds), client 0, version 0, timestamp.
void write_blf_object(std::uint8_t* at, std::uint32_t object_size, std::uint32_t object_type, std::uint64_t timestamp_us) {
    write_blf_object_header(at, blf::kFrameHeaderSize, object_size, object_type);
    put_u32(at + 16, 2);
    put_u16(at + 20, 0);
    put_u16(at + 22, 0);
    // Saturates instead of wrapping: timestamps above 18,446,744,073,709,551 us would overflow
    // when multiplied by 1000 and are pinned to the largest 64-bit value.
    const std::uint64_t nanoseconds = timestamp_us > std::numeric_limits<std::uint64_t>::max() / 1000
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : timestamp_us * 1000;
    put_u64(at + 24, nanoseconds);
}

// The 16 SYSTEMTIME bytes of a local date and time.
void blf_systemtime(std::uint8_t* at, const LocalDateTime& time) {
    // The field is an unsigned 16-bit number: years below 1 become 0 and years above 65535 become
    // 65535, so the cast never wraps.
    const std::uint16_t year = time.year < 1 ? 0 : static_cast<std::uint16_t>(std::min<std::int64_t>(time.year, 65535));
    const std::uint16_t fields[8] = {year,
                                     static_cast<std::uint16_t>(time.month),
                                     static_cast<std::uint16_t>(time.weekday),
                                     static_cast<std::uint16_t>(time.day),
                                     static_cast<std::uint16_t>(time.hour),
                                     static_cast<std::uint16_t>(time.minute),
                                     static_cast<std::uint16_t>(time.second),
                                     static_cast<std::uint16_t>(time.millisecond)};
    for (int i = 0; i < 8; ++i) put_u16(at + 2 * i, fields[i]);
}

// Keeps the low 16 bits of the bus number when `stored_bus` gives a value above zero; any other
// bus is written as channel 0.
std::uint16_t blf_channel(BusNumber bus) {
    return stored_bus(bus) > 0 ? static_cast<std::uint16_t>(bus & 0xFFFF) : 0;
}

// The code fields of an error object, as `apply_can_error_code` reads them
// back: an SJA1000 capture for a bit, form, stuff or other error with its
// position, a CAN-core code for an error of known direction, else none.
struct BlfErrorCode {
    std::uint32_t flags = 0;
    std::uint8_t ecc = 0;
    std::uint16_t flags_ext = 0;
};

// Chooses the richest form the frame supports. The SJA1000 form needs a position and a known
// direction; without a position, a kind from the second range falls through to the CAN-core form,
// which carries kind and direction only. With the direction unknown the result is all zeros.
BlfErrorCode blf_error_code(const CanFrame& frame) {
    const auto kind = static_cast<FrameErrorKind>(frame.error_kind);
    const bool sja_kind = kind >= FrameErrorKind::BitError && kind <= FrameErrorKind::OtherError;
    if (sja_kind && frame.error_position && frame.direction_known) {
        // Kind goes into the top two bits, direction into bit 5, position into the low five. An
        // `error_kind` of 2 in this range, received, at position 0x0A gives 1 << 6 | 0x20 | 0x0A =
        // 0x6A.
        const auto type = static_cast<std::uint8_t>(frame.error_kind - 1);
        return {kErrorCodeIsSja1000,
                static_cast<std::uint8_t>(type << 6 | (frame.is_rx ? 0x20 : 0) | (*frame.error_position & 0x1F)), 0};
    }
    if (frame.direction_known && kind >= FrameErrorKind::BitError && kind <= FrameErrorKind::AckError) {
        // The direction bit has the opposite sense here: bit 12 is set for a transmitted frame,
        // while 0x20 above is set for a received one. An `error_kind` of 3 on a transmitted frame
        // gives 2 << 6 | 0x1000 = 0x1080.
        const auto code = static_cast<std::uint16_t>(frame.error_kind - 1);
        return {kErrorCodeIsCanCore, 0, static_cast<std::uint16_t>(code << 6 | (frame.is_rx ? 0 : 1U << 12))};
    }
    return {};
}

// A classic error frame as CAN_ERROR_EXT: channel, length 0, code fields,
// data length code, identifier and up to 8 data bytes.
void write_can_error_ext_body(std::uint8_t* body, const CanFrame& frame) {
    // Only non-zero fields need writing, here and in the FD variant: `add_object` has already
    // cleared the body, so skipped offsets and unused data bytes read as 0.
    const auto code = blf_error_code(frame);
    const auto data = frame.data().first(std::min<std::size_t>(frame.data().size(), 8));
    put_u16(body, blf_channel(frame.bus));
    put_u32(body + 4, code.flags);
    body[8] = code.ecc;
    body[10] = static_cast<std::uint8_t>(data.size());
    // The identifier is cut to 29 bits so that it cannot touch bit 31, which marks an extended
    // one: extended 0x123 is stored as 0x80000123.
    put_u32(body + 16, (frame.id & 0x1FFFFFFF) | (frame.is_extended ? 0x80000000U : 0));
    put_u16(body + 20, code.flags_ext);
    std::memcpy(body + 24, data.data(), data.size());
}

// A CAN FD error frame as CAN_FD_ERROR_64: channel, length code, valid data
// bytes, code fields, FD flags, identifier, then up to 64 data bytes at 44.
void write_can_fd_error64_body(std::uint8_t* body, const CanFrame& frame) {
    const auto code = blf_error_code(frame);
    const auto data = frame.data().first(std::min<std::size_t>(frame.data().size(), 64));
    body[0] = static_cast<std::uint8_t>(blf_channel(frame.bus) & 0xFF);
    // The length code and the byte count beside it both come from the bytes held, not from
    // `frame.dlc`, so they describe what is copied at offset 44.
    body[1] = can_fd_code_for_length(data.size());
    body[2] = static_cast<std::uint8_t>(data.size());
    body[3] = code.ecc;
    put_u16(body + 4, static_cast<std::uint16_t>(code.flags));
    put_u16(body + 6, code.flags_ext);
    // Bit 7 follows `is_fd` itself. It stays clear for a frame that was given this object type
    // only because its length is 9 or more.
    put_u16(body + 8, static_cast<std::uint16_t>((frame.is_esi ? 1U << 5 : 0) | (frame.is_brs ? 1U << 6 : 0) |
                                                 (frame.is_fd ? 1U << 7 : 0)));
    put_u32(body + 12, (frame.id & 0x1FFFFFFF) | (frame.is_extended ? 0x80000000U : 0));
    std::memcpy(body + 44, data.data(), data.size());
}

// Deflates one container's objects at level 1 into a zlib stream.
class ContainerDeflater {
public:
    // One zlib state serves all containers of its owner: it is set up once here and reset before
    // each use, which avoids allocating it again per container. A failed setup is remembered in
    // `ready_` and makes `compress` return false.
    ContainerDeflater() { ready_ = deflateInit(&stream_, 1) == Z_OK; }
    ~ContainerDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    ContainerDeflater(const ContainerDeflater&) = delete;
    ContainerDeflater& operator=(const ContainerDeflater&) = delete;

    bool compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return false;
        // `deflateBound` gives room for the worst case, so a single `Z_FINISH` call must reach the
        // end of the stream and anything else counts as failure. The buffer is cut to the bytes
        // really produced afterwards.
        output.resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<uInt>(output.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
        output.resize(stream_.total_out);
        return true;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// One slice on its way to the file. A worker uses `input` and `output` without the lock while
// `done` is false; the writer reads them only after seeing `done` under the mutex. `input` is kept
// after deflating because its size goes into the container header.
struct ContainerJob {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    bool done = false;
    bool compressed = false;
};

constexpr std::size_t kDeflateThreads = 2;
// Bounds memory: once more than four containers are unwritten, the writer waits for the oldest
// before it accepts more frames.
constexpr std::size_t kContainersInFlight = 2 * kDeflateThreads;

}  // namespace

// Containers are deflated on worker threads while the writer goes on
// building the next ones; they are written to the file strictly in order, by
// the writer's own thread. Without workers (none could be started) a
// container is deflated at once.
struct BlfWriter::Compressor {
    // Guards both queues, `stopping`, and the `done` and `compressed` flags of queued jobs
    // whenever workers are running.
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable job_done;
    std::deque<std::shared_ptr<ContainerJob>> waiting;   // not yet taken by a worker
    std::deque<std::shared_ptr<ContainerJob>> unwritten;  // submitted, in file order
    bool stopping = false;
    std::vector<std::thread> workers;
    // Used only when `workers` is empty; each worker has a deflater of its own, since a zlib
    // stream cannot be shared by concurrent calls.
    ContainerDeflater inline_deflater;

    // Starting stops at the first thread that fails, and the writer goes on with those it has. The
    // threads capture `this`, so the object must keep its address for as long as they run.
    Compressor() {
        for (std::size_t i = 0; i < kDeflateThreads; ++i) {
            auto worker = start_thread("a BLF compression worker", [this] { run_worker(); });
            if (!worker) break;
            workers.push_back(std::move(*worker));
        }
    }
    ~Compressor() {
        {
            // Setting the flag under the mutex keeps a worker from checking the condition, missing
            // the notification and then sleeping forever, which would hang the join.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        work_ready.notify_all();
        for (auto& worker : workers) worker.join();
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void run_worker() {
        ContainerDeflater deflater;
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || !waiting.empty(); });
            // Stopping wins over queued work: a worker finishes the job in hand, but jobs still in
            // `waiting` are dropped. `finish` therefore drains the queue before the writer is
            // destroyed.
            if (stopping) return;
            auto job = std::move(waiting.front());
            waiting.pop_front();
            // The lock is released just for the deflating, so the workers can run in parallel and
            // the writer can keep submitting.
            lock.unlock();
            const bool compressed = deflater.compress(job->input, job->output);
            lock.lock();
            job->compressed = compressed;
            job->done = true;
            job_done.notify_all();
        }
    }

    void submit(std::span<const std::uint8_t> slice) {
        auto job = std::make_shared<ContainerJob>();
        // The slice is copied because it points into the writer's buffer, which is shifted and
        // appended to while a worker may still be reading.
        job->input.assign(slice.begin(), slice.end());
        if (workers.empty()) {
            job->compressed = inline_deflater.compress(job->input, job->output);
            job->done = true;
            unwritten.push_back(std::move(job));
            return;
        }
        {
            std::lock_guard lock(mutex);
            // The same job enters both queues under one lock: `waiting` hands it to a worker,
            // `unwritten` fixes its place in the file.
            waiting.push_back(job);
            unwritten.push_back(std::move(job));
        }
        work_ready.notify_one();
    }

    std::size_t in_flight() {
        std::lock_guard lock(mutex);
        return unwritten.size();
    }

    // The oldest container, once deflated.
    std::shared_ptr<ContainerJob> take_oldest() {
        std::unique_lock lock(mutex);
        // Needs at least one unwritten job, as `front` on an empty deque is undefined; callers
        // check `in_flight` first. If the second container is done before the first, it stays
        // queued until the first has been taken. Only this function removes from `unwritten`, so
        // the front cannot change during the wait.
        job_done.wait(lock, [&] { return unwritten.front()->done; });
        auto job = std::move(unwritten.front());
        unwritten.pop_front();
        return job;
    }

    // Writes the oldest container: its LOG_CONTAINER header, the deflated
    // bytes and the padding to four bytes.
    std::expected<void, std::string> write_oldest(LogOutputFile& output) {
        const auto job = take_oldest();
        if (!job->compressed) return std::unexpected(std::string("Failed to compress a BLF container."));
        const auto& compressed = job->output;
        std::uint8_t header[32] = {};
        // The object size covers the 32 header bytes and the deflated data: 1000 deflated bytes
        // give 1032. The size before deflating goes separately to offset 24.
        write_blf_object_header(header, blf::kBaseHeaderSize, static_cast<std::uint32_t>(32 + compressed.size()), blf::kLogContainer);
        put_u16(header + 16, 2);
        put_u32(header + 24, static_cast<std::uint32_t>(job->input.size()));
        if (auto written = output.write(std::span(header)); !written) return written;
        if (auto written = output.write(std::span(compressed)); !written) return written;
        const std::uint8_t padding[4] = {};
        return output.write(std::span(padding, compressed.size() % 4));
    }
};

std::expected<BlfWriter, std::string> BlfWriter::begin(const std::filesystem::path& path, ExistingTarget existing,
                                                       std::optional<LocalDateTime> start) {
    auto output = LogOutputFile::create(path, existing);
    if (!output) return std::unexpected(output.error());
    BlfWriter writer(std::move(*output), start ? *start : local_date_time_now().value_or(LocalDateTime{}));
    // Reserves the space of the file header, so that containers start behind it and `finish` can
    // fill it in without moving anything.
    const std::uint8_t placeholder[blf::kFileHeaderSize] = {};
    if (auto written = writer.output_.write(std::span(placeholder)); !written) return std::unexpected(written.error());
    return writer;
}

BlfWriter::BlfWriter(LogOutputFile output, LocalDateTime start)
    : output_(std::move(output)),
      start_time_(start),
      compressor_(std::make_unique<Compressor>()) {
    // Reserves more than one slice because the object that crosses a slice boundary is appended
    // whole before the slice is cut off.
    container_.reserve(kContainerSlice + 256);
}

// Defaulted here because `Compressor` is a complete type only in this file. A move passes on the
// pointer alone, so the worker threads keep a valid `this`.
BlfWriter::BlfWriter(BlfWriter&&) noexcept = default;
BlfWriter& BlfWriter::operator=(BlfWriter&&) noexcept = default;
BlfWriter::~BlfWriter() = default;

// Appends a cleared object with its header and returns the start of its body. `size` must be at
// least `kFrameHeaderSize`, or the subtraction below wraps. The pointer lasts only until the
// buffer next grows or is shifted, so the body must be filled before `object_added` is called.
std::uint8_t* BlfWriter::add_object(std::uint32_t size, std::uint32_t type, std::uint64_t timestamp_us) {
    const std::size_t at = container_.size();
    container_.resize(at + size);
    std::uint8_t* object = container_.data() + at;
    std::memset(object + blf::kFrameHeaderSize, 0, size - blf::kFrameHeaderSize);
    write_blf_object(object, size, type, timestamp_us);
    return object + blf::kFrameHeaderSize;
}

std::expected<void, std::string> BlfWriter::write_frame(const CanFrame& frame) {
    const auto data = frame.data();
    // A data length of 9 or more needs a CAN FD object, even when the payload is
    // held inline (a remote frame's data length is its DLC).
    const bool fd = frame.is_fd || frame.dlc >= 9 || data.size() >= 9;
    if (frame.is_error) {
        const std::uint32_t size = fd ? blf::kCanFdError64Size : blf::kCanErrorExtSize;
        std::uint8_t* body = add_object(size, fd ? blf::kCanFdError64 : blf::kCanErrorExt, frame.timestamp_us);
        if (fd) write_can_fd_error64_body(body, frame);
        else write_can_error_ext_body(body, frame);
        return object_added(size, frame.timestamp_us);
    }
    const std::uint32_t size = fd ? blf::kCanFdMessageSize : blf::kCanMessageSize;
    std::uint8_t* body = add_object(size, fd ? blf::kCanFdMessage : blf::kCanMessage, frame.timestamp_us);
    put_u16(body, blf_channel(frame.bus));
    body[2] = static_cast<std::uint8_t>((frame.is_rx ? 0 : 0x01) | (frame.is_remote ? 0x80 : 0));
    put_u32(body + 4, (frame.id & 0x1FFFFFFF) | (frame.is_extended ? 0x80000000U : 0));
    if (fd) {
        // The length code of the owned payload, else of the data length byte; never a byte above 15.
        body[3] = can_fd_code_for_length(frame.payload.is_owned() ? data.size() : frame.dlc);
        // Bit 0 is set for every frame in this branch, including one without `is_fd` that came
        // here because of its length.
        body[13] = static_cast<std::uint8_t>(0x01 | (frame.is_brs ? 0x02 : 0) | (frame.is_esi ? 0x04 : 0));
        body[14] = static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 64));
        std::memcpy(body + 20, data.data(), std::min<std::size_t>(data.size(), 64));
    } else {
        // Fits without a cap: a `dlc` of 9 or more has already gone to the FD branch. A remote
        // frame keeps its `dlc` while its eight data bytes stay 0.
        body[3] = frame.dlc;
        if (!frame.is_remote) std::memcpy(body + 8, data.data(), std::min<std::size_t>(data.size(), 8));
    }
    return object_added(size, frame.timestamp_us);
}

// Must follow each filled object: it updates the totals for the file header and passes on full
// slices.
std::expected<void, std::string> BlfWriter::object_added(std::uint32_t size, std::uint64_t timestamp_us) {
    uncompressed_total_ = saturating_add(uncompressed_total_, size);
    saturating_increment(object_count_);
    // The maximum is kept rather than the latest value, so frames out of time order do not move
    // the end time back.
    last_timestamp_us_ = std::max(last_timestamp_us_, timestamp_us);

    // Slices are cut by byte count, not at object boundaries, so an object may begin in one
    // container and end in the next; a reader has to join the contents. What is left over becomes
    // the start of the next slice.
    while (container_.size() - container_start_ >= kContainerSlice) {
        const auto slice = std::span(container_).subspan(container_start_, kContainerSlice);
        container_start_ += kContainerSlice;
        if (auto flushed = flush_container(slice); !flushed) return flushed;
    }
    if (container_start_ > 0) {
        // Done once after the loop, so the tail moves to the front a single time however many
        // slices were cut.
        container_.erase(container_.begin(), container_.begin() + static_cast<std::ptrdiff_t>(container_start_));
        container_start_ = 0;
    }
    return {};
}

std::expected<void, std::string> BlfWriter::flush_container(std::span<const std::uint8_t> slice) {
    compressor_->submit(slice);
    // The uncompressed total also counts 32 header bytes per container, on top of the object bytes
    // added in `object_added`.
    uncompressed_total_ = saturating_add(uncompressed_total_, 32);
    // A fifth container raises the count to 5, so the oldest is awaited and written, leaving 4. An
    // error returned here can therefore belong to an earlier slice than the one just submitted.
    while (compressor_->in_flight() > kContainersInFlight) {
        if (auto written = compressor_->write_oldest(output_); !written) return written;
    }
    return {};
}

std::expected<void, std::string> BlfWriter::finish() && {
    // The remainder is shorter than a full slice; with nothing left over, no empty container is
    // written.
    if (container_.size() > container_start_) {
        if (auto flushed = flush_container(std::span(container_).subspan(container_start_)); !flushed) return flushed;
    }
    while (compressor_->in_flight() > 0) {
        if (auto written = compressor_->write_oldest(output_); !written) return written;
    }
    // Taken only after all containers are written, so it is the final size: the header below
    // replaces the same number of reserved bytes.
    const auto file_size = output_.size();
    if (!file_size) return std::unexpected(file_size.error());

    std::uint8_t header[blf::kFileHeaderSize] = {};
    std::memcpy(header, "LOGG", 4);
    put_u32(header + 4, blf::kFileHeaderSize);
    const std::uint8_t versions[8] = {5, 1, 0, 0, 2, 6, 8, 1};
    std::memcpy(header + 8, versions, 8);
    put_u64(header + 16, *file_size);
    put_u64(header + 24, uncompressed_total_);
    put_u32(header + 32, object_count_);
    put_u32(header + 36, 0);
    blf_systemtime(header + 40, start_time_);
    // A last object time beyond what the calendar can hold is written as the measurement start.
    LocalDateTime last = start_time_;
    // 60,000 years of 366 days in microseconds, about 1.9e18. That is below the signed 64-bit
    // limit of about 9.2e18, so the cast below keeps its value.
    constexpr std::uint64_t kLargestOffsetUs = 1'000'000ULL * 86'400 * 366 * 60'000;
    if (last_timestamp_us_ <= kLargestOffsetUs) {
        // Microsecond arithmetic: offsets of centuries do not overflow.
        last = local_date_time_after(start_time_, std::chrono::microseconds(static_cast<std::int64_t>(last_timestamp_us_)));
    }
    blf_systemtime(header + 56, last);
    // The real header goes in last, and an error in any earlier step returns before `commit` is
    // reached.
    if (auto written = output_.write_at(0, std::span(header)); !written) return written;
    return output_.commit();
}

std::expected<void, std::string> write_blf_frames(const std::filesystem::path& path, std::span<const CanFrame> frames,
                                                  std::optional<LocalDateTime> start) {
    auto writer = BlfWriter::begin(path, ExistingTarget::Replace, start);
    if (!writer) return std::unexpected(writer.error());
    for (const auto& frame : frames) {
        // The first error ends the export without `finish`; destroying the writer then stops and
        // joins its workers.
        if (auto written = writer->write_frame(frame); !written) return written;
    }
    return std::move(*writer).finish();
}

}  // namespace narvo
