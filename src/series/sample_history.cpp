/*
 * Stores pushed samples per source and reads them back. A push finds or makes its source's queue,
 * appends at the back of the chunked columns, then trims the front to the history's bound. Reads
 * rebuild a value from its raw bits and kind, so `push` and `operator[]` must agree on the kind
 * numbers.
 */
#include "series/sample_history.hpp"

#include <bit>

#include "base/saturating.hpp"

namespace narvo {

StoredSample SourceSampleQueue::operator[](std::size_t i) const {
    const std::size_t at = front_ + i;
    // With `front_` 4000 and `i` 200, `at` is 4200: chunk 1, slot 104. `i` is not checked here.
    const Chunk& chunk = *chunks_[at / kChunkSamples];
    const std::size_t slot = at % kChunkSamples;
    const std::uint64_t bits = chunk.bits[slot];
    SampleValue value;
    switch (chunk.kinds[slot]) {
        case 0: value = bits; break;
        case 1: value = std::bit_cast<std::int64_t>(bits); break;
        default: value = std::bit_cast<double>(bits); break;
    }
    return StoredSample{value, chunk.timestamps[slot]};
}

void SourceSampleQueue::push(const SampleValue& value, std::uint64_t timestamp_us, std::uint64_t bound) {
    const std::size_t end = front_ + size_;
    // All slots are taken. A new chunk's arrays start uninitialised, which is fine because a slot
    // is written before `size_` counts it.
    if (end == chunks_.size() * kChunkSamples) {
        chunks_.push_back(spare_ ? std::move(spare_) : std::make_unique_for_overwrite<Chunk>());
    }
    Chunk& chunk = *chunks_.back();
    const std::size_t slot = end % kChunkSamples;
    chunk.timestamps[slot] = timestamp_us;
    chunk.kinds[slot] = static_cast<std::uint8_t>(value.index());
    chunk.bits[slot] = std::visit([](auto v) { return std::bit_cast<std::uint64_t>(v); }, value);
    ++size_;
    saturating_increment(total_count_);
    while (size_ > bound) drop_oldest();
}

void SourceSampleQueue::drop_oldest() {
    ++front_;
    --size_;
    if (front_ < kChunkSamples) return;
    // Letting go of the emptied chunk keeps `front_` below 4096, which the index arithmetic relies
    // on; a spare still held is freed.
    spare_ = std::move(chunks_.front());
    chunks_.pop_front();
    front_ = 0;
}

const SourceSampleQueue* SourceSampleHistory::find(const DataSourceId& source) const {
    const auto found = entries_.find(SourceLookup{source, DataSourceIdHasher{}(source)});
    return found == entries_.end() ? nullptr : &found->second;
}

SourceSampleHistory::Entries::iterator SourceSampleHistory::entry_of(const DataSourceId& source) {
    // Hashed once for both the lookup and the stored key; the source is copied only for a new
    // entry.
    const std::size_t hash = DataSourceIdHasher{}(source);
    const auto found = entries_.find(SourceLookup{source, hash});
    if (found != entries_.end()) return found;
    return entries_.emplace(HashedSource{source, hash}, SourceSampleQueue{}).first;
}

void push_source_sample(SourceSampleHistory& history, const SourceSample& sample) {
    history.entry_of(sample.source)->second.push(sample.value, sample.timestamp_us, history.bound());
}

}  // namespace narvo
