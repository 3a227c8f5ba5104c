/*
 * Looks up blocks by id and links by source block through sorted (id, position) tables, checking
 * the entries found against the live lists. Since the tables hold positions, rebuild() belongs
 * after changes to the lists; until then, a failed check falls back to a linear scan.
 */
#include "app_builder/chain_index.hpp"

#include <algorithm>

namespace narvo {

namespace {

template <typename Item, typename Key>
void index_by(std::vector<std::pair<std::uint64_t, std::size_t>>& entries, const std::vector<Item>& items, Key key) {
    entries.clear();
    entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) entries.emplace_back(key(items[i]), i);
    // Pairs sort by id, then position, so equal ids keep list order and the first enabled match is
    // the one a scan would find.
    std::ranges::sort(entries);
}

}  // namespace

void GuiChainIndex::rebuild(const std::vector<GuiBlock>& blocks, const std::vector<GuiBlockConnection>& links) {
    index_by(blocks_by_id_, blocks, [](const GuiBlock& block) { return block.id; });
    index_by(links_by_from_, links, [](const GuiBlockConnection& link) { return link.from; });
    block_count_ = blocks.size();
    link_count_ = links.size();
}

std::pair<GuiChainIndex::Entries::const_iterator, GuiChainIndex::Entries::const_iterator> GuiChainIndex::entries_of(
    const Entries& entries, std::uint64_t id) {
    // In {(3, 0), (7, 1), (7, 4)}, id 7 gives the last two entries and id 5 an empty range.
    const auto first = std::ranges::lower_bound(entries, id, {}, &Entries::value_type::first);
    const auto last = std::find_if(first, entries.end(), [&](const Entries::value_type& entry) { return entry.first != id; });
    return {first, last};
}

const GuiBlock* GuiChainIndex::enabled_block(const std::vector<GuiBlock>& blocks, std::uint64_t id) const {
    const auto [first, last] = entries_of(blocks_by_id_, id);
    // The size is compared first, which keeps the stored positions within the list when they are
    // read.
    const bool current = blocks.size() == block_count_ &&
                         std::all_of(first, last, [&](const Entries::value_type& entry) { return blocks[entry.second].id == id; });
    if (current) {
        for (auto entry = first; entry != last; ++entry) {
            if (blocks[entry->second].enabled) return &blocks[entry->second];
        }
        if (first != last) return nullptr;  // each block with that id is disabled
    }
    // Not indexed: a missing id, or lists changed since the rebuild.
    const auto found = std::ranges::find_if(blocks, [&](const GuiBlock& block) { return block.id == id && block.enabled; });
    return found == blocks.end() ? nullptr : &*found;
}

}  // namespace narvo
