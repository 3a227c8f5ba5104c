/*
 * Converts App packages between memory, JSON and files. On the way out make_app_package assembles
 * a package from document and environment, to_json_text writes it and write_app_package_file
 * stores it. On the way in read_app_package_file reads the bytes, from_json_text parses them and
 * apply_app_package turns the result into a usable document. Legacy blocks are rewritten in both
 * directions, and one field list serves reading and writing.
 */
#include "app_builder/package.hpp"

#include "app_builder/document_json.hpp"
#include "app_builder/migrate.hpp"
#include "base/quoted_name.hpp"
#include "hardware/config_json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "script/stored_form.hpp"
#include "session/storage_settings_json.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

namespace narvo {

namespace {

// The package as read: only its stored fields are declared.
struct StoredPackage : GuiAppPackage {};

}  // namespace

}  // namespace narvo

namespace narvo::json {

// Describes the stored fields to the JSON code. StoredPackage is a separate type so that this
// description does not attach to GuiAppPackage itself.
template <>
struct Record<StoredPackage> {
    using P = GuiAppPackage;
    static constexpr std::string_view name = "GuiAppPackage";
    // The order matters twice: to_json_text writes the members in it, and finish counts on "app"
    // being third when a package is stored as an array.
    static constexpr auto fields = std::make_tuple(
        field("schema_version", &P::schema_version, kDefault), field("title", &P::title, kDefault),
        field("app", &P::app, kDefault), field("channel_aliases", &P::channel_aliases, kDefault),
        field("hardware_channels", &P::hardware_channels, kDefault),
        field("log_storage_settings", &P::log_storage_settings, kDefault),
        field("script_workspace", &P::script_workspace, kOptional));
};

}  // namespace narvo::json

namespace narvo {

namespace {

// The shared end of both readers: passes on a read error as text, or supplies the default document
// where the input had none.
std::expected<GuiAppPackage, std::string> finish(const json::Value& stored, json::Result<StoredPackage> read) {
    if (!read) return std::unexpected(read.error().display());
    // StoredPackage adds no members, so moving just its base part loses nothing.
    GuiAppPackage package = std::move(*read);
    // Looks at the raw JSON, because the read package no longer tells a missing app from an empty
    // one. In an array the app is the third element, so [2, "Title"] with its size of 2 holds
    // none.
    const bool holds_app = stored.is_object() ? stored.find("app") != nullptr
                                              : stored.is_array() && stored.as_array().size() > 2;
    if (!holds_app) package.app = GuiAppWorkspaceState::make_default();
    return package;
}

}  // namespace

std::expected<GuiAppPackage, std::string> GuiAppPackage::from_json_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(parsed.error().display());
    return finish(*parsed, json::Codec<StoredPackage>::read(*parsed, json::ReadContext{true}));
}

std::expected<GuiAppPackage, std::string> GuiAppPackage::from_json_value(const json::Value& value) {
    return finish(value, json::read_value<StoredPackage>(value));
}

std::string GuiAppPackage::to_json_text() const {
    json::Value::Object out;
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 const auto& member = this->*(f.member);
                 // Only an optional member has has_value. When it is empty, the return leaves the
                 // lambda for this one field, so the key is omitted and the next field follows.
                 if constexpr (requires { member.has_value(); }) {
                     if (!member) return;
                 }
                 out.push_back(json::Member{std::string(f.name), json::to_value(member), {}});
             }()),
             ...);
        },
        json::Record<StoredPackage>::fields);
    return json::write_pretty(json::Value(std::move(out)));
}

