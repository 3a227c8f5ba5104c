/*
 * Reads typed message IDs, runs the message and signal searches, and checks or refreshes a
 * widget's binding against the loaded databases. A search fetches this thread's cached index,
 * lowers the query to match the index's lower-case texts, narrows the sorted list by binary
 * search, and lets a callback collect matches until kGuiSearchKept is reached. Matches own copies
 * of the names, so they stay valid when the index is rebuilt. The signal check and the snapshot
 * renewal skip the index and look in the database map directly.
 */
#include "app_builder/binding_search.hpp"

#include "app_builder/binding_search_index.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/ascii_text.hpp"

namespace narvo {

namespace {

// Changes ASCII letters only, exactly as the index's own lowering does; if the two differed, a
// query could miss a text that holds it.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

std::optional<std::uint32_t> parse_digits(std::string_view text, unsigned base) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto value = parse_digits_in_base(text, base, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<std::uint32_t> parse_gui_message_id(std::string_view text) {
    // A 0x prefix settles the base: there is no decimal retry, so a prefixed number that fails as
    // hexadecimal gives none.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return parse_digits(text.substr(2), 16);
    if (auto hexadecimal = parse_digits(text, 16)) return hexadecimal;
    return parse_digits(text, 10);
}

std::string gui_message_id_text(std::uint32_t id) { return fmt::format("0x{:X}", id); }

std::vector<GuiMessageMatch> search_gui_messages(const DbcDatabaseMap& dbcs, std::string_view query, BusNumber preferred_bus) {
    const GuiBindingSearchIndex& index = gui_binding_search_index(dbcs);
    const std::vector<GuiBindingSearchIndex::Message>& listed = index.messages();
    const std::string needle = lowered(query);
    std::vector<GuiMessageMatch> matches;
    const auto keep = [&](std::size_t i) {
        matches.push_back({listed[i].message->message_name, listed[i].bus, listed[i].id});
        // False once the 50th match is stored, which ends the walk.
        return matches.size() < kGuiSearchKept;
    };
    // The preferred bus's messages, then those before and after them.
    const auto preferred = std::ranges::equal_range(listed, preferred_bus, {}, &GuiBindingSearchIndex::Message::bus);
    // For buses 1, 1, 2, 2, 2, 3 and preferred bus 2, first is 2 and last is 5, so the ranges
    // visited are [2, 5), [0, 2) and [5, 6). A bus without messages gives first == last, and the
    // other two ranges still cover the list once.
    const auto first = static_cast<std::size_t>(preferred.begin() - listed.begin());
    const auto last = static_cast<std::size_t>(preferred.end() - listed.begin());
    for (const auto& [from, to] : {std::pair{first, last}, std::pair{std::size_t{0}, first}, std::pair{last, listed.size()}})
        if (matches.size() < kGuiSearchKept) index.message_texts().find(from, to, needle, keep);
    return matches;
}

std::vector<GuiSignalMatch> search_gui_signals(const DbcDatabaseMap& dbcs, std::string_view query,
                                               std::optional<BusNumber> only_bus, std::optional<std::uint32_t> only_id) {
    const GuiBindingSearchIndex& index = gui_binding_search_index(dbcs);
    const std::vector<GuiBindingSearchIndex::Signal>& listed = index.signals();
    const std::string needle = lowered(query);
    // The index stores ids cut to kFrameIdMask, so the wanted id is cut the same way; extra high
    // bits would otherwise never match.
    const std::optional<std::uint32_t> id = only_id ? std::optional(*only_id & kFrameIdMask) : std::nullopt;
    // A bus, and an id on it, are each one run of the list.
    auto range = std::ranges::subrange(listed.begin(), listed.end());
    if (only_bus) {
        range = std::ranges::equal_range(listed, *only_bus, {}, &GuiBindingSearchIndex::Signal::bus);
        // Ids are in order only within one bus, so this search needs the range already narrowed to
        // that bus.
        if (id) range = std::ranges::equal_range(range, *id, {}, &GuiBindingSearchIndex::Signal::id);
    }
    std::vector<GuiSignalMatch> matches;
    index.signal_texts().find(static_cast<std::size_t>(range.begin() - listed.begin()),
                              static_cast<std::size_t>(range.end() - listed.begin()), needle, [&](std::size_t i) {
                                  const GuiBindingSearchIndex::Signal& found = listed[i];
                                  // Needed when an id is given without a bus, since its signals
                                  // may then lie in several runs. Returning true skips this one
                                  // without ending the walk.
                                  if (id && found.id != *id) return true;
                                  matches.push_back({found.message->message_name, found.signal->name, found.bus, found.id});
                                  return matches.size() < kGuiSearchKept;
                              });
    return matches;
}

bool gui_id_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, std::int32_t bus_field) {
    if (binding.bus != bus_field || !binding.message_id) return false;
    // Compares spellings, not numbers: for id 0x1A0, "0x1a0" names the binding, while "1A0" and
    // "0x01A0" do not.
    return lowered(trimmed) == lowered(gui_message_id_text(*binding.message_id));
}

bool gui_signal_text_names_binding(std::string_view trimmed, const GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs) {
    if (binding.signal != trimmed || !binding.bus || !binding.message_id || *binding.bus < 0) return false;
    const auto found = dbcs.find(static_cast<BusNumber>(*binding.bus));
    if (found == dbcs.end() || !found->second) return false;
    const Message* message = found->second->message_by_id(*binding.message_id);
    return message != nullptr &&
           std::ranges::any_of(message->signals, [&](const Signal& signal) { return signal.name == trimmed; });
}

std::string gui_message_match_label(const GuiMessageMatch& match, const BusAliasMap& aliases) {
    const auto alias = aliases.find(match.bus);
    // An alias of nothing but whitespace counts as none, so the bus number is shown.
    const bool named = alias != aliases.end() && alias->second.find_first_not_of(" \t\r\n") != std::string::npos;
    return named ? fmt::format("{} / 0x{:X} {}", alias->second, match.id, match.message_name)
                 : fmt::format("{} / 0x{:X} {}", match.bus, match.id, match.message_name);
}

std::string gui_signal_match_label(const GuiSignalMatch& match) {
    return fmt::format("{} / 0x{:X} {}.{}", match.bus, match.id, match.message_name, match.signal_name);
}

void renew_gui_binding_snapshot(GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs) {
    // Cleared first, so each early return below leaves no decoding of an earlier signal behind.
    binding.signal_snapshot.reset();
    if (!binding.bus || !binding.message_id || !binding.signal || *binding.bus < 0) return;
    const auto found = dbcs.find(static_cast<BusNumber>(*binding.bus));
    if (found == dbcs.end() || !found->second) return;
    binding.signal_snapshot = found->second->signal_snapshot(*binding.message_id, *binding.signal);
}

}  // namespace narvo
