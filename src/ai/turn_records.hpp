#pragma once

// The records of one AI turn and the three ways a turn's stages change the
// transcript: adding a work step, completing the pending assistant message,
// and ending the turn with a failure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The stage of a provider call, returned unchanged with its reply.
enum class AiStage : std::uint8_t { Router = 0, Planner = 1, Finalizer = 2 };

// "router", "planner" or "finalizer".
std::string_view stage_text(AiStage stage);

// One step of a turn's work details: a title, the command and its output.
struct WorkDetail {
    std::string title;
    std::string command;
    std::string output;
    friend bool operator==(const WorkDetail&, const WorkDetail&) = default;
};

// One transcript entry. `time_text` is the local time of its last change
// ("%H:%M:%S"); `pending` marks the assistant's placeholder while an answer
// is awaited, whose text is then a progress text.
struct ChatMessage {
    std::string text;
    std::string time_text;
    std::optional<std::vector<WorkDetail>> work_details;
    bool from_user = false;
    bool pending = false;
    // Made while the Local provider was selected: never sent to a hosted one.
    bool stays_local = false;
    // Made while frame data redaction was on (its frame rows carry no bytes).
    bool frame_bytes_redacted = false;
    // The user's own record, never sent to a provider as history: a turn's
    // failure (a request error, a provider's refusal, a stopped call) or the
    // outcome of commands only checked.
    bool kept_from_history = false;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The one reply a request worker posts: the answer or an error text. A stopped
// call's error is kRequestCanceled. `round` is the number of tool rounds
// already run when a planner call started.
struct AiWorkerReply {
    std::expected<std::string, std::string> result;
    AiStage stage = AiStage::Router;
    std::uint8_t round = 0;
};

// The error text of a stopped provider call.
inline constexpr std::string_view kRequestCanceled = "[ai_request_canceled]";

}  // namespace narvo
