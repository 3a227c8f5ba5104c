#pragma once

// The update check: one HTTPS POST to the release service, made by a child
// process and waited for on a thread of its own, answered by exactly one UpdateEvent.

#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "update/service.hpp"
#include "update/status.hpp"

namespace narvo {

// The check request body: {"currentVersion": ..., "platform": "linux-x86_64"}.
std::string update_check_request_body(std::string_view version);

// Reads the service's reply and judges it: UpToDate, Available or CheckFailed.
UpdateEvent judge_update_reply(std::string_view body, bool packaged);

// Performs one check (its request in a child process) and returns its event.
UpdateEvent check_for_update(const UpdateService& service, std::string_view version);

// Starts a detached thread that runs one check and sends its event (a send to
// a dropped receiver is ignored). A thread that cannot start sends CheckFailed at once.
void spawn_update_check(Sender<UpdateEvent> sender, UpdateService service, std::string version);

// Whether this program runs as a store package; never on Linux.
inline constexpr bool is_packaged_app() { return false; }

}  // namespace narvo
