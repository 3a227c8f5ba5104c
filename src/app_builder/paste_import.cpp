/*
 * Turns pasted text into an app package and, as a separate step, puts that package in place of the
 * open app. The import narrows the text to one JSON span, parses it, reads it as a package or a
 * bare document, migrates old blocks, and then gathers every rule and reference problem into one
 * list. A package comes out only when that list is empty, with its editing leftovers cleared. The
 * open workspace is untouched until open_safe_preview builds the new state aside and swaps it in.
 */
#include "app_builder/paste_import.hpp"

#include "app_builder/document_json.hpp"
#include "app_builder/migrate.hpp"
#include "app_builder/validate.hpp"
#include "base/text_trim.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace narvo {

namespace {

constexpr std::string_view kNoObject = "No JSON object was found in the pasted text.";

// The newline goes in front of a line once something has been written, so the result has no
// trailing newline: "a" and "b" give "a\nb", and an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) joined.push_back('\n');
        joined += line;
    }
    return joined;
}

// A missing version, a negative one or one that is not an integer counts as the current version,
// so a bare document is not refused for leaving it out.
std::uint32_t bare_schema_version(const json::Value& value) {
    const json::Value* version = value.find("schema_version");
    if (version == nullptr) return kGuiAppPackageSchemaVersion;
    if (version->kind() == json::Kind::U64) return static_cast<std::uint32_t>(version->as_u64());
    if (version->kind() == json::Kind::I64 && version->as_i64() >= 0)
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(version->as_i64()));
    return kGuiAppPackageSchemaVersion;
}

// The shape is chosen by key. "app" marks a whole package and wins even when "widgets" is there
// too; otherwise "widgets" or "blocks" marks a bare document. The keys are looked up only after
// the value is known to be an object.
std::expected<GuiAppPackage, std::string> read_pasted(const json::Value& value) {
    const bool is_object = value.is_object();
    if (is_object && !value.as_object().empty() && value.find("app") != nullptr) {
        auto package = GuiAppPackage::from_json_value(value);
        if (!package) return std::unexpected(fmt::format("Invalid .nrvapp JSON: {}", package.error()));
        return package;
    }
    // One of the two keys is enough, so a document with blocks and no widgets is read here.
    if (is_object && (value.find("widgets") != nullptr || value.find("blocks") != nullptr)) {
        auto document = deserialize_gui_app_value(value);
        if (!document) return std::unexpected(fmt::format("Invalid .nrvapp workspace JSON: {}", document.error().display()));
        const json::Value* title = value.find("title");
        // A bare document has no package around it, so the version and title are made up from its
        // own keys.
        GuiAppPackage package;
        package.schema_version = bare_schema_version(value);
        package.title = title != nullptr && title->is_string() ? title->as_string() : std::string("AI App");
        // A list the text did not name is emptied, whatever the reader left in it, so the app
        // holds nothing that the paste did not spell out.
        if (value.find("widgets") == nullptr) document->widgets.clear();
        if (value.find("blocks") == nullptr) document->blocks.clear();
        if (value.find("connections") == nullptr) document->connections.clear();
        // The document keeps a title of its own; without a usable one it takes the package's, so
        // both say "AI App".
        if (title == nullptr || !title->is_string()) document->title = package.title;
        package.app = std::move(*document);
        return package;
    }
    // Neither shape was recognised. The package reader gets the value anyway, arrays and plain
    // numbers included, so that its own message tells the user what is wrong.
    auto package = GuiAppPackage::from_json_value(value);
    if (!package) return std::unexpected(fmt::format("Invalid .nrvapp JSON: {}", package.error()));
    return package;
}

// Clears what belongs to an editing or running session rather than to the app, and works out
// next_id afresh instead of relying on the number in the paste.
void prepare_for_preview(GuiAppWorkspaceState& document) {
    document.is_preview = false;
    document.selected_widget.reset();
    document.selected_widgets.clear();
    document.selected_block.reset();
    document.selected_blocks.clear();
    document.selected_connection.reset();
    document.pending_link_from.reset();
    document.event_log.clear();
    document.pending_requests.clear();
    // Runs after migration, so the triggers are rebuilt from the blocks the app will really have.
    document.rebuild_frame_triggers();
    // Widgets and blocks draw ids from one counter, so both lists are searched: widgets 3 and 7
    // with block 5 give a next_id of 8. An empty app starts at 1.
    std::uint64_t largest = 0;
    bool any = false;
    for (const GuiWidget& widget : document.widgets) largest = std::max(largest, widget.id), any = true;
    for (const GuiBlock& block : document.blocks) largest = std::max(largest, block.id), any = true;
    // Adding one to the largest 64-bit id would wrap round to 0, so the counter stops at the
    // maximum.
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    document.next_id = !any ? 1 : largest == kLast ? kLast : largest + 1;
}

