// The chain walk's look-ups answer as a scan of the lists would: the first
// enabled block of an id, the links leaving a block in list order; also after
// the lists changed without a rebuild (items removed, moved or replaced).

#include <gtest/gtest.h>

#include "app_builder/chain_index.hpp"

namespace narvo {
namespace {

GuiBlock chain_block(std::uint64_t id, bool enabled, std::string name) {
    return GuiBlock{id, std::move(name), GuiEndBlock{}, {0, 0}, {120, 40}, enabled};
}

const GuiBlock* scanned_block(const std::vector<GuiBlock>& blocks, std::uint64_t id) {
    for (const GuiBlock& b : blocks) {
        if (b.id == id && b.enabled) return &b;
    }
    return nullptr;
}

std::vector<std::uint64_t> targets(const GuiChainIndex& index, const std::vector<GuiBlockConnection>& links, std::uint64_t from) {
    std::vector<std::uint64_t> to;
    index.for_each_link_from(links, from, [&](const GuiBlockConnection& link) { to.push_back(link.to); });
    return to;
}

std::vector<std::uint64_t> scanned_targets(const std::vector<GuiBlockConnection>& links, std::uint64_t from) {
    std::vector<std::uint64_t> to;
    for (const GuiBlockConnection& link : links) {
        if (link.from == from) to.push_back(link.to);
    }
    return to;
}

void expect_like_a_scan(const GuiChainIndex& index, const std::vector<GuiBlock>& blocks,
                        const std::vector<GuiBlockConnection>& links, const char* when) {
    for (std::uint64_t id = 0; id <= 9; ++id) {
        EXPECT_EQ(index.enabled_block(blocks, id), scanned_block(blocks, id)) << when << ": block " << id;
        EXPECT_EQ(targets(index, links, id), scanned_targets(links, id)) << when << ": links from " << id;
    }
}

TEST(GuiChainIndex, AnswersAsAScanBeforeAndAfterTheListsChange) {
    // Id 3 twice, the first disabled; id 5 only disabled; links from 1 out of id order.
    std::vector<GuiBlock> blocks = {chain_block(1, true, "a"), chain_block(3, false, "b"), chain_block(2, true, "c"), chain_block(3, true, "d"),
                                    chain_block(5, false, "e"), chain_block(4, true, "f")};
    std::vector<GuiBlockConnection> links = {{1, 4, GuiBranch::Always}, {2, 3, GuiBranch::Always}, {1, 2, GuiBranch::True},
                                             {1, 9, GuiBranch::False}, {3, 1, GuiBranch::Always}};
    GuiChainIndex index;
    expect_like_a_scan(index, blocks, links, "never built");
    index.rebuild(blocks, links);
    expect_like_a_scan(index, blocks, links, "built");
    ASSERT_NE(index.enabled_block(blocks, 3), nullptr);
    EXPECT_EQ(index.enabled_block(blocks, 3)->name, "d");
    EXPECT_EQ(targets(index, links, 1), (std::vector<std::uint64_t>{4, 2, 9}));

    // Edits the index has not seen.
    std::swap(blocks[0], blocks[5]);
    std::swap(links[0], links[4]);
    expect_like_a_scan(index, blocks, links, "moved");
    blocks[2].id = 7;
    links[1].from = 6;
    expect_like_a_scan(index, blocks, links, "replaced");
    blocks.erase(blocks.begin() + 3);
    links.push_back({4, 5, GuiBranch::Always});
    expect_like_a_scan(index, blocks, links, "removed and added");
    blocks[1].enabled = false;
    expect_like_a_scan(index, blocks, links, "disabled");
}

}  // namespace
}  // namespace narvo
