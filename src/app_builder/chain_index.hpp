#pragma once

// Where a chain walk finds a block by its id and the links that leave it,
// without scanning a large app's lists at every step. The index holds list
// positions as the lists stood at its last rebuild; an id it does not hold,
// or one whose list has changed length or items since, is looked up by a scan.

#include "app_builder/block.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace narvo {

class GuiChainIndex {
public:
    void rebuild(const std::vector<GuiBlock>& blocks, const std::vector<GuiBlockConnection>& links);

    // The first enabled block of the list with that id, or null.
    [[nodiscard]] const GuiBlock* enabled_block(const std::vector<GuiBlock>& blocks, std::uint64_t id) const;

    // Calls `visit` with each link leaving block `from`, in list order.
    template <typename Visit>
    void for_each_link_from(const std::vector<GuiBlockConnection>& links, std::uint64_t from, Visit visit) const {
        const auto [first, last] = entries_of(links_by_from_, from);
        // A block without indexed links (the end of a chain) may have gained one since.
        const bool current = links.size() == link_count_ && first != last && std::all_of(first, last, [&](const auto& entry) {
                                 return links[entry.second].from == from;
                             });
        if (current) {
            for (auto entry = first; entry != last; ++entry) visit(links[entry->second]);
            return;
        }
        for (const GuiBlockConnection& link : links) {
            if (link.from == from) visit(link);
        }
    }

private:
    // (id, list position), sorted by id, then position.
    using Entries = std::vector<std::pair<std::uint64_t, std::size_t>>;
    static std::pair<Entries::const_iterator, Entries::const_iterator> entries_of(const Entries& entries, std::uint64_t id);

    Entries blocks_by_id_;
    Entries links_by_from_;
    std::size_t block_count_ = 0;
    std::size_t link_count_ = 0;
};

}  // namespace narvo
