#pragma once

// The binding editor's search texts over the loaded DBCs, made once per set
// of DBCs: for each message "bus id 0xid name" and for each signal "bus id
// 0xid message signal", in lower case and in the order the lists show them,
// so that a search reads them in turn and stops once it has enough.

#include "dbc/database.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// Lower-case texts one after another, each closed by a NUL.
class GuiSearchTexts {
public:
    void add(std::string_view lowered);
    std::size_t size() const { return starts_.size() - 1; }
    // Calls `keep(i)` for each text i in [first, last) that holds `needle`, in
    // order, until `keep` returns false.
    template <typename Keep>
    void find(std::size_t first, std::size_t last, std::string_view needle, Keep keep) const {
        while (first < last) {
            first = next_holding(first, last, needle);
            if (first == last || !keep(first)) return;
            ++first;
        }
    }

private:
    // The first text in [first, last) that holds `needle`, or `last`.
    std::size_t next_holding(std::size_t first, std::size_t last, std::string_view needle) const;

    std::string text_;
    std::vector<std::size_t> starts_{0};  // where each text starts, then the end
};

class GuiBindingSearchIndex {
public:
    struct Message {
        const narvo::Message* message;
        BusNumber bus;
        std::uint32_t id;  // low 29 bits
    };
    struct Signal {
        const narvo::Message* message;
        const narvo::Signal* signal;
        BusNumber bus;
        std::uint32_t id;
    };

    // The texts of `dbcs`, whose databases must outlive every search through them.
    explicit GuiBindingSearchIndex(const DbcDatabaseMap& dbcs);
    // Whether these are the texts of exactly `dbcs`: the same buses and the same, living databases.
    bool describes(const DbcDatabaseMap& dbcs) const;

    // By bus, id and name.
    const std::vector<Message>& messages() const { return messages_; }
    const GuiSearchTexts& message_texts() const { return message_texts_; }
    // By bus, id, message and signal name.
    const std::vector<Signal>& signals() const { return signals_; }
    const GuiSearchTexts& signal_texts() const { return signal_texts_; }

private:
    struct Source {
        BusNumber bus;
        const DbcDatabase* database;
        std::weak_ptr<const DbcDatabase> owner;
    };
    std::vector<Source> sources_;
    std::vector<Message> messages_;
    GuiSearchTexts message_texts_;
    std::vector<Signal> signals_;
    GuiSearchTexts signal_texts_;
};

// The index of `dbcs`, made again only when they differ from the last ones asked for on this thread.
const GuiBindingSearchIndex& gui_binding_search_index(const DbcDatabaseMap& dbcs);

}  // namespace narvo
