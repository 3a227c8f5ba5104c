/*
 * Builds sorted lists of messages and signals with one lower-case search text per entry, and finds
 * the entries that hold a query. Entry i of a list and text i of its GuiSearchTexts belong
 * together, so the lists must be sorted before the texts are made and both kept in the same order.
 * The entries point into the databases rather than copying them. One index is cached per thread
 * and replaced when describes() finds that the map's buses or databases have changed.
 */
#include "app_builder/binding_search_index.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace narvo {

namespace {

void append_lowered(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// "bus id 0xid name", the name in lower case.
void append_message_text(std::string& out, BusNumber bus, std::uint32_t id, const Message& message) {
    fmt::format_to(std::back_inserter(out), "{} {:x} 0x{:x} ", bus, id, id);
    append_lowered(out, message.message_name);
}

// Where `needle` first lies in [from, to), or null.
const char* find_in(const char* from, const char* to, std::string_view needle) {
    // Works by length, so the NULs between texts are ordinary bytes. An empty needle is found at
    // `from`, so an empty query matches each text.
    return static_cast<const char*>(memmem(from, static_cast<std::size_t>(to - from), needle.data(), needle.size()));
}

}  // namespace

void GuiSearchTexts::add(std::string_view lowered) {
    text_ += lowered;
    text_.push_back('\0');
    // Adding "ab" and "c" makes starts_ {0, 3, 5}: text i runs from starts_[i] up to the NUL at
    // starts_[i + 1] - 1.
    starts_.push_back(text_.size());
}

// Searches the rest of the range in one pass instead of text by text, then works out which text
// the hit fell in.
std::size_t GuiSearchTexts::next_holding(std::size_t first, std::size_t last, std::string_view needle) const {
    const char* const base = text_.data();
    const char* const end = base + starts_[last];
    while (first < last) {
        const char* const hit = find_in(base + starts_[first], end, needle);
        if (hit == nullptr) return last;
        const auto offset = static_cast<std::size_t>(hit - base);
        // The holder is the last text starting at or before the hit. With starts {0, 3, 5} and the
        // range [0, 2), a hit at offset 3 makes upper_bound stop at index 2, so text 1 holds it.
        const std::size_t holder =
            static_cast<std::size_t>(std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(first),
                                                      starts_.begin() + static_cast<std::ptrdiff_t>(last), offset) -
                                     starts_.begin()) -
            1;
        const char* const holder_end = base + starts_[holder + 1] - 1;  // its closing NUL
        // A needle holding a NUL may run on past its text's end; any later
        // place in that text would too.
        if (hit + needle.size() <= holder_end) return holder;
        first = holder + 1;
    }
    return last;
}

GuiBindingSearchIndex::GuiBindingSearchIndex(const DbcDatabaseMap& dbcs) {
    std::size_t signal_count = 0;
    for (const auto& [bus, database] : dbcs) {
        // A bus with a null database is recorded too, since describes() compares against every
        // entry of the map.
        sources_.push_back({bus, database.get(), database});
        if (!database) continue;
        for (const narvo::Message& message : database->dbc.messages) {
            messages_.push_back({&message, bus, message.message_id.value & kFrameIdMask});
            signal_count += message.signals.size();
        }
    }
    const auto same_place = [](const Message& a, const Message& b) {
        return a.bus == b.bus && a.id == b.id && a.message->message_name == b.message->message_name;
    };
    // The searches take runs of this list by binary search on bus, and the signal list inherits
    // its order.
    std::ranges::sort(messages_, [](const Message& a, const Message& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        if (a.id != b.id) return a.id < b.id;
        return a.message->message_name < b.message->message_name;
    });
    // Signals by bus, id, message and signal name: the messages' order, each
    // run of messages alike in all three with its signals sorted by name.
    signals_.reserve(signal_count);
    for (std::size_t first = 0; first < messages_.size();) {
        std::size_t last = first + 1;
        while (last < messages_.size() && same_place(messages_[first], messages_[last])) ++last;
        const auto run_start = static_cast<std::ptrdiff_t>(signals_.size());
        // Messages alike in bus, id and name pool their signals before sorting; sorted one message
        // at a time, signals {A, C} and {B} would list as A, C, B.
        for (std::size_t m = first; m < last; ++m)
            for (const narvo::Signal& signal : messages_[m].message->signals)
                signals_.push_back({messages_[m].message, &signal, messages_[m].bus, messages_[m].id});
        std::sort(signals_.begin() + run_start, signals_.end(),
                  [](const Signal& a, const Signal& b) { return a.signal->name < b.signal->name; });
        first = last;
    }
    std::string text;
    for (const Message& listed : messages_) {
        text.clear();
        append_message_text(text, listed.bus, listed.id, *listed.message);
        message_texts_.add(text);
    }
    const narvo::Message* prefix_of = nullptr;
    std::size_t prefix = 0;
    for (const Signal& listed : signals_) {
        if (listed.message != prefix_of) {
            text.clear();
            append_message_text(text, listed.bus, listed.id, *listed.message);
            text.push_back(' ');
            prefix_of = listed.message;
            prefix = text.size();
        }
        // Cuts the previous signal's name off, keeping the message part that its signals share.
        text.resize(prefix);
        append_lowered(text, listed.signal->name);
        signal_texts_.add(text);
    }
}

bool GuiBindingSearchIndex::describes(const DbcDatabaseMap& dbcs) const {
    if (sources_.size() != dbcs.size()) return false;
    auto source = sources_.begin();
    for (const auto& [bus, database] : dbcs) {
        // The owner comparison keeps a new database at a freed one's address from passing.
        if (source->bus != bus || source->database != database.get() || source->owner.owner_before(database) ||
            database.owner_before(source->owner))
            return false;
        ++source;
    }
    return true;
}

// The returned reference lasts until a call on this thread with different databases, as emplace
// destroys the old index in place.
const GuiBindingSearchIndex& gui_binding_search_index(const DbcDatabaseMap& dbcs) {
    thread_local std::optional<GuiBindingSearchIndex> index;
    if (!index || !index->describes(dbcs)) index.emplace(dbcs);
    return *index;
}

}  // namespace narvo