namespace {

// Updates the copy of the signal's description kept in a binding. Each early exit and a failed
// lookup leave the old snapshot, so a package saved without the database keeps what it had.
void refresh_snapshot(GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs) {
    // The negative test has to come before the cast to BusNumber, which could turn -1 into some
    // other bus.
    if (!binding.bus || !binding.message_id || !binding.signal || *binding.bus < 0) return;
    const auto database = dbcs.find(static_cast<BusNumber>(*binding.bus));
    if (database == dbcs.end() || !database->second) return;
    if (auto snapshot = database->second->signal_snapshot(*binding.message_id, *binding.signal)) {
        binding.signal_snapshot = std::move(*snapshot);
    }
}

// A source that is not a binding, such as a constant, has no snapshot.
void refresh_snapshot(GuiValueSource& source, const DbcDatabaseMap& dbcs) {
    if (auto* binding = std::get_if<GuiWidgetBinding>(&source)) refresh_snapshot(*binding, dbcs);
}

void refresh_snapshots(GuiAppWorkspaceState& document, const DbcDatabaseMap& dbcs) {
    for (GuiWidget& widget : document.widgets) refresh_snapshot(widget.binding, dbcs);
    for (GuiBlock& block : document.blocks) {
        // Variable, Condition and Set blocks keep their sources in different places: a start value
        // with steps, two optional sides, or a single value.
        if (auto* variable = std::get_if<GuiVariableBlock>(&block.kind)) {
            refresh_snapshot(variable->formula.initial, dbcs);
            for (GuiFormulaStep& step : variable->formula.steps) refresh_snapshot(step.source, dbcs);
        } else if (auto* condition = std::get_if<GuiConditionBlock>(&block.kind)) {
            if (condition->condition.left) refresh_snapshot(*condition->condition.left, dbcs);
            if (condition->condition.right) refresh_snapshot(*condition->condition.right, dbcs);
        } else if (auto* set = std::get_if<GuiSetBlock>(&block.kind)) {
            refresh_snapshot(set->config.value, dbcs);
        }
    }
}

// Empty text counts as blank too, as the search then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

// Works on its own copy of the document, so the refresh and the rewrite do not reach an lvalue the
// caller passes. The title is copied before the document is moved into the package.
GuiAppPackage make_app_package(GuiAppWorkspaceState document, GuiAppEnvironment environment, const DbcDatabaseMap& dbcs) {
    refresh_snapshots(document, dbcs);
    migrate_legacy_gui_blocks(document);
    GuiAppPackage package;
    package.title = document.title;
    package.app = std::move(document);
    // The package keys its aliases by a signed 32-bit number, so the map is rebuilt entry by
    // entry.
    for (const auto& [bus, alias] : environment.channel_aliases) package.channel_aliases[static_cast<std::int32_t>(bus)] = alias;
    package.hardware_channels = std::move(environment.hardware_channels);
    package.log_storage_settings = std::move(environment.log_storage_settings);
    package.script_workspace = std::move(environment.script_workspace);
    // Selection and run flags belong to the session, so they are cleared before the scripts are
    // stored.
    if (package.script_workspace) {
        package.script_workspace->selected_script.reset();
        for (ScriptItem& script : package.script_workspace->scripts) {
            script.sync_sections();
            script.running = false;
            script.active = false;
        }
    }
    return package;
}

GuiAppWorkspaceState apply_app_package(GuiAppPackage package) {
    GuiAppWorkspaceState document = std::move(package.app);
    // Packages saved with older block kinds are brought up to date here, so callers get current
    // ones.
    migrate_legacy_gui_blocks(document);
    // The app member was moved out above, but the package's title is a separate member and still
    // intact.
    if (blank(document.title)) document.title = std::move(package.title);
    document.event_log.clear();
    document.pending_requests.clear();
    // Runs last, so the index is built from the blocks as they stand after the rewrite.
    document.rebuild_frame_triggers();
    return document;
}

// Looks at the last extension alone: "demo.v2.NRVAPP" counts. A file named just ".nrvapp" has no
// extension for std::filesystem and does not.
bool is_app_package_path(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        // Lowers ASCII letters by arithmetic, whatever the locale: 'N' is 78, and 78 - 65 + 97 is
        // 110, 'n'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".nrvapp" || extension == ".narvoapp";
}

std::expected<GuiAppPackage, std::string> read_app_package_file(const std::filesystem::path& path) {
    auto bytes = platform::read_file_bytes(path);
    // The file reader's message is passed on unchanged; the path is put in front of JSON errors
    // only, which know nothing of the file.
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto package = GuiAppPackage::from_json_text(*bytes);
    if (!package) return std::unexpected(fmt::format("{}: {}", quoted_name(path.string()), package.error()));
    return package;
}

std::expected<void, std::string> write_app_package_file(const std::filesystem::path& path, const GuiAppPackage& package) {
    return platform::write_file_atomically(path, package.to_json_text());
}

}  // namespace narvo
