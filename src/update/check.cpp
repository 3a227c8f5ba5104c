/*
 * Asks the release service whether a newer version exists and turns the outcome into one
 * UpdateEvent. The spawned thread runs check_for_update, which builds the JSON body, has a child
 * process post it and passes the reply to judge_update_reply. A failure at any of these steps
 * becomes a CheckFailed event with a text instead of an exception or a missing answer. The thread
 * works on its own service and version, and its result leaves through the sender alone.
 */
#include "update/check.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "json/record.hpp"
#include "update/check_process.hpp"

namespace narvo {
namespace {

// The keys of the reply that the client reads; their types are enforced.
struct ServerUpdateCheckResult {
    bool update_available = false;
    std::optional<std::string> version;
    std::optional<std::string> setup;
    std::optional<std::string> setup_sha256;
    std::optional<std::int64_t> published_at_unix;
    std::optional<std::string> newer_version;
};

struct CheckRequest {
    std::string current_version;
    std::string platform;
};

// The length is tested first; without that, all_of would accept an empty text.
bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), is_hex_digit);
}

}  // namespace
}  // namespace narvo

namespace narvo::json {
// A specialisation has to stand in the template's own namespace, and before judge_update_reply
// first uses it, so narvo is closed and opened again around the two records.
template <>
struct Record<ServerUpdateCheckResult> {
    static constexpr std::string_view name = "ServerUpdateCheckResult";
    static constexpr auto fields = std::make_tuple(
        field("updateAvailable", &ServerUpdateCheckResult::update_available),
        field("version", &ServerUpdateCheckResult::version, kOptional),
        field("setup", &ServerUpdateCheckResult::setup, kOptional),
        field("setup_sha256", &ServerUpdateCheckResult::setup_sha256, kOptional),
        field("published_at_unix", &ServerUpdateCheckResult::published_at_unix, kOptional),
        field("newer_version", &ServerUpdateCheckResult::newer_version, kOptional));
};
template <>
struct Record<CheckRequest> {
    static constexpr std::string_view name = "CheckRequest";
    static constexpr auto fields = std::make_tuple(field("currentVersion", &CheckRequest::current_version),
                                                   field("platform", &CheckRequest::platform));
};
}  // namespace narvo::json

namespace narvo {

std::string update_check_request_body(std::string_view version) {
    return json::write_compact(json::to_value(CheckRequest{std::string(version), "linux-x86_64"}));
}

UpdateEvent judge_update_reply(std::string_view body, bool packaged) {
    auto reply = json::read_text<ServerUpdateCheckResult>(body);
    if (!reply) {
        return update_event::CheckFailed{
            fmt::format("Failed to parse version JSON: Failed to read JSON: {}", reply.error().display())};
    }
    // Tested before the other keys, so a reply that offers nothing needs no version, setup or
    // checksum.
    if (!reply->update_available) return update_event::UpToDate{};
    if (!reply->version || is_blank(*reply->version)) {
        return update_event::CheckFailed{"Update service omitted the release version."};
    }
    if (!reply->setup || is_blank(*reply->setup)) {
        return update_event::CheckFailed{"Update service omitted the Linux installer."};
    }
    if (!reply->setup_sha256 || !is_sha256_hex(*reply->setup_sha256)) {
        return update_event::CheckFailed{"Update service returned an invalid installer checksum."};
    }
    // The digest is lowered because download_installer compares it as text with lower-case digits;
    // "AB..." would never match there.
    AvailableUpdate update{*reply->version, *reply->setup, ascii_lower(*reply->setup_sha256), std::nullopt};
    if (packaged) update.store_link = std::string(kStoreSearchLink);
    return update_event::Available{std::move(update)};
}

UpdateEvent check_for_update(const UpdateService& service, std::string_view version) {
    const bool packaged = is_packaged_app();
    const auto body = fetch_update_reply_in_child(service, update_check_request_body(version));
    if (!body) {
        // The Request stage also covers a child that could not start, gave no answer or ran out of
        // time; the other stages mean that a reply had begun.
        if (body.error().stage == HttpsFailureStage::Request) {
            return update_event::CheckFailed{fmt::format("Update check request failed: {}", body.error().message)};
        }
        return update_event::CheckFailed{fmt::format("Failed to parse version JSON: {}", body.error().message)};
    }
    return judge_update_reply(*body, packaged);
}

void spawn_update_check(Sender<UpdateEvent> sender, UpdateService service, std::string version) {
    // The sender is copied into the thread while the rest is moved, because the branch below still
    // needs it when the thread cannot start.
    auto thread = start_thread("the update check", [sender, service = std::move(service), version = std::move(version)] {
        (void)sender.send(check_for_update(service, version));
    });
    if (!thread) {
        (void)sender.send(update_event::CheckFailed{fmt::format("Update check request failed: {}", thread.error())});
        return;
    }
    // The thread owns everything it uses, so it may outlive this call.
    thread->detach();
}

}  // namespace narvo
