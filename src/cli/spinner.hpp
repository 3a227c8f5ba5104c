#pragma once

// One line of activity on standard error while a file is read. On a terminal
// it draws "{glyph} {message} [hh:mm:ss]" and advances the glyph every 80 ms;
// otherwise (a pipe, a file, a CI log) it writes the start and the final
// message as plain lines.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/terminal_out.hpp"

namespace narvo {

class CliSpinner {
public:
    // Starts drawing `message` on `stream` (standard error unless given).
    explicit CliSpinner(std::string message, TerminalStream stream = TerminalStream::Error);
    ~CliSpinner();
    CliSpinner(const CliSpinner&) = delete;
    CliSpinner& operator=(const CliSpinner&) = delete;

    // Replaces the message with `final_message`, stops the ticker and leaves
    // the final line on the console. Later calls do nothing.
    void finish(const std::string& final_message);

private:
    void draw(const std::string& glyph, const std::string& message);
    void stop_ticker();

    TerminalStream stream_;
    bool animated_;
    std::string message_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread ticker_;
    bool finished_ = false;
};

}  // namespace narvo
