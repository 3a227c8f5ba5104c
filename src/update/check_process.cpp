/*
 * Holds both ends of a one-shot exchange between the program and a child copy of itself. The
 * parent passes the request as arguments, reads the child's standard output until it closes or the
 * deadline passes, and then reaps the child. The child makes the transfer and writes one letter
 * followed by the reply body or the failure's message. read_answer undoes what answer_text does,
 * and the order of the parent's argument list must match the indexes the child uses, so each pair
 * has to change together.
 */
#include "update/check_process.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/child_process.hpp"

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

// The first byte of the child's answer: how the request ended. The reply body
// or the failure's message follows it.
constexpr char kReplyFollows = 'O';
constexpr char kStageLetters[] = {'R', 'B', 'S'};  // in the order of HttpsFailureStage

// Room for a failure message beside the largest body.
constexpr std::size_t kMaxAnswerBytes = 1 + kMaxUpdateReplyBytes + 64 * 1024;

// The whole text must be a number that is not negative: "15s" leaves a rest and an empty text has
// no digits, so both give nullopt.
std::optional<long long> parse_count(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// An empty reply body still gives the single byte 'O', which keeps it apart from a child that
// wrote nothing.
std::string answer_text(const std::expected<void, HttpsFailure>& done, const std::string& body) {
    if (done) return kReplyFollows + body;
    return kStageLetters[static_cast<int>(done.error().stage)] + done.error().message;
}

std::expected<std::string, HttpsFailure> read_answer(std::string_view answer) {
    if (answer.empty()) return std::unexpected(HttpsFailure{HttpsFailureStage::Request, "The update check process ended without an answer."});
    if (answer.front() == kReplyFollows) return std::string(answer.substr(1));
    const auto stage = std::ranges::find(kStageLetters, answer.front());
    if (stage == std::end(kStageLetters)) {
        return std::unexpected(HttpsFailure{HttpsFailureStage::Request, "The update check process gave an answer that cannot be read."});
    }
    // The letter's index is the stage's numeric value: 'B' is at index 1 and becomes the stage
    // with value 1.
    return std::unexpected(HttpsFailure{static_cast<HttpsFailureStage>(stage - std::begin(kStageLetters)), std::string(answer.substr(1))});
}

// Reads the child's standard output until it closes or the deadline passes;
// false on time-out.
bool read_until_closed(int fd, Clock::time_point deadline, std::string& answer) {
    char buffer[65536];
    for (;;) {
        // Rounded up, so that a remainder of 0.4 ms waits 1 ms more instead of counting as passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        // The cap keeps the value within an int; a longer limit is simply waited for in several
        // rounds.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (polled < 0 && errno != EINTR) return true;
        if (polled <= 0) continue;  // this wait's time-out or a signal: the deadline decides
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
            if (answer.size() > kMaxAnswerBytes) return true;  // more than the child ever writes: read no further
        } else if (n == 0 || errno != EINTR) {
            // End of file or a read error. True says only that the time did not run out;
            // read_answer judges what arrived.
            return true;
        }
    }
}

}  // namespace

std::expected<std::string, HttpsFailure> fetch_update_reply_in_child(const UpdateService& service, std::string_view body) {
    // On Linux this path leads to the running binary itself, even when its file has since been
    // renamed or replaced.
    const std::string program = service.check_program.empty() ? std::string("/proc/self/exe") : service.check_program.string();
    // After the program and the switch come the child's args[0] to args[5]. An empty CA file keeps
    // its place, so the body stays at args[5]. The base address must end with a slash, since the
    // path is joined on directly.
    const std::vector<std::string> argv{program,
                                        std::string(kUpdateCheckSwitch),
                                        std::to_string(::getpid()),
                                        service.base_url + "api/releases/check-update",
                                        std::to_string(service.check_connect_timeout.count()),
                                        std::to_string(service.check_read_timeout.count()),
                                        service.extra_ca_file,
                                        std::string(body)};
    platform::SpawnOptions options;
    options.stdout_stream = platform::StdStream::Pipe;
    auto child = platform::spawn_process(argv, options);
    if (!child) return std::unexpected(HttpsFailure{HttpsFailureStage::Request, child.error()});
    const auto deadline = Clock::now() + service.check_time_limit;
    std::string answer;
    const bool closed = read_until_closed(child->stdout_pipe.get(), deadline, answer);
    // Closed before the wait, so a child that still has output meets a broken pipe instead of
    // blocking on a full one.
    child->stdout_pipe.reset();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // One limit covers both the reading and the exit: with 10 seconds allowed and the pipe closed
    // after 3, the child has 7 left to end. After a time-out the wait is zero and only asks
    // whether it has ended already.
    auto ended = child->wait_for(closed ? std::max(left, std::chrono::milliseconds(0)) : std::chrono::milliseconds(0));
    if (!ended || !*ended) {
        (void)child->kill_group(SIGKILL);
        (void)child->wait();
        return std::unexpected(HttpsFailure{HttpsFailureStage::Request,
                                            fmt::format("No answer within {} seconds.", service.check_time_limit.count())});
    }
    return read_answer(answer);
}

int run_update_check_child(std::span<const std::string> args) {
    if (args.size() != 6) return 2;
    // Ends with the window: the signal comes when the thread that started this process is gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto parent = parse_count(args[0]);
    // The death signal covers only a parent that dies after the prctl call. If it was gone before,
    // the parent's id no longer matches and the child leaves by itself.
    if (!parent || ::getppid() != static_cast<pid_t>(*parent)) return 1;
    const auto connect_seconds = parse_count(args[2]);
    const auto read_seconds = parse_count(args[3]);
    if (!connect_seconds || !read_seconds) return 2;
    HttpsRequest request;
    request.url = args[1];
    request.connect_timeout = std::chrono::seconds(*connect_seconds);
    request.stall_timeout = std::chrono::seconds(*read_seconds);
    request.extra_ca_file = args[4];
    request.json_body = args[5];
    std::string body;
    const auto done = https_transfer(request, [&](std::string_view piece) -> std::optional<std::string> {
        // Tested before the append, so the body never grows past the limit; the returned text ends
        // the transfer as a Sink failure.
        if (body.size() + piece.size() > kMaxUpdateReplyBytes) return "The reply is larger than 1 MiB.";
        body.append(piece);
        return std::nullopt;
    });
    // A failed request still exits with 0, because the answer itself carries the failure; 1 here
    // means the answer could not be written.
    return platform::write_all(STDOUT_FILENO, answer_text(done, body)) ? 0 : 1;
}

}  // namespace narvo
