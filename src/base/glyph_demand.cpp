#include "base/glyph_demand.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <mutex>
#include <utility>

#include "base/utf8.hpp"

namespace narvo {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

class GlyphDemand {
public:
    GlyphDemand() : known_(std::make_unique<std::bitset<kLastCodePoint + 1>>()) {
        for (char32_t c = 0; c < 0x80; ++c) known_->set(c);
    }

    void need(char32_t c) {
        if (c > kLastCodePoint) return;
        std::scoped_lock lock(mutex_);
        if (!known_->test(c)) {
            known_->set(c);
            pending_.push_back(c);
        }
    }
    void need(std::string_view text) {
        std::scoped_lock lock(mutex_);
        for (std::size_t pos = 0; pos < text.size();) {
            const char32_t c = utf8_next(text, pos);
            if (c <= kLastCodePoint && !known_->test(c)) {
                known_->set(c);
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
        for (char32_t c = first; c <= std::min(last, kLastCodePoint); ++c) known_->set(c);
    }
    bool known(char32_t c) {
        std::scoped_lock lock(mutex_);
        return c <= kLastCodePoint && known_->test(c);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<std::bitset<kLastCodePoint + 1>> known_;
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
