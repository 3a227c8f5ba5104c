#pragma once

// App packages on the command line: packing a project's app (with the
// environment it needs) into a package file, and running a saved app without
// a window, printing what its block chains ask for.

#include "app_builder/document.hpp"
#include "app_builder/package.hpp"
#include "cli/session.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace narvo {

// The package of a project, or of a package file read again, written to `output`
// (atomically); prints "✔ App package saved to {}".
std::expected<void, std::string> export_app_package(const std::string& source, const std::string& output);

// The package's hardware inputs (the first one) as the session's hardware settings.
void apply_app_package_hardware(CliSession& session, const GuiAppPackage& package);

// The document of a package file, or of a project's App Builder key, awaiting
// the user's consent to its hardware actions.
std::expected<GuiAppWorkspaceState, std::string> read_app_document_file(const std::string& path);

struct AppRunOptions {
    std::uint64_t duration_ms = 1000;
    std::optional<std::string> output;
    bool fire_start = true;
    std::optional<std::uint64_t> click_widget;
};

// Fires the app's start and the click asked for, carries out the effects
// (asking on the terminal, once, for those that wait for consent), then watches a measurement a chain started for the run window (stopping it
// in every case) or exports the session's frames.
std::expected<void, std::string> run_app_headless(CliSession& session, GuiAppWorkspaceState& document,
                                                  const AppRunOptions& options);

}  // namespace narvo