// Checks just the sources the operation uses. ClearRows uses none, so a stale source left in the
// action does not fail the import; SetRow adds the row source to the cell values.
void check_table_sources(std::uint64_t block_id, const GuiTableAction& table, const GuiImportReferences& references,
                         std::vector<std::string>& problems) {
    if (table.operation == GuiTableOperation::ClearRows) return;
    if (table.operation == GuiTableOperation::SetRow)
        check_value_source_references(block_id, table.row, *references.dbcs, references.system_variable_names, problems);
    for (const GuiValueSource& value : table.values)
        check_value_source_references(block_id, value, *references.dbcs, references.system_variable_names, problems);
}

// Walks widgets first and then blocks, so the lines come out in document order. references.dbcs is
// dereferenced straight away and must be set, even for an app that binds nothing.
std::vector<std::string> reference_problems(const GuiAppWorkspaceState& document, const GuiImportReferences& references) {
    std::vector<std::string> problems;
    const DbcDatabaseMap& dbcs = *references.dbcs;
    const auto source = [&](std::uint64_t id, const GuiValueSource& value) {
        check_value_source_references(id, value, dbcs, references.system_variable_names, problems);
    };
    for (const GuiWidget& widget : document.widgets)
        check_binding_references(fmt::format("Widget #{} ({})", widget.id, widget.name), widget.binding, dbcs, problems);
    for (const GuiBlock& block : document.blocks) {
        if (const auto* variable = std::get_if<GuiVariableBlock>(&block.kind)) {
            source(block.id, variable->formula.initial);
            for (const GuiFormulaStep& step : variable->formula.steps) source(block.id, step.source);
        } else if (const auto* condition = std::get_if<GuiConditionBlock>(&block.kind)) {
            // Either side may be unset, and an unset side has nothing to look up.
            if (condition->condition.left) source(block.id, *condition->condition.left);
            if (condition->condition.right) source(block.id, *condition->condition.right);
        } else if (const auto* set = std::get_if<GuiSetBlock>(&block.kind)) {
            source(block.id, set->config.value);
        } else if (const auto* action = std::get_if<GuiActionBlock>(&block.kind)) {
            if (const auto* script = std::get_if<GuiRunScriptAction>(&action->action)) {
                // Script names must match exactly, upper and lower case included.
                if (std::ranges::find(references.script_names, script->script_name) == references.script_names.end())
                    problems.push_back(fmt::format("Block #{} references unavailable script '{}'.", block.id, script->script_name));
            } else if (const auto* table = std::get_if<GuiTableAction>(&action->action)) {
                check_table_sources(block.id, *table, references, problems);
            }
        }
    }
    return problems;
}

}  // namespace

// The result is a view into the pasted text, not a copy, so the caller must keep that text alive
// while using it.
std::expected<std::string_view, std::string> find_pasted_json_text(std::string_view pasted) {
    const std::string_view text = trim_unicode(pasted);
    if (text.empty()) return std::unexpected(std::string(kNoObject));
    if (const std::size_t fence = text.find("```"); fence != std::string_view::npos) {
        std::string_view body = text.substr(fence + 3);
        // Drops the rest of the opening fence line, such as the word "json". When no newline
        // follows, nothing is dropped.
        if (const std::size_t line_end = body.find('\n'); line_end != std::string_view::npos) body.remove_prefix(line_end + 1);
        if (const std::size_t close = body.find("```"); close != std::string_view::npos) {
            const std::string_view piece = trim_unicode(body.substr(0, close));
            // Just the first and last characters are tested; the parser judges the rest. A block
            // holding something else falls through to the brace search over the whole text.
            if (!piece.empty() && piece.front() == '{' && piece.back() == '}') return piece;
        }
    }
    // In `Here: {"a":1} done` the braces are at 6 and 12, so 7 characters are taken. In `} {` the
    // last closing brace comes before the first opening one, which counts as no object.
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::unexpected(std::string(kNoObject));
    return text.substr(open, close - open + 1);
}

std::expected<GuiAppPackage, std::string> import_gui_app_json(std::string_view pasted, const GuiImportReferences& references) {
    const auto json_text = find_pasted_json_text(pasted);
    if (!json_text) return std::unexpected(json_text.error());
    const auto value = json::parse_value_tree(*json_text);
    if (!value) return std::unexpected(fmt::format("Invalid .nrvapp JSON: {}", value.error().display()));
    auto package = read_pasted(*value);
    if (!package) return package;
    // Must come before the checks, so that validation and the reference walk see the migrated
    // blocks.
    migrate_legacy_gui_blocks(package->app);
    std::vector<std::string> problems;
    // A wrong version is listed with the other problems instead of ending the import here.
    if (package->schema_version != kGuiAppPackageSchemaVersion)
        problems.push_back(fmt::format("Unsupported schema_version {}. Narvo currently expects schema_version 2.",
                                       package->schema_version));
    // The app's own problems and what it refers to are told together, so one correction round fixes them all.
    std::ranges::move(validate_gui_app(package->app), std::back_inserter(problems));
    std::ranges::move(reference_problems(package->app, references), std::back_inserter(problems));
    if (!problems.empty()) return std::unexpected(join_lines(problems));
    prepare_for_preview(package->app);
    return package;
}

