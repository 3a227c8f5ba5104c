/*
 * Splits the executor's work into free functions, one for each command it does not answer on the
 * spot. Those named run_ work out their outcome from the context, which they take as const and so
 * cannot replace or reorder. Those named request_ get no context at all, so their outcome rests on
 * the command alone and stands for something the window still has to carry out.
 */
#pragma once

// The branches of the executor, one per command, each reading the context only.

#include "command/context.hpp"
#include "command/local_command.hpp"
#include "command/outcome.hpp"

namespace narvo {

// Takes no context, so the answer is the same whatever log or DBC is loaded.
outcome::ListCmd run_list_cmd();
outcome::AppHealth run_app_health(const CommandContext& context);
outcome::LogSummary run_log_summary(const CommandContext& context);
outcome::DbcSummary run_dbc_summary(const CommandContext& context);
outcome::LogIds run_log_ids(const CommandContext& context, const cmd::LogIds& command);
outcome::LogFrames run_log_frames(const CommandContext& context, const cmd::LogFrames& command);
// The jump itself is not made here: the outcome carries the target, and the host moves the window
// when it applies it.
outcome::LogGo run_log_go(const CommandContext& context, const cmd::LogGo& command);
outcome::DbcCoverage run_dbc_coverage(const CommandContext& context, const cmd::DbcCoverage& command);
outcome::DbcMessages run_dbc_messages(const CommandContext& context, const cmd::DbcMessages& command);
outcome::DbcSignals run_dbc_signals(const CommandContext& context, const cmd::DbcSignals& command);
outcome::SignalStats run_signal_stats(const CommandContext& context, const cmd::SignalStats& command);
outcome::SignalLatest run_signal_latest(const CommandContext& context, const cmd::SignalLatest& command);
outcome::SignalTransitions run_signal_transitions(const CommandContext& context, const cmd::SignalTransitions& command);
outcome::SignalThreshold run_signal_threshold(const CommandContext& context, const cmd::SignalThreshold& command);
outcome::SignalTree run_signal_tree(const CommandContext& context, const cmd::SignalTree& command);
outcome::SignalSelected run_signal_selected(const CommandContext& context);
outcome::Health run_health(const CommandContext& context, const cmd::Health& command);
// From here down nothing is loaded, saved, sent or started by the call itself.
outcome::FileRequested request_log_load(const cmd::LogLoad& command);
outcome::FileRequested request_dbc_load(const cmd::DbcLoad& command);
outcome::FileRequested request_project_load(const cmd::ProjectLoad& command);
outcome::FileRequested request_project_save(const cmd::ProjectSave& command);
outcome::FileRequested request_log_export(const cmd::LogExport& command);
outcome::ActionRequested request_tx_send(const cmd::TxSend& command);
outcome::ActionRequested request_app_start();
outcome::ActionRequested request_app_stop();

}  // namespace narvo
