/*
 * Parses each source once and files its event blocks at two levels: the index maps a key to
 * scripts, and each script's parse maps it to block positions. Start and stop blocks are listed
 * per script only, and timer blocks stay just in the block list. The fingerprint is stored as
 * given.
 */
#include "script/event_index.hpp"

#include <algorithm>

namespace narvo {

namespace {

// Adds script `script` to a key's list once.
void add_script(std::vector<std::size_t>& list, std::size_t script) {
    // Looking at the last entry is enough because scripts are added in ascending order.
    if (list.empty() || list.back() != script) list.push_back(script);
}

}  // namespace

ScriptEventIndex build_script_event_index(const std::vector<std::string_view>& sources, std::uint64_t fingerprint) {
    ScriptEventIndex index;
    index.fingerprint = fingerprint;
    index.built = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ScriptParse parse{collect_script_event_blocks(sources[i]), collect_script_functions(sources[i]), {}, {}, {}, {}, {}};
        for (std::size_t b = 0; b < parse.blocks.size(); ++b) {
            const auto& kind = parse.blocks[b].kind;
            switch (kind.type) {
            case ScriptEventType::Start: parse.start_blocks.push_back(b); break;
            case ScriptEventType::Stop: parse.stop_blocks.push_back(b); break;
            case ScriptEventType::Error:
                parse.error_blocks[kind.bus].push_back(b);
                add_script(index.error_map[kind.bus], i);
                break;
            case ScriptEventType::Message: {
                const ScriptMessageKey key{kind.bus, kind.id, kind.direction};
                parse.message_blocks[key].push_back(b);
                add_script(index.message_map[key], i);
                index.message_ids.push_back(kind.id);
                break;
            }
            case ScriptEventType::Signal: {
                ScriptSignalKey key{kind.bus, kind.name, kind.direction};
                const std::size_t dot = kind.name.find('.');
                if (dot != std::string::npos) index.signal_messages.emplace(kind.bus, kind.name.substr(0, dot), kind.direction);
                parse.signal_blocks[key].push_back(b);
                // The key is moved only here, after signal_blocks has used it.
                add_script(index.signal_map[std::move(key)], i);
                break;
            }
            case ScriptEventType::Timer: break;
            }
        }
        // Added even for a source without blocks, so that position i stays script i.
        index.scripts.push_back(std::move(parse));
    }
    std::ranges::sort(index.message_ids);
    // unique drops only neighbouring repeats, hence the sort: 0x200, 0x100, 0x200 ends as 0x100,
    // 0x200.
    index.message_ids.erase(std::ranges::unique(index.message_ids).begin(), index.message_ids.end());
    return index;
}

}  // namespace narvo
