/*
 * Checks the message and signal searches against plain scans that test every text, sort all
 * matches and then cut the list. Seeded random databases supply the data, and both sides are
 * turned into label rows before they are compared. A second test swaps and erases a database in a
 * map that has already been searched, so results left over from the earlier contents would show
 * up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "app_builder/binding_search.hpp"
#include "support/gui_app_items.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

// Folds only A to Z; other bytes, NUL included, pass through unchanged.
std::string lowered(std::string_view text) {
    std::string out;
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

// Bus 1, identifier 0x1A and name "Wheel" give "1 1a 0x1a wheel". The identifier stands there both
// bare and prefixed, so "1a", "0x1a" and "1 1a" all match.
std::string message_text(BusNumber bus, std::uint32_t id, const Message& message) {
    return fmt::format("{} {:x} 0x{:x} ", bus, id, id) + lowered(message.message_name);
}

// The searches as the lists define them: every text tested, all matches sorted, the first 50 kept.
std::vector<GuiMessageMatch> messages_by_scan(const DbcDatabaseMap& dbcs, std::string_view query, BusNumber preferred) {
    std::vector<GuiMessageMatch> all;
    for (const auto& [bus, database] : dbcs) {
        // A bus may be present without a database; random_dbcs adds bus 5 that way.
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            if (message_text(bus, id, message).find(lowered(query)) != std::string::npos) all.push_back({message.message_name, bus, id});
        }
    }
    // False sorts before true, so the preferred bus leads: preferring 2 gives buses 2, 1, 12. The
    // key covers every field of a match, so ties are identical rows and their order cannot show.
    std::ranges::sort(all, {}, [&](const GuiMessageMatch& m) { return std::tuple(m.bus != preferred, m.bus, m.id, m.message_name); });
    // Cutting has to follow the sort, or the rows kept would be the first found. The min stops
    // resize from padding a short list with empty matches.
    all.resize(std::min(all.size(), kGuiSearchKept));
    return all;
}

std::vector<GuiSignalMatch> signals_by_scan(const DbcDatabaseMap& dbcs, std::string_view query, std::optional<BusNumber> only_bus,
                                            std::optional<std::uint32_t> only_id) {
    std::vector<GuiSignalMatch> all;
    for (const auto& [bus, database] : dbcs) {
        if (!database || (only_bus && *only_bus != bus)) continue;
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            // Both sides are masked, so a filter of 0x80000003 finds the same messages as 3. An
            // unset filter lets everything through.
            if (only_id && (*only_id & kFrameIdMask) != id) continue;
            for (const Signal& signal : message.signals) {
                // The signal name follows the message text after a space, so a query may span
                // both: "b x" finds signal "x" of message "ab". A query matching the message part
                // alone lists all signals of that message.
                if ((message_text(bus, id, message) + ' ' + lowered(signal.name)).find(lowered(query)) != std::string::npos)
                    all.push_back({message.message_name, signal.name, bus, id});
            }
        }
    }
    std::ranges::sort(all, {}, [](const GuiSignalMatch& m) { return std::tuple(m.bus, m.id, m.message_name, m.signal_name); });
    all.resize(std::min(all.size(), kGuiSearchKept));
    return all;
}

std::vector<std::string> message_rows(const std::vector<GuiMessageMatch>& matches) {
    std::vector<std::string> rows;
    for (const GuiMessageMatch& m : matches) rows.push_back(gui_message_match_label(m, {}));
    return rows;
}

std::vector<std::string> signal_rows(const std::vector<GuiSignalMatch>& matches) {
    std::vector<std::string> rows;
    for (const GuiSignalMatch& m : matches) rows.push_back(gui_signal_match_label(m));
    return rows;
}

// Short names over few letters, so that queries match often, across many
// messages, on several buses; repeated ids and names, a message twice; a
// name holding a NUL.
DbcDatabaseMap random_dbcs(test::Xorshift64& random) {
    const auto name = [&](std::size_t length) {
        // Both cases exercise the folding, while the digit and the space let a query match inside
        // a name as well as across bus, identifier and name.
        static constexpr std::string_view kLetters = "aAbB1_ x";
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(kLetters[random.below(kLetters.size())]);
        return text;
    };
    DbcDatabaseMap dbcs;
    for (const BusNumber bus : {1u, 2u, 12u}) {
        DBC dbc;
        for (int m = 0; m < 40; ++m) {
            Message message;
            // Forty messages share 24 possible identifiers, so repeats are certain. About one in
            // four also gets the top bit, which the mask must drop.
            message.message_id.value = static_cast<std::uint32_t>(random.below(24)) | (random.below(4) == 0 ? 0x80000000U : 0U);
            message.message_name = name(1 + random.below(4));
            // Zero to four signals: a message with none can appear in the message search but never
            // in the signal search.
            for (std::size_t s = random.below(5); s > 0; --s) message.signals.push_back(test::make_signal(name(1 + random.below(4)), 0, 8));
            dbc.messages.push_back(std::move(message));
        }
        // The explicit length keeps all three bytes; built from the literal alone, the string
        // would end at the NUL.
        dbc.messages.front().message_name = std::string("a\0b", 3);
        Message twin = dbc.messages[1];  // the same id and name: their signals list together
        twin.signals = {test::make_signal("a", 0, 8), test::make_signal("B_", 0, 8), test::make_signal("x", 0, 8)};
        dbc.messages.push_back(std::move(twin));
        dbcs[bus] = std::make_shared<const DbcDatabase>(std::move(dbc), "random.dbc", "");
    }
    dbcs[5] = nullptr;
    return dbcs;
}

TEST(GuiBindingSearch, ListsWhatAFullScanOfEveryTextLists) {
    // The fixed seed makes a failure repeat with the same databases and queries.
    test::Xorshift64 random{0x5EED};
    const DbcDatabaseMap dbcs = random_dbcs(random);
    // The empty query matches everything, 123 messages over three buses, and so tests the cut. "12
    // 1" runs from the bus number into the identifier.
    std::vector<std::string> queries = {"", " ", "a", "A", "ab", "b 1", "1 1", "0x", "0x1", "2 a", "12 1", "_", "x x", "zz",
                                        std::string("a\0b", 3), std::string("\0", 1), std::string("b\0", 2)};
    for (int i = 0; i < 60; ++i) {
        std::string query;
        // The literal has nine characters, so below(9) never picks its terminating NUL.
        for (std::size_t n = 1 + random.below(4); n > 0; --n) query.push_back("abAB1_ x0"[random.below(9)]);
        queries.push_back(query);
    }
    for (const std::string& query : queries) {
        // No database is loaded for bus 0, so preferring it leaves plain bus order.
        for (const BusNumber preferred : {0u, 1u, 2u, 12u}) {
            EXPECT_EQ(message_rows(search_gui_messages(dbcs, query, preferred)), message_rows(messages_by_scan(dbcs, query, preferred)))
                << '"' << query << "\" preferring bus " << preferred;
        }
        // Bus 7 is not in the map, so that filter must give an empty list.
        for (const std::optional<BusNumber> bus : {std::optional<BusNumber>(), std::optional<BusNumber>(2), std::optional<BusNumber>(7)}) {
            for (const std::optional<std::uint32_t> id : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(3),
                                                          std::optional<std::uint32_t>(0x80000003U)}) {
                EXPECT_EQ(signal_rows(search_gui_signals(dbcs, query, bus, id)), signal_rows(signals_by_scan(dbcs, query, bus, id)))
                    << '"' << query << "\" on bus " << bus.value_or(99) << " id " << id.value_or(99);
            }
        }
    }
}

TEST(GuiBindingSearch, ADatabaseLoadedInPlaceOfAnotherIsSearchedAnew) {
    test::Xorshift64 random{7};
    DbcDatabaseMap dbcs = random_dbcs(random);
    // Searching before the swap matters: anything the search keeps from this call would be out of
    // date after it.
    EXPECT_EQ(message_rows(search_gui_messages(dbcs, "a", 1)), message_rows(messages_by_scan(dbcs, "a", 1)));
    DBC replacement;
    Message message;
    message.message_id.value = 0x7A;
    message.message_name = "Wheel";
    message.signals.push_back(test::make_signal("Speed", 0, 8));
    replacement.messages.push_back(message);
    dbcs[1] = std::make_shared<const DbcDatabase>(std::move(replacement), "wheel.dbc", "");
    EXPECT_EQ(message_rows(search_gui_messages(dbcs, "wheel", 1)), std::vector<std::string>{"1 / 0x7A Wheel"});
    EXPECT_EQ(signal_rows(search_gui_signals(dbcs, "speed", 1, 0x7A)), std::vector<std::string>{"1 / 0x7A Wheel.Speed"});
    dbcs.erase(1);
    // Random names contain no "w", so with bus 1 gone nothing can match. The next check still
    // prefers the erased bus and expects the other buses' rows.
    EXPECT_TRUE(search_gui_messages(dbcs, "wheel", 1).empty());
    EXPECT_EQ(message_rows(search_gui_messages(dbcs, "a", 1)), message_rows(messages_by_scan(dbcs, "a", 1)));
}

}  // namespace
}  // namespace narvo
