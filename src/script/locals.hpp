#pragma once

// The locals of one block run or function call: names with their values. A
// statement finds its local at the place it found it last (its slot); a
// search walks up to kLinearLocals names in place and, past them, goes
// through a hash of the names, so that no lookup walks them all. Adding one of
// the first few and clearing are inline: most runs and calls hold a handful of
// locals and never pay for the hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/name_comparisons.hpp"

namespace narvo {

inline constexpr std::size_t kLinearLocals = 8;

class ScriptLocals {
public:
    using Entry = std::pair<std::string, double>;

    ScriptLocals() = default;
    ScriptLocals(std::initializer_list<Entry> entries);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    Entry& operator[](std::size_t place) { return entries_[place]; }
    const Entry& operator[](std::size_t place) const { return entries_[place]; }
    // The local's value, its place into `slot`, or nullptr: out of line, as
    // a statement looks at its slot first and searches only when it misses.
    double* search(std::string_view name, std::uint32_t& slot);
    // A name not among the locals, at the end; `slot` gets its place.
    void add(std::string_view name, double value, std::uint32_t& slot) {
        slot = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back(name, value);
        if (entries_.size() > kLinearLocals) [[unlikely]] index_last();
    }
    // The local goes; the last one takes its place.
    void remove(std::string_view name);
    void clear() {
        entries_.clear();
        if (places_) [[unlikely]] places_.reset();
    }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    using Places = std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>>;

    [[gnu::noinline]] double* search_hashed(std::string_view name, std::uint32_t& slot);
    // The last entry joins the hash, with all the others when it is the first past kLinearLocals.
    void index_last();

    std::vector<Entry> entries_;
    // Each name's place, kept while there are more than kLinearLocals: none
    // before, so a run or call with a few locals never builds or frees a hash.
    std::optional<Places> places_;
};

// The local's value, looked for first at `slot` (its place when last found
// here, updated), or nullptr.
[[gnu::always_inline]] inline double* find_script_local(ScriptLocals& locals, std::string_view name, std::uint32_t& slot) {
    if (slot < locals.size() && same_script_name(locals[slot].first, name)) return &locals[slot].second;
    return locals.search(name, slot);
}

}  // namespace narvo
