#pragma once

// The AI assistant's state, one per window: the live copies of the stored
// settings and the key, the transcript, the turn that runs (or ran last),
// the request outstanding, and the local AI installer and key messages of
// the settings.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/local_server.hpp"
#include "ai/tool_loop/reply_tool_calls.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "ai/turn_records.hpp"
#include "base/channel.hpp"
#include "project/settings.hpp"

namespace narvo {

// The local AI installer's progress as its worker last reported it.
struct InstallerProgress {
    std::string status;
    std::optional<std::string> time_left;
    std::optional<std::string> speed;
    std::optional<float> percent;
    friend bool operator==(const InstallerProgress&, const InstallerProgress&) = default;
};

// Success, or the failure's text.
using AiOutcome = std::expected<void, std::string>;

// What the installer worker shares with the window: its progress and the one
// outcome it leaves.
struct InstallerShared {
    std::mutex mutex;
    InstallerProgress progress;
    std::optional<AiOutcome> outcome;
};

// What the settings show of the selected local model: whether a pack serves
// it and the files of it that the installer put into the user's data folder.
struct LocalModelPresence {
    std::string model_id;
    bool installed = false;
    std::vector<std::filesystem::path> removable_files;
};

class AiHost;

// A local model server being started on a thread of its own, and the turn
// step that waits for it, run again on the window thread once it has started.
struct LocalServerStart {
    Receiver<std::expected<LocalAiServer, std::string>> outcome;
    std::function<void(AiHost&)> resume;
};

// What one turn gathers from its start to its answer, begun afresh by one
// assignment when the next turn starts: the stop flag the request worker
// watches and the stop's text, the provider calls and characters counted
// against the budgets, the reply taken from the channel that waits for the
// next frame, the work details, and the analysis: the tool rounds and the
// commands already run, the refined request, the context, the validation
// flags and the router's timing, and the commands AI replies asked for
// beyond the limit of one reply, which were not run.
struct AiTurn {
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::string> stop_text;
    std::uint8_t provider_calls = 0;
    std::uint64_t request_chars_used = 0;
    std::uint64_t response_chars_used = 0;
    std::optional<AiWorkerReply> pending_reply;
    std::optional<std::vector<WorkDetail>> work_details;
    std::vector<ToolRound> round_memory;
    RepeatMemory repeat_memory;
    std::string refined_request;
    std::string context_text;
    bool state_validated = false;
    bool plan_corrected = false;
    std::optional<std::uint64_t> router_elapsed_ms;
    std::uint64_t commands_not_run = 0;
};

struct AiAssistantState {
    // Settings (live copies of SavedAiSettings) and the key, never stored in settings.json.
    AiProvider provider = AiProvider::Local;
    std::string endpoint = SavedAiSettings{}.endpoint;
    std::string model = SavedAiSettings{}.model;
    std::string api_key_input;
    bool redact_frame_data = false;
    std::uint64_t max_context_chars = 12000;
    bool thinking_mode = true;
    bool api_key_locked = false;

    // Conversation and display.
    std::string prompt_input;
    std::vector<ChatMessage> messages;
    std::string status = "Ready";
    std::string last_result;
    // The output of the draft run as commands (Ctrl+Enter), shown in the
    // transcript's place, where the user may select, copy and edit it, while
    // the transcript is empty.
    std::string notice_text;
    // Why the last send started nothing and what to do next, drawn under the
    // prompt bar until the next send.
    std::optional<std::string> send_refusal;

    // The turn that runs or ran last.
    AiTurn turn;

    // The running request.
    std::optional<std::chrono::steady_clock::time_point> request_started_at;
    bool busy = false;
    bool running_commands = false;
    // The channel of the outstanding provider call.
    std::optional<Receiver<AiWorkerReply>> reply_receiver;
    // The local server's start, and why it failed for the step run again.
    std::optional<LocalServerStart> local_server_start;
    std::optional<std::string> local_server_failure;

    // The user's consent to send data to a hosted provider.
    bool external_transfer_authorized = false;

    // The local AI installer and the key-storage messages of the settings.
    bool installing = false;
    std::shared_ptr<InstallerShared> installer = std::make_shared<InstallerShared>();
    std::optional<AiOutcome> install_outcome;
    std::optional<AiOutcome> delete_outcome;
    std::optional<std::string> api_key_error;
    std::optional<std::string> api_key_notice;
    // The passwords typed into the lock box, the one typed into the unlock
    // form, and the model whose deletion waits for confirmation.
    std::string lock_password;
    std::string lock_confirmation;
    std::string unlock_password;
    std::optional<std::string> delete_confirmation;
    // Found again when the settings open, the model changes or an install or deletion ends.
    std::optional<LocalModelPresence> local_model;
    bool remember_api_key = false;

    // The six stored settings.
    SavedAiSettings saved_settings() const;
    // Takes the stored settings over (the key is not touched).
    void take_saved_settings(const SavedAiSettings& saved);
    // Takes over the settings the user made in `old`, which outlive a
    // project: the six stored, the key entry and whether a key is stored and
    // remembered for the provider. The conversation, the turn and the
    // request stay this state's own.
    void take_user_settings(AiAssistantState& old);
};

// A transcript entry made now, marked with the provider and redaction it was made under.
ChatMessage new_chat_message(const AiAssistantState& state, std::string text, bool from_user, bool pending);

// Appends a step, creating the list when the turn has none.
void add_work_step(AiAssistantState& state, std::string title, std::string command, std::string output);

// The last pending message gets `text`, the current local time and, when
// `take_work_details`, the turn's work details (which the state then no longer
// holds; otherwise the message has none). When the turn's AI replies asked
// for commands beyond the limit of one reply, a line under the text says how
// many were not run. Without a pending message nothing changes.
void complete_pending_message(AiAssistantState& state, std::string text, bool take_work_details);

// As complete_pending_message with the turn's work details, the message
// marked as a failure that stays out of the history sent to providers.
void fail_pending_message(AiAssistantState& state, std::string text);

// Ends the turn as failed: not busy, status "AI request failed.", the message
// as the last result and in the pending message.
void report_ai_failure(AiAssistantState& state, std::string message);

}  // namespace narvo