// Looks up bus, message and signal in turn. Each step needs the one before it, so the first
// failure ends the check.
void check_binding_references(std::string_view context, const GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs,
                              std::vector<std::string>& problems) {
    // A wholly empty binding is simply unbound and passes; a message, signal or snapshot without a
    // bus is a problem.
    if (!binding.bus) {
        if (binding.message_id || binding.signal || binding.signal_snapshot)
            problems.push_back(fmt::format("{} signal binding has no Bus.", context));
        return;
    }
    const std::int32_t bus = *binding.bus;
    // A negative bus is turned away before the cast to BusNumber, which could make it look like
    // another bus. An entry with a null database counts as not loaded.
    const auto found = bus < 0 ? dbcs.end() : dbcs.find(static_cast<BusNumber>(bus));
    if (found == dbcs.end() || !found->second) {
        problems.push_back(fmt::format("{} references Bus {}, which has no loaded DBC.", context, bus));
        return;
    }
    if (!binding.message_id) {
        problems.push_back(fmt::format("{} signal binding has no message ID.", context));
        return;
    }
    const Message* message = found->second->message_by_id(*binding.message_id);
    if (message == nullptr) {
        problems.push_back(fmt::format("{} references unavailable message 0x{:X} on Bus {}.", context, *binding.message_id, bus));
        return;
    }
    if (!binding.signal) {
        problems.push_back(fmt::format("{} signal binding has no signal name.", context));
        return;
    }
    if (std::ranges::none_of(message->signals, [&](const Signal& signal) { return signal.name == *binding.signal; }))
        problems.push_back(fmt::format("{} references unavailable signal '{}' in Bus {} / 0x{:X}.", context, *binding.signal,
                                       bus, *binding.message_id));
}

// Constants, widget references and variable references add no line, since they name nothing that
// the window has loaded.
void check_value_source_references(std::uint64_t block_id, const GuiValueSource& source, const DbcDatabaseMap& dbcs,
                                   const std::vector<std::string>& system_variable_names, std::vector<std::string>& problems) {
    if (const auto* variable = std::get_if<GuiSystemVariableRef>(&source)) {
        if (std::ranges::find(system_variable_names, variable->name) == system_variable_names.end())
            problems.push_back(fmt::format("Block #{} references unavailable system variable '{}'.", block_id, variable->name));
    } else if (const auto* binding = std::get_if<GuiWidgetBinding>(&source)) {
        check_binding_references(fmt::format("Block #{}", block_id), *binding, dbcs, problems);
    }
}

std::vector<std::string> gui_blocked_action_labels(const GuiAppWorkspaceState& document) {
    std::vector<std::string> labels;
    for (const GuiBlock& block : document.blocks) {
        const auto* action = std::get_if<GuiActionBlock>(&block.kind);
        if (action == nullptr) continue;
        // Stays empty for actions such as log, timer and table, and an empty label is skipped
        // below.
        std::string label;
        if (const auto* measurement = std::get_if<GuiMeasurementAction>(&action->action))
            label = measurement->operation == GuiRunOperation::Start ? "Start measurement" : "Stop measurement";
        else if (std::holds_alternative<GuiSendFrameAction>(action->action)) label = "Transmit CAN frame";
        else if (const auto* script = std::get_if<GuiRunScriptAction>(&action->action))
            label = fmt::format("Run script '{}'", script->script_name);
        // Two send actions give one label, while scripts 'a' and 'b' give two because the name is
        // part of the text.
        if (!label.empty() && std::ranges::find(labels, label) == labels.end()) labels.push_back(std::move(label));
    }
    return labels;
}

void open_safe_preview(GuiAppWorkspaceState& state, GuiAppPackage package) {
    // Must be read before the package is moved away on the next line.
    const std::vector<std::string> labels = gui_blocked_action_labels(package.app);
    GuiAppWorkspaceState opened = apply_app_package(std::move(package));
    opened.is_preview = true;
    opened.external_actions_disabled = !labels.empty();
    opened.push_log("AI app validated and opened in Preview mode.");
    if (!labels.empty()) {
        std::string joined;
        for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
        opened.push_log(fmt::format("Safe Preview blocked external actions: {}.", joined));
    }
    opened.pending_requests.push_back(GuiAppStartRequest{});
    // One undo (after Stop) brings the replaced app back.
    state.undo_stack.clear();
    // The snapshot has to be taken while the state still holds the old document. The stack is then
    // moved into the new state, or the final assignment would discard it.
    state.push_undo_snapshot();
    opened.undo_stack = std::move(state.undo_stack);
    state = std::move(opened);
}

}  // namespace narvo
