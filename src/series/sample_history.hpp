#pragma once

// Values that a source pushes with their own time stamps (XCP DAQ samples,
// system variables) rather than values decoded from frames. Per source, a
// bounded queue of samples in arrival order and the count of every push ever
// made, so that a reader keeping its own position in the push numbering reads
// only what came after it. The queue lives in fixed chunks: dropping the
// oldest sample moves the front, and a chunk emptied at the front is reused at
// the back, so no sample is ever copied or moved once stored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <variant>

#include "series/source_id.hpp"

namespace narvo {

// A pushed number: unsigned, signed or floating point, in that order.
using SampleValue = std::variant<std::uint64_t, std::int64_t, double>;

struct SourceSample {
    DataSourceId source;
    SampleValue value;
    std::uint64_t timestamp_us = 0;  // on the capture clock
};

struct StoredSample {
    SampleValue value;
    std::uint64_t timestamp_us = 0;

    friend bool operator==(const StoredSample&, const StoredSample&) = default;
};

// The samples of one source.
class SourceSampleQueue {
public:
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // Every push, also of samples dropped since; saturates at the largest count.
    [[nodiscard]] std::uint64_t total_count() const noexcept { return total_count_; }
    // The push number of the oldest sample kept.
    [[nodiscard]] std::uint64_t first_number() const noexcept { return total_count_ - size_; }
    // The sample `i` places after the oldest kept one (i < size()).
    [[nodiscard]] StoredSample operator[](std::size_t i) const;

    // Appends a sample, then drops the oldest while more than `bound` are kept.
    void push(const SampleValue& value, std::uint64_t timestamp_us, std::uint64_t bound);

private:
    static constexpr std::size_t kChunkSamples = 4096;
    // Parallel columns: 17 bytes a sample.
    struct Chunk {
        std::array<std::uint64_t, kChunkSamples> timestamps;
        std::array<std::uint64_t, kChunkSamples> bits;
        std::array<std::uint8_t, kChunkSamples> kinds;
    };
    void drop_oldest();

    std::deque<std::unique_ptr<Chunk>> chunks_;
    std::unique_ptr<Chunk> spare_;  // the last chunk emptied at the front
    std::size_t front_ = 0;         // where the oldest sample sits in the first chunk
    std::size_t size_ = 0;
    std::uint64_t total_count_ = 0;
};

// The pushed samples of every source, at most `bound()` per source.
class SourceSampleHistory {
public:
    static constexpr std::uint64_t kDefaultMaxSamples = 1'000'000;

    // `max_samples` 0 stands for 1,000,000.
    explicit SourceSampleHistory(std::uint64_t max_samples = 0) : max_samples_(max_samples) {}

    [[nodiscard]] std::uint64_t bound() const noexcept { return max_samples_ == 0 ? kDefaultMaxSamples : max_samples_; }
    [[nodiscard]] const SourceSampleQueue* find(const DataSourceId& source) const;
    [[nodiscard]] std::size_t source_count() const noexcept { return entries_.size(); }
    // Removes every source's queue; the bound stays.
    void clear() noexcept { entries_.clear(); }

    friend void push_source_sample(SourceSampleHistory& history, const SourceSample& sample);

private:
    // A source kept with its hash, and one looked up with its hash: whole
    // identities are compared only where the hashes agree.
    struct HashedSource {
        DataSourceId source;
        std::size_t hash = 0;
    };
    struct SourceLookup {
        const DataSourceId& source;
        std::size_t hash = 0;
    };
    struct StoredHash {
        using is_transparent = void;
        std::size_t operator()(const HashedSource& key) const noexcept { return key.hash; }
        std::size_t operator()(const SourceLookup& key) const noexcept { return key.hash; }
    };
    struct SameSource {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept {
            return a.hash == b.hash && a.source == b.source;
        }
    };
    using Entries = std::unordered_map<HashedSource, SourceSampleQueue, StoredHash, SameSource>;
    // The queue of a source, made empty on its first push.
    Entries::iterator entry_of(const DataSourceId& source);

    std::uint64_t max_samples_ = 0;
    Entries entries_;
};

// Appends the sample to its source's queue (made on the source's first push).
void push_source_sample(SourceSampleHistory& history, const SourceSample& sample);

}  // namespace narvo
