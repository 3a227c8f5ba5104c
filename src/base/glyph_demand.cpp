#include "base/glyph_demand.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <utility>

#include "base/utf8.hpp"

namespace narvo {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

// One bit per code point in words zeroed by calloc: of the 136 KiB only the
// pages of characters ever marked are written, the rest never becomes resident.
class KnownGlyphs {
public:
    KnownGlyphs() : words_(static_cast<std::uint64_t*>(std::calloc(kWords, sizeof(std::uint64_t)))) {
        if (!words_) throw std::bad_alloc();
    }
    // Atomic word by word, so that a test needs no lock: a bit once set stays set.
    bool test(char32_t c) const { return ((word(c).load(std::memory_order_relaxed) >> (c % 64)) & 1U) != 0; }
    void set(char32_t c) { word(c).fetch_or(std::uint64_t{1} << (c % 64), std::memory_order_relaxed); }

private:
    std::atomic_ref<std::uint64_t> word(char32_t c) const { return std::atomic_ref<std::uint64_t>(words_[c / 64]); }
    static constexpr std::size_t kWords = (std::size_t{kLastCodePoint} + 64) / 64;
    struct Free {
        void operator()(std::uint64_t* words) const { std::free(words); }
    };
    std::unique_ptr<std::uint64_t[], Free> words_;
};

class GlyphDemand {
public:
    GlyphDemand() {
        for (char32_t c = 0; c < 0x80; ++c) known_.set(c);
    }

    void need(char32_t c) {
        // Every character the toolkit draws beyond ASCII comes here, most of them known.
        if (c > kLastCodePoint || known_.test(c)) return;
        std::scoped_lock lock(mutex_);
        if (!known_.test(c)) {
            known_.set(c);
            pending_.push_back(c);
        }
    }
    void need(std::string_view text) {
        std::scoped_lock lock(mutex_);
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = utf8_next(text, pos);
            if (c <= kLastCodePoint && !known_.test(c)) {
                known_.set(c);
                pending_.push_back(c);
            }
        }
    }
    std::vector<char32_t> take() {
        std::scoped_lock lock(mutex_);
        std::vector<char32_t> out = std::exchange(pending_, {});
        std::ranges::sort(out);
        return out;
    }
    void mark(char32_t first, char32_t last) {
        std::scoped_lock lock(mutex_);
        for (char32_t c = first; c <= std::min(last, kLastCodePoint); ++c) known_.set(c);
    }
    bool known(char32_t c) {
        std::scoped_lock lock(mutex_);
        return c <= kLastCodePoint && known_.test(c);
    }

private:
    std::mutex mutex_;
    KnownGlyphs known_;
    std::vector<char32_t> pending_;
};

GlyphDemand& demand() {
    static GlyphDemand instance;
    return instance;
}

}  // namespace

void need_glyphs(std::string_view utf8) {
    // Most text is ASCII, which every atlas holds.
    if (std::ranges::all_of(utf8, [](char b) { return static_cast<unsigned char>(b) < 0x80; })) return;
    demand().need(utf8);
}

void need_glyph(char32_t c) {
    if (c >= 0x80) demand().need(c);
}

std::vector<char32_t> take_needed_glyphs() { return demand().take(); }

void mark_glyphs_known(char32_t first, char32_t last) { demand().mark(first, last); }

bool glyph_known(char32_t c) { return demand().known(c); }

}  // namespace narvo
