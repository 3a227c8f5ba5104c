#include "loading/sink_thread.hpp"

#include "base/thread_start.hpp"
#include "logfile/import.hpp"
#include "platform/memory_pages.hpp"

namespace narvo {

namespace {

// Batches the reader may run ahead of the sink, and lists kept ready for it.
constexpr std::size_t kBatchesAhead = 4;
constexpr std::uint64_t kSpareBuffers = 2;

}  // namespace

std::expected<std::unique_ptr<FrameSinkThread>, std::string> FrameSinkThread::start(LoaderState& state) {
    std::unique_ptr<FrameSinkThread> sink(new FrameSinkThread(state));
    auto [items_sender, items_receiver] = bounded_channel<Item>(kBatchesAhead);
    auto [spares_sender, spares_receiver] = bounded_channel<std::vector<CanFrame>>(kSpareBuffers + 1);
    auto thread = start_thread("the frame sink of the log loader",
                               [self = sink.get(), items = std::move(items_receiver),
                                spares = std::move(spares_sender)]() mutable { self->run(std::move(items), std::move(spares)); });
    if (!thread) return std::unexpected(thread.error());
    sink->items_ = std::move(items_sender);
    sink->spares_ = std::move(spares_receiver);
    sink->thread_ = std::move(*thread);
    return sink;
}

FrameSinkThread::~FrameSinkThread() { finish(); }

void FrameSinkThread::run(Receiver<Item> items, Sender<std::vector<CanFrame>> spares) {
    std::uint64_t offered = 0;
    // Room of a batch already taken goes back first; fresh lists only make up what it lacks.
    const auto offer_spares = [&](std::vector<CanFrame>&& room) {
        if (room.capacity() >= kLogImportBatchFrames && offered < buffers_asked_.load(std::memory_order_relaxed) + kSpareBuffers &&
            spares.try_send(std::move(room))) {
            ++offered;
        }
        while (offered < buffers_asked_.load(std::memory_order_relaxed) + kSpareBuffers) {
            std::vector<CanFrame> spare;
            spare.reserve(kLogImportBatchFrames);
            platform::fault_in_pages(spare.data(), spare.capacity() * sizeof(CanFrame));
            ++offered;
            if (!spares.try_send(std::move(spare))) return;
        }
    };
    // Lists are made ready once a full batch shows that more follow: a file
    // read in one batch waits for no memory it never uses.
    bool more_follow = false;
    while (auto item = items.recv()) {
        if (auto* batch = std::get_if<ReadBatch>(&*item)) {
            more_follow = more_follow || batch->frames.size() >= kLogImportBatchFrames;
            std::vector<CanFrame> room = load_frames_cancellable(state_, std::move(batch->frames), batch->reading_percent);
            if (state_.error) {
                // The batches still queued go with the receiver; the reader's next hand-over fails.
                stopped_.store(true, std::memory_order_relaxed);
                return;
            }
            // Once the reader is done, no list is made ready for nothing.
            if (more_follow && !items.senders_gone()) offer_spares(std::move(room));
        } else {
            (void)state_.sender.send(std::move(std::get<LogLoadMessage>(*item)));
        }
    }
}

bool FrameSinkThread::take(std::vector<CanFrame>&& batch, std::optional<std::uint64_t> reading_percent) {
    if (stopped()) return false;
    return items_.send(Item(ReadBatch{std::move(batch), reading_percent}));
}

void FrameSinkThread::report(LogLoadMessage message) { (void)items_.send(Item(std::move(message))); }

std::vector<CanFrame> FrameSinkThread::next_buffer() {
    buffers_asked_.fetch_add(1, std::memory_order_relaxed);
    if (spares_) {
        if (auto spare = spares_->try_recv()) return std::move(*spare);
    }
    // None ready: the reader faults the list in as it fills it, a huge page at a time where it can.
    std::vector<CanFrame> list;
    list.reserve(kLogImportBatchFrames);
    platform::advise_huge_pages(list.data(), list.capacity() * sizeof(CanFrame));
    return list;
}

void FrameSinkThread::finish() {
    items_.reset();
    if (thread_.joinable()) thread_.join();
    spares_.reset();
}

}  // namespace narvo
