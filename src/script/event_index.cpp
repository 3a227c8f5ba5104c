#include "script/event_index.hpp"

namespace narvo {

ScriptEventIndex build_script_event_index(const std::vector<std::string_view>& sources, std::uint64_t fingerprint) {
    ScriptEventIndex index;
    index.fingerprint = fingerprint;
    index.built = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ScriptParse parse{collect_script_event_blocks(sources[i]), collect_script_functions(sources[i])};
        for (const auto& block : parse.blocks) {
            const auto& kind = block.kind;
            switch (kind.type) {
            case ScriptEventType::Error: index.error_map[kind.bus].push_back(i); break;
            case ScriptEventType::Message: index.message_map[{kind.bus, kind.id, kind.direction}].push_back(i); break;
            case ScriptEventType::Signal: index.signal_map[{kind.bus, kind.name, kind.direction}].push_back(i); break;
            default: break;
            }
        }
        index.scripts.push_back(std::move(parse));
    }
    return index;
}

}  // namespace narvo
